"""The examples run as written, each against a real peer where one is at hand.

Only what points at the world (hosts, ports, files, the certificate store) is pointed at the peer;
every other line is the example's own.
"""

import re
import socket
import subprocess
import sys
import threading
import unittest

import traps
from ovrun import (PROJECT, STDOUT_MODULE, TIMEOUT, UNDER_WINE, OvrunTestCase, free_port,
                   wait_until)
from registry import DirectoryRegistry

EXAMPLES = PROJECT / "examples"
COMPLETE_CLOUDOUT = EXAMPLES / "complete/cloudout.conf"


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
    def setUp(self):
        super().setUp()
        # Relative paths in the examples start at the project's root.
        (self.directory / "examples").symlink_to(EXAMPLES)

    def test_the_complete_trapdec_example_takes_only_what_its_users_signed(self):
        port = free_port(socket.SOCK_DGRAM)
        run = self.start(with_directives((EXAMPLES / "complete/trapdec.conf").read_text(),
                                         {"Listen": f"127.0.0.1:{port}"}))
        # A trap of each version, as the example's page has the reader send them: only alice's
        # SNMPv3 trap is signed.
        subprocess.run([sys.executable, PROJECT / "tests/system/traps.py", str(port)],
                       capture_output=True, check=True, timeout=TIMEOUT)
        monitor = traps.User("monitor", "another long pass phrase", auth_proto="md5")
        sys_name = "1.3.6.1.2.1.1.5.0"
        traps.send(port, traps.V3Encoder(monitor).encode(
            [(sys_name, traps.rfc1902.OctetString("from monitor"))]))
        # Datagrams are taken in order, so once the last one's record is there, all are; SNMPv1
        # and SNMPv2c records would have a community.
        run.wait_for_records(2)
        self.assertEqual([("SNMP.CommunityString" in record, record["SNMPv2-MIB::sysName.0"])
                          for record in run.records],
                         [(False, "switch-7"), (False, "from monitor")])
        self.assertEqual(run.logged("ERROR"), 0, run.log_tail())

    @unittest.skipIf(UNDER_WINE, "it would share Wine's registry with the other tests")
    def test_the_hivewatch_example_reports_a_change_as_its_comment_shows(self):
        registry = DirectoryRegistry(self.directory)
        registry.set("HKLM\\Software\\Example", "Version", b"1\n")
        run = self.start((EXAMPLES / "hivewatch.conf").read_text(), registry.env)
        run.wait_for_log("Registry scan finished")
        registry.set("HKLM\\Software\\Example", "Version", b"2\n")
        [record] = run.wait_for_records(1)
        self.assertEqual((record["EventType"], record["RegistryValueName"]),
                         ("CHANGE", "HKLM\\Software\\Example\\Version"))

    @unittest.skipIf(UNDER_WINE, "it would share Wine's registry with the other tests")
    def test_the_complete_hivewatch_example_scans(self):
        registry = DirectoryRegistry(self.directory)
        registry.set("HKLM\\Software\\Example", "Version", b"1\n")
        registry.set("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Agent", b"a\n")
        run = self.start((EXAMPLES / "complete/hivewatch.conf").read_text(), registry.env)
        run.wait_for_log("Registry scan finished")
        self.assertEqual(run.logged("ERROR") + run.logged("WARNING"), 0, run.log_tail())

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
