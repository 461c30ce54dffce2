"""Signature Version 4 as botocore computes it, for checking the engine's
signatures against an independent implementation."""

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


def authorization(method, url, headers, access_key, secret_key, token, region, amz_date):
    """The Authorization value botocore gives a request whose signed headers
    are exactly `headers` (a dict; must hold x-amz-date and
    x-amz-content-sha256, and host when the URL's host is not to be used)."""
    request = AWSRequest(method=method, url=url, headers=dict(headers))
    request.context['timestamp'] = amz_date
    creds = Credentials(access_key, secret_key, token or None)
    auth = S3SigV4Auth(creds, 's3', region)
    if token and 'X-Amz-Security-Token' not in request.headers:
        request.headers['X-Amz-Security-Token'] = token
    canonical = auth.canonical_request(request)
    signature = auth.signature(auth.string_to_sign(request, canonical), request)
    auth._inject_signature_to_request(request, signature)
    return request.headers['Authorization']
