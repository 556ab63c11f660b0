#!/usr/bin/python3
"""The free-port helper of e2e_support (and so of tests/peers): the range
file read, ports outside the ephemeral range, never twice in a process,
bindable by the servers they are meant for."""

import os
import socket
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import e2e_support as support  # noqa: E402


def listener(kind, address, port):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    s = socket.socket(family, kind)
    if family == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    s.bind((address, port))
    if kind == socket.SOCK_STREAM:
        s.listen(1)
    return s


class FreePortTest(unittest.TestCase):
    def test_reads_the_range_file(self):
        for text, expected in [("32768\t60999\n", (32768, 60999)), ("1024 65535", (1024, 65535)),
                               ("", None), ("32768", None), ("60999 32768", None), ("0 60999", None),
                               ("32768 70000", None), ("32768 60999 7", None), ("low high", None)]:
            with self.subTest(text=text):
                self.assertEqual(support.parse_port_range(text), expected)
        with tempfile.TemporaryDirectory() as tmp:
            good, broken = os.path.join(tmp, "range"), os.path.join(tmp, "broken")
            with open(good, "w") as f:
                f.write("40000\t50000\n")
            with open(broken, "w") as f:
                f.write("nonsense\n")
            self.assertEqual(support.ephemeral_range(good), (40000, 50000))
            self.assertEqual(support.ephemeral_range(broken), support.DEFAULT_EPHEMERAL_RANGE)
            self.assertEqual(support.ephemeral_range(os.path.join(tmp, "missing")),
                             support.DEFAULT_EPHEMERAL_RANGE)

    def test_draws_below_the_ephemeral_range_else_above_it(self):
        for ephemeral, expected in [((32768, 60999), (20000, 32767)), ((49152, 65535), (20000, 49151)),
                                    ((10000, 60999), (61000, 65535)), ((20500, 64800), (1024, 20499)),
                                    ((1500, 64800), (64801, 65535)), ((1500, 65535), (1024, 1499))]:
            with self.subTest(ephemeral=ephemeral):
                self.assertEqual(support.candidate_ports(ephemeral), expected)
        with self.assertRaises(RuntimeError):
            support.candidate_ports((1, 65535))

    def test_a_port_bound_on_any_address_servers_use_is_not_free(self):
        for what, kind, address, tcp, tcp_and_udp in [
                ("TCP on 127.0.0.1", socket.SOCK_STREAM, "127.0.0.1", False, False),
                ("TCP on 0.0.0.0", socket.SOCK_STREAM, "0.0.0.0", False, False),
                ("TCP on [::]", socket.SOCK_STREAM, "::", False, False),
                ("UDP on 127.0.0.1", socket.SOCK_DGRAM, "127.0.0.1", True, False)]:
            with self.subTest(what):
                port = support.free_port(udp=True)
                self.assertTrue(support.port_is_bindable(port, udp=True))
                try:
                    held = listener(kind, address, port)
                except OSError:
                    if ":" in address:
                        continue  # no IPv6 here
                    raise
                with held:
                    self.assertEqual(support.port_is_bindable(port), tcp)
                    self.assertEqual(support.port_is_bindable(port, udp=True), tcp_and_udp)

    def test_ports_lie_outside_the_ephemeral_range_are_new_and_bindable(self):
        seen = set()
        for what, udp, ephemeral in [("this system's range", False, None),
                                     ("this system's range, UDP too", True, None),
                                     ("room only above the range", False, (10000, 60999))]:
            with self.subTest(what):
                rng = ephemeral or support.ephemeral_range()
                low, high = support.candidate_ports(rng)
                for _ in range(200):
                    port = support.free_port(udp=udp, ephemeral=ephemeral)
                    self.assertFalse(rng[0] <= port <= rng[1], port)
                    self.assertTrue(low <= port <= high, port)
                    self.assertNotIn(port, seen)
                    seen.add(port)
                    listener(socket.SOCK_STREAM, "0.0.0.0", port).close()
                    if udp:
                        listener(socket.SOCK_DGRAM, "127.0.0.1", port).close()

    def test_a_port_another_program_reserved_is_passed_over(self):
        port = support.free_port()
        # Another program's open of the same lock file cannot take it.
        self.assertFalse(support.reserve_port(port))
        other = subprocess.run([sys.executable, "-c",
                                "import sys; sys.path.insert(0, %r); import e2e_support as s; "
                                "sys.exit(0 if not s.reserve_port(%d) else 1)" % (HERE, port)])
        self.assertEqual(other.returncode, 0)


if __name__ == "__main__":
    unittest.main()
