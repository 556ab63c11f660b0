#!/usr/bin/python3
"""End-to-end test of the newsroom playlist builder: a Pennork client of the
real scheduler schedules newsroom messages (schedule-xml) for the
`shapewright` handler; the show definition, the show and its stories are
read back with `get`. After a restart the device's next message restores
its stored context."""

import re
import signal
import time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import quoteattr, escape

import e2e_support as support
from e2e_support import *  # noqa: F401,F403
from pennork_client import CAPABILITIES, Client, encode


def message(cmd, device, **fields):
    body = "".join('<entry name=%s>%s</entry>' % (quoteattr(k), escape(v)) for k, v in fields.items())
    return '<shapewright cmd=%s device_name=%s>%s</shapewright>' % (quoteattr(cmd), quoteattr(device), body)


class NewsroomTest(Case):
    def setUp(self):
        super().setUp()
        self.write_doc(document(self.port))
        self.serial = 100

    def run_scheduler(self):
        # Persisting on: the document is written back when the program ends.
        scheduler = self.start(["-a", self.data, "-l", "95", self.doc])
        control = opened_port(scheduler, "twiglet")
        scheduler.running()
        client = Client(self, control)
        self.assertEqual(client.reply("1 protocol pennork noevents"), ["1"] + CAPABILITIES)
        return scheduler, client

    def call(self, client, line):
        self.serial += 1
        return client.reply("%d %s" % (self.serial, line))

    def send_all(self, scheduler, client, messages):
        done = len(re.findall(r"Processed task\.", scheduler.stderr()))
        for m in messages:
            reply = self.call(client, "schedule-xml " + encode(m))
            self.assertEqual(reply[1:], ["ok"], reply)
        deadline = time.monotonic() + WAIT
        while len(re.findall(r"Processed task\.", scheduler.stderr())) < done + len(messages):
            if time.monotonic() > deadline:
                self.fail("not every message was handled:\n" + scheduler.stderr())
            time.sleep(0.05)
        self.assertNotIn("Failed to execute task", scheduler.stderr())

    def get(self, client, path):
        reply = self.call(client, "get %s" % path)
        self.assertEqual(reply[1], "ok", reply)
        return ET.fromstring(reply[2])

    def stories(self, client, path):
        return [(g.get("story_id"), g.get("description")) for g in self.get(client, path)]

    def test_a_load_builds_show_playlist_and_stories_and_a_restart_restores_the_device(self):
        scheduler, client = self.run_scheduler()
        self.send_all(scheduler, client, [
            message("connect", "CG1", cg_root="/cg", build_playlist="true", protect_playlist="true",
                    use_old_show_structure="true", use_page_number_prefix="true"),
            message("msg_device_add", "CG1", device_type="cg"),
            message("msg_device_config_add", "CG1", playlist_id="1", drive="P", directory="NEWS"),
            message("msg_playlist_add", "CG1", playlist_id="1", playlist_name="Evening & late"),
            message("msg_start_load_playlst", "CG1", playlist_id="1"),
            message("msg_story_add", "CG1", playlist_id="1", story_id="S1", prev_story_id="0",
                    story_name="Weather", field_text="<f id=page-number>A5</f>"),
            message("msg_story_add", "CG1", playlist_id="1", story_id="S2", prev_story_id="S1",
                    story_name="Sport"),
            message("msg_story_add", "CG1", playlist_id="1", story_id="S3", prev_story_id="S2",
                    story_name="News"),
        ])
        definition = self.get(client, "/cg/P/NEWS.show")
        show = definition.text
        self.assertRegex(show, r"^/storage/shows/[0-9a-f-]+$")
        entry = self.get(client, show)
        self.assertEqual([c.get("name") for c in entry], ["elements", "element_path"])
        self.assertEqual(entry.find("entry[@name='element_path']").text, show + "/elements")
        group = self.get(client, show + "/elements/1")
        self.assertEqual((group.tag, group.get("playlist_id"), group.get("description"), group.get("groupstatus")),
                         ("group", "1", "Evening & late", "1"))
        self.assertEqual(self.stories(client, show + "/elements/1"),
                         [("S1", "A5 - Weather"), ("S2", " - Sport"), ("S3", " - News")])
        stored = self.get(client, "/scheduler/shapewright/device_contexts/CG1")
        self.assertEqual(stored.find("entry[@name='device_type']").text, "CG")
        client.close()
        scheduler.signal(signal.SIGINT)
        self.assertEqual(scheduler.wait(), 0)

        # No connect after the restart: the device's settings come back from
        # the handler entry with its first message.
        scheduler, client = self.run_scheduler()
        self.send_all(scheduler, client, [
            message("msg_device_config_add", "CG1", playlist_id="2", drive="P", directory="NEWS"),
            message("msg_playlist_add", "CG1", playlist_id="2", playlist_name="Night"),
            message("msg_start_load_playlst", "CG1", playlist_id="2"),
            message("msg_story_add", "CG1", playlist_id="2", story_id="T1", prev_story_id="0",
                    story_name="Headlines", field_text="<f id=page-number>B1</f>"),
        ])
        self.assertIn("shapewright: restored device context for device: 'CG1'.", scheduler.stderr())
        self.assertEqual(self.get(client, "/cg/P/NEWS.show").text, show)
        self.assertEqual([g.get("name") for g in self.get(client, show + "/elements")], ["2", "1"])
        self.assertEqual(self.stories(client, show + "/elements/2"), [("T1", "B1 - Headlines")])
        self.assertEqual(self.stories(client, show + "/elements/1"),
                         [("S1", "A5 - Weather"), ("S2", " - Sport"), ("S3", " - News")])
        client.close()
        scheduler.signal(signal.SIGINT)
        self.assertEqual(scheduler.wait(), 0)
        self.assertNotIn("Sanitizer", scheduler.stderr())


if __name__ == "__main__":
    support.main()
