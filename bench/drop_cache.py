#!/usr/bin/env python3
"""Drops the page cache of every file below the folders given.

    drop_cache.py FOLDER...

Only these files' clean pages go (posix_fadvise DONTNEED), so that a bench
reads them from the device again without emptying the whole machine's cache
under the other programs running beside it. Dirty pages stay: sync first.
"""
import os
import sys

for root in sys.argv[1:]:
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            try:
                fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
            except OSError:
                continue
            try:
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)
