"""Reads a JSON list of signing cases on standard input and prints, as a JSON
list, the Authorization value botocore computes for each."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from botocore_signer import authorization  # noqa: E402

out = []
for case in json.load(sys.stdin):
    out.append(authorization(case['method'], case['url'], case['headers'], case['access_key'],
                             case['secret_key'], case.get('token'), case['region'],
                             case['amz_date']))
json.dump(out, sys.stdout)
