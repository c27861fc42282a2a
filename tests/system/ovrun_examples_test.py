"""The examples run as written, each against a real peer where one is at hand.

Only what points at the world (hosts, ports, files, the certificate store) is pointed at the peer;
every other line is the example's own.
"""

import re
import subprocess
import threading
import unittest

from ovrun import PROJECT, STDOUT_MODULE, TIMEOUT, OvrunTestCase, free_port, wait_until

COMPLETE_CLOUDOUT = PROJECT / "examples/complete/cloudout.conf"


def with_directives(text, replacements):
    """`text` with each directive named in `replacements` set to that value, or left out where it
    is None. Of a directive that repeats, only the first line stays."""
    lines, seen = [], set()
    for line in text.splitlines():
        words = line.split(None, 1)
        keyword = words[0] if words else None
        if keyword not in replacements:
            lines.append(line)
        elif replacements[keyword] is not None and keyword not in seen:
            lines.append(f"    {keyword}  {replacements[keyword]}")
        seen.add(keyword)
    return "\n".join(lines) + "\n"


class TlsServer:
    """`openssl s_server` on a free port, with a certificate for localhost from its own CA, that
    wants one from the client too. Its output is gathered in `said`."""

    def __init__(self, directory, client_passphrase):
        self.directory = directory
        self.openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                     "-nodes", "-days", "2", "-subj", "/CN=example-ca", "-keyout", "ca.key",
                     "-out", "ca.pem")
        self.issue("server", "-nodes", extensions="subjectAltName=DNS:localhost")
        self.issue("client", "-passout", f"pass:{client_passphrase}")
        self.port = free_port()
        self.said = ""
        self.process = subprocess.Popen(
            ["openssl", "s_server", "-accept", f"127.0.0.1:{self.port}", "-cert", "server.pem",
             "-key", "server.key", "-CAfile", "ca.pem", "-Verify", "1", "-www"],
            cwd=directory, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, text=True)
        self.gatherer = threading.Thread(target=self.gather, daemon=True)
        self.gatherer.start()
        wait_until(lambda: "ACCEPT" in self.said or self.process.poll() is not None,
                   lambda: self.said)

    def openssl(self, *args):
        subprocess.run(["openssl", *args], cwd=self.directory, check=True, capture_output=True,
                       timeout=TIMEOUT)

    def issue(self, name, *key_options, extensions=""):
        self.openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", *key_options,
                     "-subj", f"/CN=example-{name}", "-keyout", f"{name}.key", "-out",
                     f"{name}.csr")
        (self.directory / f"{name}.ext").write_text(extensions + "\n")
        self.openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                     "-CAcreateserial", "-days", "2", "-extfile", f"{name}.ext", "-out",
                     f"{name}.pem")

    def gather(self):
        for line in self.process.stdout:
            self.said += line

    def stop(self):
        self.process.kill()
        self.process.wait(TIMEOUT)
        self.gatherer.join(TIMEOUT)
        self.process.stdout.close()


class ExampleTest(OvrunTestCase):
    def test_the_complete_cloudout_example_makes_tls_connections_with_its_own_certificate(self):
        example = COMPLETE_CLOUDOUT.read_text()
        # The passphrase as the example means it: the text inside the quotes.
        passphrase = re.search(r'^\s*HTTPSKeyPass\s+"([^"]*)"\s*$', example, re.MULTILINE).group(1)
        server = TlsServer(self.directory, passphrase)
        self.addCleanup(server.stop)
        url = f"https://127.0.0.1:{server.port}/api/logs?api-version=2016-04-01"
        config = with_directives(example, {
            "Url": url, "Proxy": None, "LocalPort": None, "SNI": "localhost",
            "HTTPSCAFile": "ca.pem", "HTTPSCADir": None, "HTTPSCRLFile": None,
            "HTTPSCRLdir": None, "HTTPSCAThumbprint": None, "HTTPSCertThumbprint": None,
            "HTTPSCertFile": "client.pem", "HTTPSCertKeyFile": "client.key"})
        # Once a record is on standard output, the example's statements have run for it.
        run = self.start(config + STDOUT_MODULE)
        run.send(b"over TLS\n")
        run.wait_for_records(1)
        # The server has taken the module's certificate once it has verified it.
        run.wait_for(lambda: "CN = example-client" in server.said or run.logged("ERROR"))
        self.assertEqual(run.logged("ERROR"), 0, run.log_tail())
        self.assertIn("CN = example-client\nverify return:1", server.said)


if __name__ == "__main__":
    unittest.main()
