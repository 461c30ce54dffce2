"""Checks the fault reader through the kernel with plain file calls, as any
program on the machine reads a card: the files pass through unchanged, and
each fault does what fault_reader.py says. Needs root and /dev/fuse; skipped
otherwise."""

import errno
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1 << 20


def can_mount():
    return os.geteuid() == 0 and os.path.exists('/dev/fuse')


@unittest.skipUnless(can_mount(), 'a FUSE mount here needs root and /dev/fuse')
class FaultReaderTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix='fault-reader-test-')
        self.source = os.path.join(self.top, 'source')
        self.mount = os.path.join(self.top, 'mount')
        self.folder = os.path.join(self.top, 'folder')
        for d in (self.source, self.mount, self.folder, os.path.join(self.source, 'DCIM')):
            os.makedirs(d, exist_ok=True)
        self.bytes = {}
        for name, size in (('A.JPG', 150 * 1024), ('B.JPG', 6 * MIB), ('C.JPG', 1000)):
            data = (bytes(range(len(name), 251)) * (size // 200 + 1))[:size]
            with open(os.path.join(self.source, 'DCIM', name), 'wb') as f:
                f.write(data)
            self.bytes[name] = data
        with open(os.path.join(self.folder, 'stderr'), 'w') as stderr:
            self.proc = subprocess.Popen(
                [sys.executable, os.path.join(HERE, 'fault_reader.py'), self.source, self.mount, self.folder],
                stderr=stderr)
        deadline = time.monotonic() + 30
        while not os.path.exists(os.path.join(self.folder, 'ready')):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.fail('the reader did not mount: ' + open(os.path.join(self.folder, 'stderr')).read())
            time.sleep(0.05)

    def tearDown(self):
        subprocess.run(['umount', '-l', self.mount], stderr=subprocess.DEVNULL)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.top)

    def faults(self, value):
        path = os.path.join(self.folder, 'faults.json')
        with open(path + '.tmp', 'w') as f:
            json.dump(value, f)
        os.rename(path + '.tmp', path)

    def events(self):
        with open(os.path.join(self.folder, 'events.jsonl')) as f:
            return [json.loads(line) for line in f]

    def read(self, name, uncached=False):
        fd = os.open(os.path.join(self.mount, 'DCIM', name), os.O_RDONLY)
        try:
            if uncached:
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            chunks = []
            while True:
                chunk = os.read(fd, 1 << 17)
                if not chunk:
                    return b''.join(chunks)
                chunks.append(chunk)
        finally:
            os.close(fd)

    def test_files_pass_through_unchanged(self):
        self.assertEqual(sorted(os.listdir(os.path.join(self.mount, 'DCIM'))), ['A.JPG', 'B.JPG', 'C.JPG'])
        for name, data in self.bytes.items():
            self.assertEqual(self.read(name), data, name)
        self.assertTrue(any(e['op'] == 'read' and e['path'] == '/DCIM/B.JPG' for e in self.events()))

    def test_a_flip_reaches_the_chosen_read_only(self):
        for size_name, offset in (('A.JPG', 1000), ('B.JPG', 5 * MIB)):
            with self.subTest(size_name):
                self.faults({'flips': [{'path': '/DCIM/' + size_name, 'offset': offset, 'bit': 3, 'read': 1}]})
                first = self.read(size_name)
                want = bytearray(self.bytes[size_name])
                want[offset] ^= 1 << 3
                self.assertEqual(first, bytes(want))
                # The kernel keeps the wrong page: a plain second read gets it
                # from memory, one that drops the file's pages first gets the
                # reader's true bytes.
                self.assertEqual(self.read(size_name), bytes(want))
                self.assertEqual(self.read(size_name, uncached=True), self.bytes[size_name])
                flips = [e for e in self.events() if e['op'] == 'flip' and e['path'] == '/DCIM/' + size_name]
                self.assertEqual(flips, [{'op': 'flip', 'path': '/DCIM/' + size_name, 'offset': offset, 'bit': 3}])
        self.assertEqual(open(os.path.join(self.source, 'DCIM', 'B.JPG'), 'rb').read(), self.bytes['B.JPG'])

    def test_without_kept_pages_every_open_reads_the_reader(self):
        self.faults({'keep_cache': False, 'flips': [{'path': '/DCIM/A.JPG', 'offset': 10, 'read': 1}]})
        self.assertNotEqual(self.read('A.JPG'), self.bytes['A.JPG'])
        self.assertEqual(self.read('A.JPG'), self.bytes['A.JPG'])

    def test_pattern_flips_reach_the_chosen_request_and_direct_io_keeps_no_page(self):
        unique = os.urandom(2 * MIB)
        with open(os.path.join(self.source, 'DCIM', 'U.JPG'), 'wb') as f:
            f.write(unique)
        at = MIB + 12345
        self.faults({'direct_io': True, 'pattern_flips': [
            {'hex': unique[at:at + 16].hex(), 'op': 'read', 'count': 1, 'bit': 2},
            {'hex': b'WRITTEN!'.hex(), 'op': 'write', 'count': 1, 'bit': 0}]})
        want = bytearray(unique)
        want[at] ^= 1 << 2
        self.assertEqual(self.read('U.JPG'), bytes(want))
        # No page was kept: a plain second read reaches the reader, and the
        # flip was the first such request's only.
        self.assertEqual(self.read('U.JPG'), unique)
        with open(os.path.join(self.mount, 'DCIM', 'W.JPG'), 'wb') as f:
            f.write(b'...WRITTEN!...')
        with open(os.path.join(self.source, 'DCIM', 'W.JPG'), 'rb') as f:
            self.assertEqual(f.read(), b'...VRITTEN!...')
        flips = [(e['on'], e['offset']) for e in self.events() if e['op'] == 'flip']
        self.assertEqual(flips, [('read', at), ('write', 3)])

    def test_chosen_unlinks_fail_and_keep_the_file(self):
        self.faults({'unlink_errors': {'/DCIM/A.JPG': 'EIO'}})
        with self.assertRaises(OSError) as failed:
            os.unlink(os.path.join(self.mount, 'DCIM', 'A.JPG'))
        self.assertEqual(failed.exception.errno, errno.EIO)
        os.unlink(os.path.join(self.mount, 'DCIM', 'C.JPG'))
        self.assertEqual(sorted(os.listdir(os.path.join(self.source, 'DCIM'))), ['A.JPG', 'B.JPG'])
        unlinks = [(e['path'], e['result']) for e in self.events() if e['op'] == 'unlink']
        self.assertEqual(unlinks, [('/DCIM/A.JPG', 'EIO'), ('/DCIM/C.JPG', 'ok')])

    def test_the_reader_goes_away_at_the_chosen_request(self):
        self.faults({'gone_at': {'op': 'unlink', 'count': 2}})
        os.unlink(os.path.join(self.mount, 'DCIM', 'C.JPG'))
        # The request it went away at is cut off; every later one finds no reader.
        for attempt, code in ((lambda: os.unlink(os.path.join(self.mount, 'DCIM', 'A.JPG')), errno.ECONNABORTED),
                              (lambda: os.stat(os.path.join(self.mount, 'DCIM', 'B.JPG')), errno.ENOTCONN)):
            with self.assertRaises(OSError) as failed:
                attempt()
            self.assertEqual(failed.exception.errno, code)
        self.assertTrue(os.path.exists(os.path.join(self.source, 'DCIM', 'A.JPG')))
        self.assertEqual(self.events()[-1], {'op': 'gone', 'at': 'unlink', 'path': '/DCIM/A.JPG'})


if __name__ == '__main__':
    unittest.main()
