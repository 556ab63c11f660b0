#!/usr/bin/python3
"""End-to-end tests of the outbound I/O handlers in the real scheduler,
each element run by a Pennork `schedule`: a webcall to a local HTTP server
whose reply is written to the tree, a weather command to the scripted
weather service answered through the tree, an exec that starts `touch`, a
file written by the `file` handler and read back by its filter, and a log
message written to a file."""

import json
import os
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import e2e_support as support
from e2e_support import *  # noqa: F401,F403
from pennork_client import ClientCase, encode

HERE = os.path.dirname(os.path.abspath(__file__))
WEATHER_SERVICE = os.path.join(os.path.dirname(HERE), "peers", "weather_service.py")


class Hello(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = b"hello from the server"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class WeatherService:
    """The scripted weather service as a child process; its lines are
    collected by a reader thread."""

    def __init__(self):
        self.process = subprocess.Popen(["/usr/bin/python3", WEATHER_SERVICE], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, encoding="utf-8")
        self.port = int(self.process.stdout.readline().split()[1])
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def commands(self):
        with self.lock:
            return [json.loads(l[len("COMMAND "):]) for l in self.lines if l.startswith("COMMAND ")]

    def end(self):
        self.process.kill()
        self.process.wait()


class OutboundTest(ClientCase):
    first_serial = 10

    def setUp(self):
        super().setUp()
        self.http = ThreadingHTTPServer(("127.0.0.1", 0), Hello)
        threading.Thread(target=self.http.serve_forever, daemon=True).start()
        self.weather = WeatherService()
        self.files = os.path.join(self.dir, "files")
        os.mkdir(self.files)
        work = (
            "  <work>\n"
            '    <webcall name="call"><method>GET</method>'
            "<uri>http://127.0.0.1:%d/hello</uri><on_response>"
            "<set><path>/state/web/status</path><value><var>status</var></value></set>"
            "<set><path>/state/web/body</path><value><var>body</var></value></set>"
            "</on_response></webcall>\n"
            '    <weather name="forecast" response_logic="/logic/forecast_done"><city>Oslo</city></weather>\n'
            '    <exec name="touch">touch %s/touched</exec>\n'
            '    <file name="write"><name>%s/written.txt</name><value>written by the file handler</value></file>\n'
            '    <set name="readback"><path>/state/readback</path><value><file>%s/written.txt</file></value></set>\n'
            '    <log name="message" filename="%s/message.txt">a logged message</log>\n'
            "  </work>\n"
            "  <state/>\n" % (self.http.server_address[1], self.files, self.files, self.files, self.files)
        )
        text = document(self.port, work).replace(
            '<entry name="init"/>',
            '<entry name="init"/><entry name="forecast_done"><set><path>/state/forecast</path>'
            "<value><var>weather_result</var>=<var>weather_message</var></value></set></entry>").replace(
            "</scheduler>",
            '<handler type="weather" name="weather"><port>%d</port></handler></scheduler>' % self.weather.port)
        self.start_with_client(text)

    def tearDown(self):
        self.http.shutdown()
        self.weather.end()
        super().tearDown()

    def schedule(self, path):
        reply = self.call("schedule %s {0} {0} {0} {0}" % path)
        self.assertEqual(reply[1:], ["ok"], reply)

    def text_of(self, path, expected):
        """Waits until the entry's text is `expected`."""
        deadline = time.monotonic() + WAIT
        reply = None
        while time.monotonic() < deadline:
            reply = self.call("get %s" % path)
            if reply[1] == "ok" and (">%s</" % expected) in reply[2]:
                return
            time.sleep(0.05)
        self.fail("%s never %r: %r\n%s" % (path, expected, reply, self.scheduler.stderr()[-3000:]))

    def test_each_handler_reaches_outside_and_back(self):
        with self.subTest("webcall"):
            self.schedule("/work/call")
            self.text_of("/state/web/status", "200")
            self.text_of("/state/web/body", "hello from the server")

        with self.subTest("weather"):
            self.schedule("/work/forecast")
            command = self.until("a weather command", lambda: self.weather.commands())[0]
            self.assertIn("<city>Oslo</city>", command)
            self.assertIn("<status_path>/work/forecast</status_path>", command)
            # The service answers through the tree, as a `set` of the status.
            answer = ("<set><path>/work/forecast</path><attribute>status</attribute>"
                      "<value>done.</value></set>")
            self.assertEqual(self.call("schedule-xml " + encode(answer))[1], "ok")
            self.text_of("/state/forecast", "ok=weather: command finished successfuly")
            self.text_of("/scheduler/weather/status", "connected")

        with self.subTest("exec"):
            self.schedule("/work/touch")
            self.until("the touched file", lambda: os.path.exists(os.path.join(self.files, "touched")))

        with self.subTest("file"):
            self.schedule("/work/write")
            self.until("the written file", lambda: os.path.exists(os.path.join(self.files, "written.txt")))
            self.schedule("/work/readback")
            self.text_of("/state/readback", "written by the file handler")
            reply = self.call("get /scheduler/file 0")
            self.assertIn('last_error="good"', reply[2])

        with self.subTest("log"):
            self.schedule("/work/message")
            path = os.path.join(self.files, "message.txt")
            self.until("the message file", lambda: os.path.exists(path) and read_bytes(path) == b"a logged message")
            self.scheduler.wait_for(r"Message logged to file %s\." % path)


if __name__ == "__main__":
    support.main()
