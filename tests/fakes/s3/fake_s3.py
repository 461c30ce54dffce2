"""A fake S3-compatible object store for tests, on 127.0.0.1.

Every request's Signature Version 4 is recomputed with botocore and refused
when it differs. Objects live on disk below --root with the SHA-256 checksum
they were stored with.

  fake_s3.py --root DIR --config FILE --port-file FILE

The config file (JSON):
  {"region": "us-east-1", "buckets": ["photos"],
   "keys": {"AKID": {"secret": "...", "token": "optional"}},
   "max_put_bytes": 5368709120, "min_part_bytes": 5242880, "list_page": 1000}
max_put_bytes (default 5 GiB, the service's limit) is the most one PUT or one
part may carry: a larger one is refused with 400 EntityTooLarge.
min_part_bytes (default 5 MiB) is the least every part but the last of a
completed multipart upload must hold (else 400 EntityTooSmall).
list_page (default 1000, the service's) is the most entries one page of a
listing holds, whatever larger max-parts or max-uploads the request asks for.

Multipart uploads as the service takes them: POST ?uploads (with
x-amz-checksum-algorithm SHA256 every part must carry its
x-amz-checksum-sha256, and the complete request must list each part's
ChecksumSHA256), PUT ?partNumber=N&uploadId=ID, POST ?uploadId=ID with the
CompleteMultipartUpload document (parts ascending, ETags and checksums as
stored), DELETE ?uploadId=ID (204; 404 NoSuchUpload for an upload that is
gone). A completed upload's object keeps the composite checksum: base64 of the
SHA-256 over the parts' raw digests, "-", the count.
x-amz-meta-* headers are kept with an object and answered by HEAD and GET.
Parts wait in DIR/uploads/<upload id>/ until completed or aborted; the
upload's upload.json holds its "initiated" time (seconds since 1970), which a
test may move back.

Listings, in pages of at most max-parts / max-uploads (default and most:
list_page), as the service gives them:
  GET ?uploadId=ID[&part-number-marker=N][&max-parts=M]   ListParts: the parts
      above the marker, ascending, each with its size, ETag and checksum
  GET ?uploads[&prefix=P][&key-marker=K][&upload-id-marker=U][&max-uploads=M]
      [&encoding-type=url]   ListMultipartUploads: the open uploads whose key
      starts with P, by key and then by initiation, after the markers; with
      encoding-type=url the keys and markers in the answer are form-encoded
      (a space as "+")

Faults are read from DIR/faults.json before every request (absent: none):
  "no_checksum": true       objects are kept without their checksum
  "wrong_checksum": true    HEAD reports a checksum that is not the object's
  "status": [{"method": "PUT", "key_contains": "x", "status": 500}]
                            answer that status (an XML error body) instead
  "refuse_delete": true     DELETE (of an object or an upload) answers 403 AccessDenied
  "drop": [{"method": "PUT", "key_contains": "x"}]
                            close the connection without an answer
  "slow_ms": 300            wait this long before every answer
  "complete_error": "InternalError"
                            a complete request answers 200 with an Error body
  "hold_parts_after": 10     every part after the tenth admitted since the
                            store started is held unanswered, nothing stored,
                            while this stays in the faults; then its
                            connection is closed. DIR/holding gets a line
                            for every part held
A "status" or "drop" rule may also name "part" (the part number it applies
to) and "times" (it applies that often, then no more); a "drop" rule with
"mid_body": true closes the connection halfway through the request's body.

Every request is appended to DIR/requests.jsonl as one JSON object: method,
bucket, key, query (the raw query text), part (the part number or null),
host, status, in_flight (requests being served, this one included) and the
request headers (names lower-cased).

Objects: DIR/objects/<bucket>/o_<key percent-encoded>.data and .json, or, when
that name would pass 255 bytes, h_<SHA-256 of the key in hex>; the .json
holds the key.

A key must be UTF-8, as the service requires: any other is refused with
400 InvalidURI.
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import socket
import sys
import tempfile
import threading
import time
import urllib.parse
import uuid
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from botocore_signer import authorization  # noqa: E402

EMPTY_SHA256 = 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'


class State:
    def __init__(self, root, config):
        self.root = root
        self.region = config.get('region', 'us-east-1')
        self.buckets = set(config.get('buckets', []))
        self.keys = config.get('keys', {})
        self.max_put_bytes = config.get('max_put_bytes', 5 << 30)
        self.min_part_bytes = config.get('min_part_bytes', 5 << 20)
        self.list_page = config.get('list_page', 1000)
        self.parts_admitted = 0  # parts let through while a hold_parts_after fault was read
        self.lock = threading.Lock()
        self.in_flight = 0
        self.fired = {}  # rule text: how often a rule with "times" applied

    def fire(self, rule):
        """Whether a matching rule applies now, counting the rules with "times"."""
        if 'times' not in rule:
            return True
        name = json.dumps(rule, sort_keys=True)
        with self.lock:
            if self.fired.get(name, 0) >= rule['times']:
                return False
            self.fired[name] = self.fired.get(name, 0) + 1
            return True

    def admit_part(self, faults):
        """False when this part is to be held (hold_parts_after)."""
        limit = faults.get('hold_parts_after')
        with self.lock:
            if limit is not None and self.parts_admitted >= limit:
                return False
            self.parts_admitted += 1
            return True

    def upload_dir(self, upload_id):
        return os.path.join(self.root, 'uploads', upload_id)

    def faults(self):
        try:
            with open(os.path.join(self.root, 'faults.json')) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def log(self, entry):
        with self.lock:
            with open(os.path.join(self.root, 'requests.jsonl'), 'a') as f:
                f.write(json.dumps(entry) + '\n')

    def object_path(self, bucket, key):
        folder = os.path.join(self.root, 'objects', bucket)
        os.makedirs(folder, exist_ok=True)
        name = 'o_' + urllib.parse.quote(key, safe='')
        if len(name) + len('.data') > 255:
            name = 'h_' + hashlib.sha256(key.encode()).hexdigest()
        return os.path.join(folder, name)


class S3Error(Exception):
    def __init__(self, status, code, message=''):
        super().__init__(code)
        self.status, self.code, self.message = status, code, message


def matches(rule, method, key, part=None):
    return (rule.get('method', method) == method and rule.get('key_contains', '') in key
            and rule.get('part', part) == part)


def checksum_of(hex_digest):
    return base64.b64encode(bytes.fromhex(hex_digest)).decode()


def xml_fields(fields):
    """Elements of (name, value) pairs; a list value holds elements of its own."""
    return ''.join('<%s>%s</%s>' % (n, xml_fields(v) if isinstance(v, list) else escape(v), n)
                   for n, v in fields)


def iso_time(seconds):
    """The service's time form: UTC with milliseconds and "Z"."""
    return (time.strftime('%Y-%m-%dT%H:%M:%S', time.gmtime(seconds)) +
            '.%03dZ' % (int(seconds * 1000) % 1000))


def xml_answer(root, fields):
    inner = xml_fields(fields)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<%s xmlns="http://s3.amazonaws.com/doc/'
            '2006-03-01/">%s</%s>' % (root, inner, root)).encode()


def escape(text):
    return (str(text).replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;')
            .replace('"', '&quot;'))


def metadata_of(headers):
    return {n.lower(): v for n, v in headers.items() if n.lower().startswith('x-amz-meta-')}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    server_version = 'FakeS3'
    sys_version = ''

    def log_message(self, *args):
        pass

    def do_PUT(self):
        self.serve('PUT')

    def do_HEAD(self):
        self.serve('HEAD')

    def do_GET(self):
        self.serve('GET')

    def do_DELETE(self):
        self.serve('DELETE')

    def do_POST(self):
        self.serve('POST')

    # ---- request parts -------------------------------------------------

    def address(self):
        """(bucket, key, raw path, whether the key is UTF-8) in path or
        virtual-hosted style; a key that is not UTF-8 comes with U+FFFD."""
        raw = self.path.split('?', 1)[0]
        host = (self.headers.get('Host') or '').rsplit(':', 1)[0]
        octets = urllib.parse.unquote_to_bytes(raw)
        try:
            decoded, utf8 = octets.decode('utf-8'), True
        except UnicodeDecodeError:
            decoded, utf8 = octets.decode('utf-8', 'replace'), False
        if host.endswith('.localhost'):
            return host[:-len('.localhost')], decoded[1:], raw, utf8
        bucket, _, key = decoded[1:].partition('/')
        return bucket, key, raw, utf8

    def read_body(self, stop_at=None):
        """Streams the body to a temporary file; gives (path, sha256 hex).
        With stop_at, reads only that many bytes and gives (path, None)."""
        if 'chunked' in (self.headers.get('Transfer-Encoding') or '').lower():
            raise S3Error(400, 'MissingContentLength')
        length = int(self.headers.get('Content-Length') or 0)
        if stop_at is not None:
            length = min(length, stop_at)
        digest = hashlib.sha256()
        fd, path = tempfile.mkstemp(dir=os.path.join(STATE.root, 'tmp'))
        with os.fdopen(fd, 'wb') as out:
            while length > 0:
                chunk = self.rfile.read(min(length, 1 << 20))
                if not chunk:
                    raise ConnectionError('short body')
                digest.update(chunk)
                out.write(chunk)
                length -= len(chunk)
        return path, (None if stop_at is not None else digest.hexdigest())

    def check_signature(self, method, raw_path):
        auth = self.headers.get('Authorization') or ''
        if not auth.startswith('AWS4-HMAC-SHA256 '):
            raise S3Error(403, 'AccessDenied', 'no signature')
        fields = {}
        for part in auth[len('AWS4-HMAC-SHA256 '):].split(','):
            name, _, value = part.strip().partition('=')
            fields[name] = value
        try:
            access_key, day, region, service, terminal = fields['Credential'].split('/')
            signed = fields['SignedHeaders'].split(';')
            fields['Signature']
        except (KeyError, ValueError):
            raise S3Error(400, 'AuthorizationHeaderMalformed', 'malformed')
        if access_key not in STATE.keys:
            raise S3Error(403, 'InvalidAccessKeyId')
        if region != STATE.region:
            raise S3Error(400, 'AuthorizationHeaderMalformed',
                          "the region '%s' is wrong; expecting '%s'" % (region, STATE.region))
        for needed in ('host', 'x-amz-date', 'x-amz-content-sha256'):
            if needed not in signed:
                raise S3Error(403, 'AccessDenied', needed + ' is not signed')
        present = {n.lower() for n in self.headers.keys()}
        for name in present:
            if name.startswith('x-amz-') and name not in signed:
                raise S3Error(403, 'AccessDenied', name + ' is not signed')
        key = STATE.keys[access_key]
        token = key.get('token')
        if token and self.headers.get('x-amz-security-token') != token:
            raise S3Error(403, 'InvalidToken')
        headers = {}
        for name in signed:
            value = self.headers.get(name)
            if value is None:
                raise S3Error(403, 'AccessDenied', name + ' is signed but missing')
            headers[name] = value
        url = 'http://' + headers['host'] + self.path
        expected = authorization(method, url, headers, access_key, key['secret'], None, region,
                                 headers['x-amz-date'])
        if expected != auth:
            raise S3Error(403, 'SignatureDoesNotMatch')

    # ---- answers -------------------------------------------------------

    def record(self, status):
        """Logs the request once, before its answer goes out, so a client that
        has its answer finds the request in the log."""
        if not self.logged:
            self.logged = True
            self.entry['status'] = status
            STATE.log(self.entry)

    def leave_flight(self):
        # A request stops counting as in flight before its answer goes out:
        # a client may send its next request the moment it has the answer.
        if getattr(self, 'flying', False):
            with STATE.lock:
                STATE.in_flight -= 1
            self.flying = False

    def answer(self, status, body=b'', headers=()):
        self.record(status)
        self.leave_flight()
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        if body and self.command != 'HEAD':
            self.wfile.write(body)

    def error(self, e):
        body = ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code>'
                '<Message>%s</Message><RequestId>%s</RequestId></Error>'
                % (e.code, e.message, uuid.uuid4().hex)).encode()
        self.answer(e.status, body, [('Content-Type', 'application/xml')])

    def serve(self, method):
        with STATE.lock:
            STATE.in_flight += 1
            in_flight = STATE.in_flight
        self.flying = True
        bucket, key, raw_path, utf8 = self.address()
        raw_query = self.path.split('?', 1)[1] if '?' in self.path else ''
        self.query = urllib.parse.parse_qs(raw_query, keep_blank_values=True)
        try:
            part = int(self.query['partNumber'][0]) if 'partNumber' in self.query else None
        except ValueError:
            part = -1
        entry = {'method': method, 'bucket': bucket, 'key': key, 'query': raw_query,
                 'part': part, 'host': self.headers.get('Host'), 'in_flight': in_flight,
                 'headers': {n.lower(): v for n, v in self.headers.items()}}
        self.entry, self.logged = entry, False
        body_path = None
        try:
            faults = STATE.faults()
            drop = next((r for r in faults.get('drop', [])
                         if matches(r, method, key, part) and STATE.fire(r)), None)
            if drop and drop.get('mid_body'):
                length = int(self.headers.get('Content-Length') or 0)
                body_path, _ = self.read_body(stop_at=length // 2)
            else:
                body_path, body_sha = self.read_body()
            if drop:
                self.record('dropped')
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if method == 'PUT' and part is not None and not STATE.admit_part(faults):
                self.hold()
                return
            if faults.get('slow_ms'):
                threading.Event().wait(faults['slow_ms'] / 1000.0)
            try:
                if not utf8:
                    raise S3Error(400, 'InvalidURI', "Couldn't parse the specified URI.")
                self.check_signature(method, raw_path)
                if self.headers.get('x-amz-content-sha256') != body_sha:
                    raise S3Error(400, 'XAmzContentSHA256Mismatch')
                for rule in faults.get('status', []):
                    if matches(rule, method, key, part) and STATE.fire(rule):
                        raise S3Error(rule['status'], rule.get('code', 'InternalError'))
                if bucket not in STATE.buckets:
                    raise S3Error(404, 'NoSuchBucket')
                self.operate(method, bucket, key, body_path, body_sha, faults)
            except S3Error as e:
                self.error(e)
        except (ConnectionError, OSError) as e:
            self.record('broken: %s' % e)
            self.close_connection = True
        finally:
            if body_path and os.path.exists(body_path):
                os.unlink(body_path)
            self.leave_flight()
            self.record('unanswered')

    def hold(self):
        """Keeps a part unanswered while the faults hold parts, at most two
        minutes, then closes its connection."""
        with STATE.lock:
            with open(os.path.join(STATE.root, 'holding'), 'a') as f:
                f.write('held\n')
        for _ in range(2400):
            if STATE.faults().get('hold_parts_after') is None:
                break
            threading.Event().wait(0.05)
        self.record('held')
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def operate(self, method, bucket, key, body_path, body_sha, faults):
        path = STATE.object_path(bucket, key)
        if method == 'POST' and 'uploads' in self.query:
            return self.create_upload(bucket, key)
        if method == 'GET' and 'uploads' in self.query and key == '':
            return self.list_uploads(bucket)
        if 'uploadId' in self.query:
            upload = self.upload(bucket, key)
            if method == 'PUT' and 'partNumber' in self.query:
                return self.upload_part(upload, body_path, body_sha)
            if method == 'GET':
                return self.list_parts(upload)
            if method == 'POST':
                return self.complete_upload(upload, path, body_path, faults)
            if method == 'DELETE':
                if faults.get('refuse_delete'):
                    raise S3Error(403, 'AccessDenied')
                self.remove_upload(upload)
                self.answer(204)
                return 204
            raise S3Error(405, 'MethodNotAllowed')
        if method == 'PUT':
            if os.path.getsize(body_path) > STATE.max_put_bytes:
                raise S3Error(400, 'EntityTooLarge',
                              'Your proposed upload exceeds the maximum allowed size')
            given = self.headers.get('x-amz-checksum-sha256')
            actual = checksum_of(body_sha)
            if given is not None and given != actual:
                raise S3Error(400, 'BadDigest')
            os.replace(body_path, path + '.data')
            kept = None if faults.get('no_checksum') or given is None else actual
            with open(path + '.json', 'w') as f:
                json.dump({'sha256': kept, 'key': key, 'meta': metadata_of(self.headers)}, f)
            self.answer(200, headers=[('ETag', '"%s"' % body_sha[:32])])
            return 200
        if method in ('HEAD', 'GET'):
            if not os.path.exists(path + '.data'):
                raise S3Error(404, 'NoSuchKey')
            with open(path + '.json') as f:
                stored = json.load(f)
            kept = stored['sha256']
            headers = sorted(stored.get('meta', {}).items())
            if kept and self.headers.get('x-amz-checksum-mode') == 'ENABLED':
                if faults.get('wrong_checksum'):
                    kept = base64.b64encode(hashlib.sha256(b'other').digest()).decode()
                headers.append(('x-amz-checksum-sha256', kept))
            if method == 'HEAD':
                self.record(200)
                self.leave_flight()
                self.send_response(200)
                for h in headers:
                    self.send_header(*h)
                self.send_header('Content-Length', str(os.path.getsize(path + '.data')))
                self.end_headers()
            else:
                with open(path + '.data', 'rb') as f:
                    self.answer(200, f.read(), headers)
            return 200
        if method == 'DELETE':
            if faults.get('refuse_delete'):
                raise S3Error(403, 'AccessDenied')
            for suffix in ('.data', '.json'):
                if os.path.exists(path + suffix):
                    os.unlink(path + suffix)
            self.answer(204)
            return 204
        raise S3Error(405, 'MethodNotAllowed')

    # ---- multipart uploads -----------------------------------------------

    def create_upload(self, bucket, key):
        algorithm = self.headers.get('x-amz-checksum-algorithm')
        if algorithm not in (None, 'SHA256'):
            raise S3Error(400, 'InvalidRequest', 'this store keeps SHA256 checksums only')
        upload_id = uuid.uuid4().hex
        folder = STATE.upload_dir(upload_id)
        os.makedirs(folder)
        with open(os.path.join(folder, 'upload.json'), 'w') as f:
            json.dump({'bucket': bucket, 'key': key, 'algorithm': algorithm,
                       'meta': metadata_of(self.headers), 'initiated': time.time()}, f)
        headers = [('Content-Type', 'application/xml')]
        if algorithm:
            headers.append(('x-amz-checksum-algorithm', algorithm))
        self.answer(200, xml_answer('InitiateMultipartUploadResult',
                                    [('Bucket', bucket), ('Key', key), ('UploadId', upload_id)]),
                    headers)
        return 200

    def upload(self, bucket, key):
        """The upload the query names, for this bucket and key."""
        upload_id = self.query['uploadId'][0]
        folder = STATE.upload_dir(upload_id)
        try:
            if not upload_id.isalnum():
                raise OSError('bad id')
            with open(os.path.join(folder, 'upload.json')) as f:
                upload = json.load(f)
        except (OSError, ValueError):
            raise S3Error(404, 'NoSuchUpload', 'The specified upload does not exist')
        if (upload['bucket'], upload['key']) != (bucket, key):
            raise S3Error(404, 'NoSuchUpload', 'The specified upload does not exist')
        upload['folder'] = folder
        upload['id'] = upload_id
        return upload

    def page_size(self, name):
        try:
            asked = int(self.query[name][0]) if name in self.query else STATE.list_page
        except ValueError:
            raise S3Error(400, 'InvalidArgument', name + ' must be an integer')
        return max(0, min(asked, STATE.list_page))

    def list_parts(self, upload):
        try:
            marker = int(self.query.get('part-number-marker', ['0'])[0] or 0)
        except ValueError:
            raise S3Error(400, 'InvalidArgument', 'part-number-marker must be an integer')
        page = self.page_size('max-parts')
        numbers = sorted(int(n[1:6]) for n in os.listdir(upload['folder'])
                         if n.startswith('p') and n.endswith('.json'))
        after = [n for n in numbers if n > marker]
        shown, truncated = after[:page], len(after) > page
        fields = [('Bucket', upload['bucket']), ('Key', upload['key']),
                  ('UploadId', upload['id']), ('PartNumberMarker', marker),
                  ('NextPartNumberMarker', shown[-1] if shown else marker),
                  ('MaxParts', page), ('IsTruncated', 'true' if truncated else 'false')]
        if upload['algorithm']:
            fields.append(('ChecksumAlgorithm', upload['algorithm']))
        items = []
        for number in shown:
            base = os.path.join(upload['folder'], 'p%05d' % number)
            with open(base + '.json') as f:
                stored = json.load(f)
            part = [('PartNumber', number), ('LastModified', iso_time(os.path.getmtime(base + '.data'))),
                    ('ETag', stored['etag']), ('Size', os.path.getsize(base + '.data'))]
            if upload['algorithm']:
                part.append(('ChecksumSHA256', stored['sha256']))
            items.append(('Part', part))
        self.answer(200, xml_answer('ListPartsResult', fields + items),
                    [('Content-Type', 'application/xml')])
        return 200

    def list_uploads(self, bucket):
        def first(name):
            return self.query[name][0] if name in self.query else ''
        prefix, key_marker, id_marker = first('prefix'), first('key-marker'), first('upload-id-marker')
        url = first('encoding-type') == 'url'
        page = self.page_size('max-uploads')
        found = []
        for upload_id in os.listdir(os.path.join(STATE.root, 'uploads')):
            try:
                with open(os.path.join(STATE.upload_dir(upload_id), 'upload.json')) as f:
                    upload = json.load(f)
            except (OSError, ValueError):
                continue
            if upload['bucket'] == bucket and upload['key'].startswith(prefix):
                found.append((upload['key'], upload.get('initiated', 0), upload_id, upload))
        found.sort()
        if key_marker:
            if id_marker:
                ids = [u for k, _, u, _ in found if k == key_marker]
                rank = ids.index(id_marker) if id_marker in ids else -1
                found = [f for f in found if f[0] > key_marker or
                         (f[0] == key_marker and rank >= 0 and ids.index(f[2]) > rank)]
            else:
                found = [f for f in found if f[0] > key_marker]
        shown, truncated = found[:page], len(found) > page

        def text(key):
            return urllib.parse.quote_plus(key, safe='/') if url else key
        fields = [('Bucket', bucket), ('KeyMarker', text(key_marker)),
                  ('UploadIdMarker', id_marker), ('Prefix', text(prefix)), ('MaxUploads', page),
                  ('IsTruncated', 'true' if truncated else 'false')]
        if truncated:
            fields += [('NextKeyMarker', text(shown[-1][0])), ('NextUploadIdMarker', shown[-1][2])]
        if url:
            fields.append(('EncodingType', 'url'))
        owner = [('ID', 'fake-owner'), ('DisplayName', 'fake')]
        for key, initiated, upload_id, upload in shown:
            item = [('Key', text(key)), ('UploadId', upload_id), ('Initiator', owner),
                    ('Owner', owner), ('StorageClass', 'STANDARD'),
                    ('Initiated', iso_time(initiated))]
            if upload['algorithm']:
                item.append(('ChecksumAlgorithm', upload['algorithm']))
            fields.append(('Upload', item))
        self.answer(200, xml_answer('ListMultipartUploadsResult', fields),
                    [('Content-Type', 'application/xml')])
        return 200

    def upload_part(self, upload, body_path, body_sha):
        part = self.entry['part']
        if part is None or not 1 <= part <= 10000:
            raise S3Error(400, 'InvalidArgument', 'Part number must be between 1 and 10000')
        if os.path.getsize(body_path) > STATE.max_put_bytes:
            raise S3Error(400, 'EntityTooLarge',
                          'Your proposed upload exceeds the maximum allowed size')
        given = self.headers.get('x-amz-checksum-sha256')
        actual = checksum_of(body_sha)
        if upload['algorithm'] and given is None:
            raise S3Error(400, 'InvalidRequest',
                          'Checksum Type mismatch occurred, expected checksum Type: sha256, '
                          'actual checksum Type: null')
        if given is not None and given != actual:
            raise S3Error(400, 'BadDigest')
        base = os.path.join(upload['folder'], 'p%05d' % part)
        os.replace(body_path, base + '.data')
        etag = '"%s"' % body_sha[:32]
        with open(base + '.json', 'w') as f:
            json.dump({'etag': etag, 'sha256': actual, 'digest': body_sha}, f)
        headers = [('ETag', etag)]
        if given is not None:
            headers.append(('x-amz-checksum-sha256', actual))
        self.answer(200, headers=headers)
        return 200

    def complete_upload(self, upload, path, body_path, faults):
        namespace = '{http://s3.amazonaws.com/doc/2006-03-01/}'
        try:
            root = ElementTree.parse(body_path).getroot()
        except ElementTree.ParseError:
            raise S3Error(400, 'MalformedXML')
        listed = []
        for item in root.iter(namespace + 'Part'):
            def text(name):
                found = item.find(namespace + name)
                return None if found is None else found.text
            try:
                listed.append((int(text('PartNumber')), text('ETag'), text('ChecksumSHA256')))
            except (TypeError, ValueError):
                raise S3Error(400, 'MalformedXML')
        if not listed:
            raise S3Error(400, 'MalformedXML')
        numbers = [n for n, _, _ in listed]
        if numbers != sorted(set(numbers)):
            raise S3Error(400, 'InvalidPartOrder')
        parts = []
        for number, etag, checksum in listed:
            base = os.path.join(upload['folder'], 'p%05d' % number)
            try:
                with open(base + '.json') as f:
                    stored = json.load(f)
            except OSError:
                raise S3Error(400, 'InvalidPart', 'part %d was not uploaded' % number)
            if etag is None or etag.strip('"') != stored['etag'].strip('"'):
                raise S3Error(400, 'InvalidPart', 'part %d has another ETag' % number)
            if upload['algorithm'] and checksum is None:
                raise S3Error(400, 'InvalidRequest',
                              'The upload was created using a sha256 checksum. The complete '
                              'request must include the checksum for each part.')
            if checksum is not None and checksum != stored['sha256']:
                raise S3Error(400, 'InvalidPart', 'part %d has another checksum' % number)
            parts.append((base + '.data', stored['digest']))
        for data, _ in parts[:-1]:
            if os.path.getsize(data) < STATE.min_part_bytes:
                raise S3Error(400, 'EntityTooSmall',
                              'Your proposed upload is smaller than the minimum allowed size')
        if faults.get('complete_error'):
            self.answer(200, xml_answer('Error', [('Code', faults['complete_error']),
                                                  ('Message', 'failed while completing')]),
                        [('Content-Type', 'application/xml')])
            return 200
        fd, joined = tempfile.mkstemp(dir=os.path.join(STATE.root, 'tmp'))
        with os.fdopen(fd, 'wb') as out:
            for data, _ in parts:
                with open(data, 'rb') as f:
                    while True:
                        chunk = f.read(1 << 20)
                        if not chunk:
                            break
                        out.write(chunk)
        composite = '%s-%d' % (
            base64.b64encode(hashlib.sha256(b''.join(bytes.fromhex(d) for _, d in parts))
                             .digest()).decode(), len(parts))
        os.replace(joined, path + '.data')
        kept = composite if upload['algorithm'] and not faults.get('no_checksum') else None
        with open(path + '.json', 'w') as f:
            json.dump({'sha256': kept, 'key': upload['key'], 'meta': upload['meta']}, f)
        self.remove_upload(upload)
        etag = '"%s-%d"' % (hashlib.md5(composite.encode()).hexdigest(), len(parts))
        fields = [('Location', self.path.split('?', 1)[0]), ('Bucket', upload['bucket']),
                  ('Key', upload['key']), ('ETag', etag)]
        if kept:
            fields.append(('ChecksumSHA256', kept))
        self.answer(200, xml_answer('CompleteMultipartUploadResult', fields),
                    [('Content-Type', 'application/xml')])
        return 200

    def remove_upload(self, upload):
        for name in os.listdir(upload['folder']):
            os.unlink(os.path.join(upload['folder'], name))
        os.rmdir(upload['folder'])


def main():
    global STATE
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', required=True)
    parser.add_argument('--config', required=True)
    parser.add_argument('--port-file', required=True)
    args = parser.parse_args()
    with open(args.config) as f:
        STATE = State(args.root, json.load(f))
    os.makedirs(os.path.join(args.root, 'tmp'), exist_ok=True)
    os.makedirs(os.path.join(args.root, 'uploads'), exist_ok=True)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    server.request_queue_size = 64
    tmp = args.port_file + '.tmp'
    with open(tmp, 'w') as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, args.port_file)
    server.serve_forever()


if __name__ == '__main__':
    main()
