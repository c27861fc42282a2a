"""The endpoint is the judge of the other tests, so it must be able to say no."""

import base64
import email.utils
import hmac
import http.client
import time
import unittest

from collector import SHARED_KEY, WORKSPACE_ID, Collector


def post(collector, body=b'[{"a":1}]', table="T", key=SHARED_KEY, age=0, signed_length=None):
    date = email.utils.formatdate(time.time() - age, usegmt=True)
    signed = f"POST\n{signed_length or len(body)}\napplication/json\nx-ms-date:{date}\n/api/logs"
    mac = base64.b64encode(hmac.digest(base64.b64decode(key), signed.encode(), "sha256")).decode()
    connection = http.client.HTTPConnection(collector.host, collector.port)
    try:
        connection.request("POST", "/api/logs?api-version=2016-04-01", body, {
            "Content-Type": "application/json", "Log-Type": table, "x-ms-date": date,
            "Authorization": f"SharedKey {WORKSPACE_ID}:{mac}"})
        return connection.getresponse().status
    finally:
        connection.close()


class CollectorTest(unittest.TestCase):
    def test_only_a_sound_request_is_accepted(self):
        with Collector() as collector:
            for status, request in [
                (403, {"key": "b3RoZXI="}),
                (403, {"age": 16 * 60}),
                (403, {"signed_length": 8}),
                (400, {"table": "1st"}),
                (400, {"body": b'[{"a":1} //}]'}),
                (400, {"body": b'[{"a":/*x*/"b"}]'}),
                (413, {"body": b"[" + b" " * 30_000_000 + b"]"}),
                (400, {"body": b'[{"a":"\xc0\x80"}]'}),
                (400, {"body": b'[{"a":\f1}]'}),
                (400, {"body": b'[{"a":NaN}]'}),
                (400, {"body": b"[1]"}),
                (400, {"body": b'[{"a":' + b"[" * 63 + b"]" * 63 + b"}]"}),
                (200, {"body": b'[{"a":"//  /* } */"},\n{}]'}),
            ]:
                with self.subTest(request):
                    self.assertEqual(post(collector, **request), status)
        self.assertEqual(collector.records, [{"a": "//  /* } */"}, {}])


if __name__ == "__main__":
    unittest.main()
