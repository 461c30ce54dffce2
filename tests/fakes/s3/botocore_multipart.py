"""Drives the fake store with botocore's own S3 client, an independent
implementation of the service's forms, and checks each answer.

  botocore_multipart.py ENDPOINT ACCESS_KEY SECRET MAX_PUT_BYTES

The store must run with max_put_bytes = MAX_PUT_BYTES, the service's 5 MiB
least part and list_page 2, so that every listing here takes several pages.
Prints one line per failed check and exits 1 on any.
"""

import base64
import hashlib
import sys
import urllib.parse

import botocore.session
from botocore.config import Config
from botocore.exceptions import ClientError

endpoint, access_key, secret, max_put = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
client = botocore.session.get_session().create_client(
    's3', region_name='us-east-1', endpoint_url=endpoint, aws_access_key_id=access_key,
    aws_secret_access_key=secret,
    config=Config(s3={'addressing_style': 'path'}, retries={'max_attempts': 1}))
failures = []


def check(name, got, want):
    if got != want:
        failures.append('%s: got %r, want %r' % (name, got, want))


def refusal(name, call, code):
    try:
        call()
    except ClientError as e:
        check(name, e.response['Error']['Code'], code)
    else:
        failures.append('%s: accepted, want %s' % (name, code))


MiB = 1 << 20
parts = [bytes([i + 1]) * (5 * MiB) + b'part %d' % i for i in range(2)] + [b'tail']
whole = b''.join(parts)
digest = hashlib.sha256(whole).hexdigest()
composite = '%s-%d' % (base64.b64encode(hashlib.sha256(
    b''.join(hashlib.sha256(p).digest() for p in parts)).digest()).decode(), len(parts))

# One PUT up to the limit is stored; one byte more is refused.
client.put_object(Bucket='photos', Key='single', Body=b's' * max_put, ChecksumAlgorithm='SHA256')
check('single at the limit', client.get_object(Bucket='photos', Key='single')['Body'].read(),
      b's' * max_put)
refusal('single over the limit',
        lambda: client.put_object(Bucket='photos', Key='big', Body=b'b' * (max_put + 1)),
        'EntityTooLarge')

# An upload in three parts, botocore computing each part's checksum.
up = client.create_multipart_upload(Bucket='photos', Key='movie', ChecksumAlgorithm='SHA256',
                                    Metadata={'sha256': digest})
check('create names the algorithm', up.get('ChecksumAlgorithm'), 'SHA256')
uid = up['UploadId']
done = []
for number, body in enumerate(parts, 1):
    answer = client.upload_part(Bucket='photos', Key='movie', UploadId=uid, PartNumber=number,
                                Body=body, ChecksumAlgorithm='SHA256')
    check('part %d checksum' % number, answer.get('ChecksumSHA256'),
          base64.b64encode(hashlib.sha256(body).digest()).decode())
    done.append({'PartNumber': number, 'ETag': answer['ETag'],
                 'ChecksumSHA256': answer['ChecksumSHA256']})

refusal('complete out of order',
        lambda: client.complete_multipart_upload(
            Bucket='photos', Key='movie', UploadId=uid,
            MultipartUpload={'Parts': [done[1], done[0], done[2]]}), 'InvalidPartOrder')
refusal('complete with another ETag',
        lambda: client.complete_multipart_upload(
            Bucket='photos', Key='movie', UploadId=uid,
            MultipartUpload={'Parts': [done[0], dict(done[1], ETag='"0"'), done[2]]}),
        'InvalidPart')
refusal('complete with another checksum',
        lambda: client.complete_multipart_upload(
            Bucket='photos', Key='movie', UploadId=uid,
            MultipartUpload={'Parts': [done[0], dict(done[1], ChecksumSHA256=done[0][
                'ChecksumSHA256']), done[2]]}), 'InvalidPart')
refusal('complete without the checksums',
        lambda: client.complete_multipart_upload(
            Bucket='photos', Key='movie', UploadId=uid,
            MultipartUpload={'Parts': [{'PartNumber': p['PartNumber'], 'ETag': p['ETag']}
                                       for p in done]}), 'InvalidRequest')
extra = client.upload_part(Bucket='photos', Key='movie', UploadId=uid, PartNumber=4,
                           Body=b'more', ChecksumAlgorithm='SHA256')

# The parts the store holds, page by page as botocore's paginator follows them.
listed = [p for page in client.get_paginator('list_parts').paginate(
    Bucket='photos', Key='movie', UploadId=uid) for p in page['Parts']]
check('list parts: numbers', [p['PartNumber'] for p in listed], [1, 2, 3, 4])
check('list parts: sizes', [p['Size'] for p in listed], [len(b) for b in parts] + [4])
check('list parts: ETags', [p['ETag'] for p in listed], [d['ETag'] for d in done] + [extra['ETag']])
check('list parts: checksums', [p.get('ChecksumSHA256') for p in listed],
      [d['ChecksumSHA256'] for d in done] + [extra['ChecksumSHA256']])
page = client.list_parts(Bucket='photos', Key='movie', UploadId=uid, PartNumberMarker=1,
                         MaxParts=1)
check('list parts after a marker', [p['PartNumber'] for p in page['Parts']], [2])
check('list parts: truncated', (page['IsTruncated'], page['NextPartNumberMarker']), (True, 2))
refusal('a short part before the last',
        lambda: client.complete_multipart_upload(
            Bucket='photos', Key='movie', UploadId=uid,
            MultipartUpload={'Parts': done + [{'PartNumber': 4, 'ETag': extra['ETag'],
                                               'ChecksumSHA256': extra['ChecksumSHA256']}]}),
        'EntityTooSmall')
finished = client.complete_multipart_upload(Bucket='photos', Key='movie', UploadId=uid,
                                            MultipartUpload={'Parts': done})
check('complete reports the composite checksum', finished.get('ChecksumSHA256'), composite)
head = client.head_object(Bucket='photos', Key='movie', ChecksumMode='ENABLED')
check('head reports the composite checksum', head.get('ChecksumSHA256'), composite)
check('head reports the metadata', head.get('Metadata'), {'sha256': digest})
check('the object is the parts joined',
      hashlib.sha256(client.get_object(Bucket='photos', Key='movie')['Body'].read()).hexdigest(),
      digest)
refusal('a completed upload is gone',
        lambda: client.upload_part(Bucket='photos', Key='movie', UploadId=uid, PartNumber=5,
                                   Body=b'x', ChecksumAlgorithm='SHA256'), 'NoSuchUpload')

# Refused parts, and an abort.
up = client.create_multipart_upload(Bucket='photos', Key='other', ChecksumAlgorithm='SHA256')
uid = up['UploadId']
refusal('a part without its checksum',
        lambda: client.upload_part(Bucket='photos', Key='other', UploadId=uid, PartNumber=1,
                                   Body=b'x'), 'InvalidRequest')
refusal('a part over the limit',
        lambda: client.upload_part(Bucket='photos', Key='other', UploadId=uid, PartNumber=1,
                                   Body=b'x' * (max_put + 1), ChecksumAlgorithm='SHA256'),
        'EntityTooLarge')
refusal('part number 10001',
        lambda: client.upload_part(Bucket='photos', Key='other', UploadId=uid, PartNumber=10001,
                                   Body=b'x', ChecksumAlgorithm='SHA256'), 'InvalidArgument')
refusal('a part of another key',
        lambda: client.upload_part(Bucket='photos', Key='movie', UploadId=uid, PartNumber=1,
                                   Body=b'x', ChecksumAlgorithm='SHA256'), 'NoSuchUpload')
client.upload_part(Bucket='photos', Key='other', UploadId=uid, PartNumber=1, Body=b'x',
                   ChecksumAlgorithm='SHA256')
client.abort_multipart_upload(Bucket='photos', Key='other', UploadId=uid)
refusal('an aborted upload is gone',
        lambda: client.complete_multipart_upload(
            Bucket='photos', Key='other', UploadId=uid,
            MultipartUpload={'Parts': [{'PartNumber': 1, 'ETag': '"0"'}]}), 'NoSuchUpload')
refusal('an aborted upload holds no object',
        lambda: client.head_object(Bucket='photos', Key='other'), '404')
refusal('an aborted upload has no parts',
        lambda: client.list_parts(Bucket='photos', Key='other', UploadId=uid), 'NoSuchUpload')
refusal('an aborted upload cannot be aborted again',
        lambda: client.abort_multipart_upload(Bucket='photos', Key='other', UploadId=uid),
        'NoSuchUpload')

# The open uploads under a prefix, by key and then by age, over several pages.
keys = ['lm/b c+d', 'lm/a', 'outside', 'lm/a', 'lm/é']
ids = [client.create_multipart_upload(Bucket='photos', Key=k)['UploadId'] for k in keys]
want = [('lm/a', ids[1]), ('lm/a', ids[3]), ('lm/b c+d', ids[0]), ('lm/é', ids[4])]
pages = list(client.get_paginator('list_multipart_uploads').paginate(Bucket='photos',
                                                                     Prefix='lm/'))
check('uploads under a prefix', [(u['Key'], u['UploadId']) for p in pages for u in p['Uploads']],
      want)
check('uploads: pages', len(pages), 2)
check('uploads: initiated', all('Initiated' in u for p in pages for u in p['Uploads']), True)
page = client.list_multipart_uploads(Bucket='photos', Prefix='lm/', KeyMarker='lm/a',
                                     UploadIdMarker=ids[1])
check('uploads after both markers', [u['UploadId'] for u in page['Uploads']], [ids[3], ids[0]])
check('uploads: next markers', (page['NextKeyMarker'], page['NextUploadIdMarker']),
      ('lm/b c+d', ids[0]))
page = client.list_multipart_uploads(Bucket='photos', Prefix='lm/', KeyMarker='lm/b c+d',
                                     EncodingType='url')
check('uploads, url-encoded', [urllib.parse.unquote_plus(u['Key']) for u in page['Uploads']],
      ['lm/é'])
check('uploads, url-encoded: the key as sent', page['Uploads'][0]['Key'], 'lm/%C3%A9')
check('uploads, url-encoded: the marker', page['KeyMarker'], 'lm/b+c%2Bd')
for k, i in zip(keys, ids):
    client.abort_multipart_upload(Bucket='photos', Key=k, UploadId=i)
check('no upload left', client.list_multipart_uploads(Bucket='photos').get('Uploads', []), [])

for line in failures:
    print(line)
sys.exit(1 if failures else 0)
