"""A card reader that fails on command: a FUSE file system that passes a
folder of photos through and, as the tests ask, gives one wrong bit on a
chosen read, fails chosen unlinks, or goes away.

    fault_reader.py SOURCE MOUNTPOINT FOLDER

SOURCE is the folder passed through, MOUNTPOINT where it is mounted. In
FOLDER the reader

  - reads its faults from "faults.json" before every operation (a missing
    or unreadable file means no faults);
  - appends one JSON line per read, unlink and fault to "events.jsonl";
  - writes "ready" once it is mounted, and its reason to "stderr" when it
    cannot mount.

faults.json (every member may be left out):

  {"flips": [{"path": "/DCIM/100CARD/A.JPG", "offset": 5242880,
              "bit": 0, "read": 1}],
      the read-th read request (from 1) that covers that byte of that file
      gives it with that bit flipped; the file itself stays as it was
   "unlink_errors": {"/DCIM/100CARD/C.JPG": "EIO"},
      each unlink of that path fails with that errno and removes nothing
   "gone_at": {"op": "unlink", "count": 2},
   "gone_at": {"op": "read", "path": "/DCIM/100CARD/A.JPG", "count": 3},
      the reader goes away (its process ends) at the count-th such request,
      before answering it: that request fails with "Software caused
      connection abort" and from then on every path on the mount fails with
      "Transport endpoint is not connected", as on a reader pulled out
   "pattern_flips": [{"hex": "51465f4641554c54", "op": "read", "count": 1,
                      "bit": 0}],
      the count-th request of that op ("read" or "write") whose bytes hold
      that pattern gets the pattern's first byte with that bit flipped, in
      the bytes it answers or writes: for an image of a whole file system,
      where the test knows a file's bytes but not where they lie
   "direct_io": true,
      files are opened for direct I/O: the kernel keeps none of their pages,
      every read reaches this reader (as a disk below a block device)
   "keep_cache": false}
      by default the kernel keeps a file's pages from one open to the
      next, as it does for a card on a local file system, so that a read
      the caller does not make uncached is answered from memory and never
      reaches this reader

Paths are those below the mount, with a leading "/". Events:
  {"op": "read", "path": P, "offset": O, "size": N}
  {"op": "flip", "path": P, "offset": O, "bit": B}
  {"op": "unlink", "path": P, "result": "ok" | errno name}
  {"op": "gone", "at": "read" | "unlink", "path": P}
"""

import errno
import json
import os
import sys
import threading

from fusepy import FUSE, FuseOSError, Operations


class FaultReader(Operations):
    def __init__(self, source, folder):
        self.source = os.path.realpath(source)
        self.folder = folder
        self.mutex = threading.Lock()
        self.byte_reads = {}   # (path, offset) -> reads that covered the byte
        self.op_counts = {}    # (op, path or None) -> requests so far
        self.events = open(os.path.join(folder, 'events.jsonl'), 'a', buffering=1)

    # -- faults and events

    def faults(self):
        try:
            with open(os.path.join(self.folder, 'faults.json')) as f:
                value = json.load(f)
            return value if isinstance(value, dict) else {}
        except (OSError, ValueError):
            return {}

    def event(self, **fields):
        self.events.write(json.dumps(fields, sort_keys=True) + '\n')

    def maybe_gone(self, faults, op, path):
        """Ends the process before it answers the request that the faults
        name: the kernel then fails this and every later request."""
        gone = faults.get('gone_at')
        if not isinstance(gone, dict) or gone.get('op') != op:
            return
        if 'path' in gone and gone['path'] != path:
            return
        key = (op, gone.get('path'))
        self.op_counts[key] = self.op_counts.get(key, 0) + 1
        if self.op_counts[key] == gone.get('count', 1):
            self.event(op='gone', at=op, path=path)
            self.events.flush()
            os._exit(0)

    def real(self, path):
        full = os.path.realpath(os.path.join(self.source, path.lstrip('/')))
        if full != self.source and not full.startswith(self.source + '/'):
            raise FuseOSError(errno.EACCES)
        return full

    # -- the file system

    def init(self, path):
        ready = os.path.join(self.folder, 'ready')
        with open(ready + '.tmp', 'w') as f:
            f.write('mounted\n')
        os.rename(ready + '.tmp', ready)

    def getattr(self, path, fip=None):
        st = os.lstat(self.real(path))
        return {key: getattr(st, key) for key in (
            'st_mode', 'st_nlink', 'st_size', 'st_uid', 'st_gid',
            'st_atime', 'st_mtime', 'st_ctime')}

    def readdir(self, path, fh):
        return ['.', '..'] + os.listdir(self.real(path))

    def access(self, path, mode):
        if not os.access(self.real(path), mode):
            raise FuseOSError(errno.EACCES)

    def statfs(self, path):
        st = os.statvfs(self.real(path))
        return {key: getattr(st, key) for key in (
            'f_bavail', 'f_bfree', 'f_blocks', 'f_bsize', 'f_favail',
            'f_ffree', 'f_files', 'f_flag', 'f_frsize', 'f_namemax')}

    def open(self, path, fip):
        fip.fh = os.open(self.real(path), fip.flags & ~os.O_CREAT)
        faults = self.faults()
        fip.keep_cache = 1 if faults.get('keep_cache', True) else 0
        fip.direct_io = 1 if faults.get('direct_io', False) else 0
        return 0

    def pattern_flip(self, faults, op, path, offset, data):
        """Flips a bit of `data` (a bytearray) where a pattern flip of `op`
        says so, counting the requests that hold its pattern."""
        for number, flip in enumerate(faults.get('pattern_flips', [])):
            if flip.get('op', 'read') != op:
                continue
            pattern = bytes.fromhex(flip.get('hex', ''))
            at = data.find(pattern) if pattern else -1
            if at < 0:
                continue
            key = ('pattern', number)
            seen = self.byte_reads.get(key, 0) + 1
            self.byte_reads[key] = seen
            if seen == flip.get('count', 1):
                data[at] ^= 1 << flip.get('bit', 0)
                self.event(op='flip', path=path, offset=offset + at, bit=flip.get('bit', 0), on=op)

    def create(self, path, mode, fip):
        fip.fh = os.open(self.real(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
        return 0

    def read(self, path, size, offset, fip):
        with self.mutex:
            faults = self.faults()
            self.maybe_gone(faults, 'read', path)
            data = bytearray(os.pread(fip.fh, size, offset))
            self.event(op='read', path=path, offset=offset, size=len(data))
            for flip in faults.get('flips', []):
                if flip.get('path') != path:
                    continue
                at = flip.get('offset', 0)
                if not offset <= at < offset + len(data):
                    continue
                reads = self.byte_reads.get((path, at), 0) + 1
                self.byte_reads[(path, at)] = reads
                if reads == flip.get('read', 1):
                    data[at - offset] ^= 1 << flip.get('bit', 0)
                    self.event(op='flip', path=path, offset=at, bit=flip.get('bit', 0))
            self.pattern_flip(faults, 'read', path, offset, data)
            return bytes(data)

    def write(self, path, data, offset, fip):
        with self.mutex:
            written = bytearray(data)
            self.pattern_flip(self.faults(), 'write', path, offset, written)
            return os.pwrite(fip.fh, bytes(written), offset)

    def truncate(self, path, length, fip=None):
        if fip is None:
            os.truncate(self.real(path), length)
        else:
            os.ftruncate(fip.fh, length)

    def flush(self, path, fip):
        return 0

    def release(self, path, fip):
        os.close(fip.fh)
        return 0

    def unlink(self, path):
        with self.mutex:
            faults = self.faults()
            self.maybe_gone(faults, 'unlink', path)
            failure = faults.get('unlink_errors', {}).get(path)
            if failure:
                self.event(op='unlink', path=path, result=failure)
                raise FuseOSError(getattr(errno, failure, errno.EIO))
            os.unlink(self.real(path))
            self.event(op='unlink', path=path, result='ok')

    def mkdir(self, path, mode):
        os.mkdir(self.real(path), mode)

    def rmdir(self, path):
        os.rmdir(self.real(path))

    def rename(self, old, new):
        os.rename(self.real(old), self.real(new))

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def utimens(self, path, times=None):
        os.utime(self.real(path), times)


def main():
    if len(sys.argv) != 4:
        sys.exit('usage: fault_reader.py SOURCE MOUNTPOINT FOLDER')
    source, mountpoint, folder = sys.argv[1:]
    FUSE(FaultReader(source, folder), mountpoint, raw_fi=True, foreground=True, nothreads=True,
         fsname='faultreader', subtype='faultreader')


if __name__ == '__main__':
    main()
