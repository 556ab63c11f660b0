#!/usr/bin/python3
"""End-to-end test of the newsroom playlist builder: a Pennork client of the
real scheduler schedules newsroom messages (schedule-xml) for the
`shapewright` handler; the show definition, the show and its stories are
read back with `get`. After a restart the device's next message restores
its stored context. The whole road runs on examples/newsroom.xml: devices
of both layouts and a VIDEO device, events of each kind, their updates,
a reservation whose show logic writes its variables, commands, deletes,
and a restart that keeps the reservation."""

import os
import re
import signal
import time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import quoteattr, escape

import e2e_support as support
from e2e_support import *  # noqa: F401,F403
from pennork_client import CAPABILITIES, Client, encode


def message(cmd, device, data=None, children="", **fields):
    body = "".join('<entry name=%s>%s</entry>' % (quoteattr(k), escape(v)) for k, v in fields.items())
    if data is not None:
        body += '<entry name="data">%s</entry>' % "".join('<entry name="v">%s</entry>' % escape(v) for v in data)
    return '<shapewright cmd=%s device_name=%s>%s%s</shapewright>' % (
        quoteattr(cmd), quoteattr(device), body, children)


EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "newsroom.xml")

# What the road adds to the example: a CGH template library and the custom
# elements of show NEWS.
ROAD_ENTRIES = (
    '<cghlib><entry name="t1" externalid="T1" description="Two lines"><group name="top">'
    '<element name="line" description="L"><entry name="template">Lower3</entry><entry name="data">'
    '<entry name="a"><entry name="a" type="text">@@@a@@@</entry></entry></entry></element>'
    '<entry name="clip" placeholder="true" type="video" clip_name="Intro"/>'
    '</group></entry></cghlib>'
    '<storage><entry name="custom"><entry name="NEWS"><entry name="clock"/></entry></entry></storage>'
)


class NewsroomTest(Case):
    def setUp(self):
        super().setUp()
        self.write_doc(document(self.port))
        self.serial = 100

    def run_scheduler(self):
        # Persisting on: the document is written back when the program ends.
        scheduler = self.start(["-a", self.data, "-l", "95", self.doc])
        self.scheduler = scheduler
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

    def text(self, client, path):
        return self.get(client, path).text or ""

    def wait_for_state(self, client, count):
        """What the example's logic wrote below /state/newsroom, once it
        holds `count` entries."""
        deadline = time.monotonic() + WAIT
        while True:
            reply = self.call(client, "get /state/newsroom")
            seen = {}
            if reply[1] == "ok":
                seen = {c.get("name", c.tag): c.text or "" for c in ET.fromstring(reply[2])}
            if len(seen) >= count or time.monotonic() > deadline:
                return seen
            time.sleep(0.05)

    def child(self, element, name):
        """The child of that entry name (the tag when it has no name attribute)."""
        for c in element:
            if c.get("name", c.tag) == name:
                return c
        self.fail("no child %s in %s" % (name, ET.tostring(element)))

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


    def test_the_whole_road_on_the_example_document(self):
        with open(EXAMPLE, encoding="utf-8") as f:
            text = f.read()
        text = text.replace(">8596<", ">%d<" % self.port)
        text = text.replace("<scheduler>", "<scheduler>" + EPHEMERAL_LISTENERS, 1)
        text = text.replace("</logic>", "</logic>" + ROAD_ENTRIES, 1)
        self.write_doc(text)
        scheduler, client = self.run_scheduler()
        cg1 = dict(playlist_id="1")
        cg2 = dict(playlist_id="2")
        v1 = dict(playlist_id="3")
        self.send_all(scheduler, client, [
            # The old layout, with decoded time information, the client-product
            # template Q and custom elements.
            # connect first: the device add then stores its settings.
            message("connect", "CG1", cg_root="/cg", build_playlist="true", use_old_show_structure="true",
                    time_info_seperator="|", extract_time_info="true", use_inews_timeinfo="true",
                    timecode_mask="mm:ss", quenbydata_template_id="Q", custom_template_id="CUSTOM",
                    custom_base_path="/storage/custom/"),
            message("msg_device_add", "CG1", device_type="cg"),
            message("msg_device_config_add", "CG1", drive="P", directory="NEWS", **cg1),
            # The new layout with a CGH template library.
            message("connect", "CG2", cg_root="/cg", build_playlist="true", use_old_show_structure="false",
                    cgh_path="/cghlib"),
            message("msg_device_add", "CG2", device_type="cg"),
            message("msg_device_config_add", "CG2", drive="P", directory="NEWS", **cg2),
            # A clip player.
            message("connect", "V1", cg_root="/cg", build_playlist="true", use_old_show_structure="false"),
            message("msg_device_add", "V1", device_type="video"),
            message("msg_device_config_add", "V1", drive="P", directory="NEWS", **v1),
        ])
        messages = []
        for device, ids in (("CG1", cg1), ("CG2", cg2), ("V1", v1)):
            messages += [
                message("msg_playlist_add", device, playlist_name="Evening " + device, **ids),
                message("msg_start_load_playlst", device, **ids),
                message("msg_story_add", device, story_id="S1", prev_story_id="0", story_name="Weather", **ids),
                message("msg_story_add", device, story_id="S2", prev_story_id="S1", story_name="Sport", **ids),
            ]
        messages += [
            message("msg_event_add", "CG1", ["Headline|0:15-0:30", "Sub & more"], story_id="S1", event_id="E1",
                    prev_event_id="0", callup_code="C1", template_id="T1", **cg1),
            message("msg_event_add", "CG1", ["X", "ZARNID=9", "ContinueCount=3"], story_id="S1", event_id="E2",
                    prev_event_id="E1", callup_code="C2", template_id="Q", **cg1),
            message("msg_event_add", "CG1", ["Score"], story_id="S2", event_id="E3", prev_event_id="0",
                    callup_code="C3", template_id="T2", **cg1),
            message("msg_event_add", "CG2", ["Lower line", "intro clip"], story_id="S1", event_id="G1",
                    prev_event_id="0", callup_code="G1", template_id="T1", **cg2),
            message("msg_event_add", "V1", ["CLIP1", "2"], story_id="S1", event_id="V1", prev_event_id="0", **v1),
        ]
        for device, ids in (("CG1", cg1), ("CG2", cg2), ("V1", v1)):
            messages.append(message("msg_end_load_playlst", device, **ids))
        messages += [
            message("msg_event_update", "CG1", ["Headline|0:20-0:30", "Sub 2"], story_id="S1", event_id="E1",
                    callup_code="C1", template_id="T1", **cg1),
            message("msg_event_update", "V1", ["A&B", "4"], story_id="S1", event_id="V1", **v1),
            message("msg_event_channel", "CG1", story_id="S1", event_id="E2", channel="B", **cg1),
        ]
        self.send_all(scheduler, client, messages)

        show = self.text(client, "/cg/P/NEWS.show")
        playlist = show + "/elements/1"
        self.assertEqual([g.get("story_id") for g in self.get(client, playlist)], ["S1", "S2"])
        s1 = self.get(client, playlist + "/S1")
        self.assertEqual([e.get("event_id") for e in s1], ["E1", "E2"])
        graphics = self.child(s1, "C1")
        self.assertEqual((graphics.tag, graphics.get("description"), graphics.get("time"),
                          graphics.get("timecode"), graphics.get("take_duration"), graphics.get("ext_template")),
                         ("element", "Headline/Sub 2", "0:20-0:30", "00:00:20:00", "10", "T1"))
        self.assertEqual([i.text for i in self.child(graphics, "data_sequence")], ["Headline", "Sub 2"])
        self.assertEqual(self.child(graphics, "template").text, "T1")
        product = self.child(s1, "C2")
        self.assertEqual((product.tag, product.text, product.get("continue_count"), product.get("channel_preferred")),
                         ("ref", "/external/quenbydb/elements/9", "3", "B"))
        cgh = self.get(client, "/storage/playlists/2/elements/S1/G1")
        self.assertEqual((cgh.get("description"), cgh.get("group_name")), ("Two lines", "CG2"))
        line = self.child(cgh, "line")
        self.assertEqual(line.get("description"), "L-Lower line")
        self.assertEqual(self.child(self.child(line, "templates"), "ref").text, show + "/elements/Lower3")
        self.assertEqual(self.child(cgh, "ref").text, "/external/mvcp/clips/intro clip")
        clip = self.get(client, "/storage/playlists/3/elements/S1/ref")
        # Updated in place: the name as it came.
        self.assertEqual((clip.text, clip.get("description"), clip.get("ext_clip_name"), clip.get("channel_preferred"),
                          clip.get("group_name")), ("/external/mvcp/clips/A&B", "A&B", "A&B", "4", "V1"))
        stored = self.get(client, "/scheduler/shapewright/playlist_contexts/CG1_1")
        self.assertEqual(self.child(stored, "loading_playlist").text, "false")

        # The reservation runs the show logic; the commands run the element logic.
        custom = '<entry cmd="custom_elements" device_name="CG1"><entry name="data"><entry name="v">clock</entry>' \
                 '</entry></entry>'
        event = dict(story_id="S1", event_id="E1", event_name="C1", **cg1)
        self.send_all(scheduler, client, [
            message("reserve_accept", "CG1", children=custom, **cg1),
            message("command_cue", "CG1", template_id="T1", **event),
            message("command_play", "CG1", ["clock"], template_id="CUSTOM", **event),
            message("command_play", "CG1", ["clock"], template_id="CUSTOM", **event),
        ])
        # The logic runs after its message was handled.
        self.assertEqual(self.wait_for_state(client, 6), {
            "show_path": show + "/elements",
            "custom_show_path": "/storage/custom/NEWS",
            "last_init": "/storage/custom/NEWS/clock",
            "last_read": playlist + "/S1/C1",
            "last_take": "/storage/custom/NEWS/clock",
            "last_continue": "/storage/custom/NEWS/clock",
        })

        # Deletes.
        self.send_all(scheduler, client, [
            message("msg_event_delete", "CG1", story_id="S1", event_id="E2", **cg1),
            message("msg_story_delete", "CG1", story_id="S2", **cg1),
            message("msg_playlist_delete", "CG2", **cg2),
        ])
        self.assertEqual([g.get("story_id") for g in self.get(client, playlist)], ["S1"])
        self.assertEqual([e.get("event_id") for e in self.get(client, playlist + "/S1")], ["E1"])
        self.assertEqual([p.get("name") for p in self.get(client, "/storage/playlists")], ["3"])
        self.assertEqual([r.get("name") for r in self.get(client, "/directory/playlists/dm")], ["3"])
        client.close()
        scheduler.signal(signal.SIGINT)
        self.assertEqual(scheduler.wait(), 0)

        # After a restart the playlist is still reserved: the end of a load
        # sets its show up again.
        scheduler, client = self.run_scheduler()
        stored = self.get(client, "/scheduler/shapewright/playlist_contexts/CG1_1")
        self.assertEqual(self.child(stored, "reserved").text, "true")
        self.assertEqual(self.call(client, "delete /state/newsroom")[1:], ["ok"])
        self.send_all(scheduler, client, [message("msg_end_load_playlst", "CG1", **cg1)])
        self.assertIn("shapewright: restored playlist context for device: 'CG1' and playlist id: '1'.",
                      scheduler.stderr())
        self.assertEqual(self.wait_for_state(client, 2)["show_path"], show + "/elements")
        client.close()
        scheduler.signal(signal.SIGINT)
        self.assertEqual(scheduler.wait(), 0)
        self.assertNotIn("Sanitizer", scheduler.stderr())


if __name__ == "__main__":
    support.main()
