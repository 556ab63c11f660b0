#!/usr/bin/python3
"""End-to-end tests of the execution-control handlers in the real scheduler:
the initial logic's effects show in the document written back."""

import re
import signal

import e2e_support as support
from e2e_support import *  # noqa: F401,F403


def init_document(port, init):
    """The standard test document with `init` as the initial logic."""
    text = document(port)
    return text.replace('<entry name="init"/>', '<entry name="init">%s</entry>' % init, 1)


def value_of(written, name):
    """The text of /state/NAME in the written document, or None."""
    m = re.search(r'<entry name="%s">([^<]*)</entry>|<%s>([^<]*)</%s>' % (name, name, name), written)
    return None if m is None else (m.group(1) or m.group(2))


class CleanupAndLooseRunTest(Case):
    def test_then_work_and_a_detached_child_leave_their_values(self):
        init = (
            '<on_cleanup>'
            '<entry name="exec"><set><path>/state/exec_ran</path><value>yes</value></set></entry>'
            '<entry name="then"><set><path>/state/cleaned_up</path><value>after exec</value></set></entry>'
            '</on_cleanup>'
            '<looserun><set><path>/state/loose</path><value>detached</value></set></looserun>'
            '<spawnrun><entry name="execution_group">none</entry>'
            '<set><path>/state/spawned</path><value>once</value></set></spawnrun>'
        )
        self.write_doc(init_document(self.port, init))
        p = self.start(["-a", self.data, self.doc])
        p.running()
        p.wait_for(r"Crashtrail server is listening", source=p.stdout)
        p.signal(signal.SIGINT)
        self.assertEqual(p.wait(), 0)
        self.assertNotRegex(p.stderr(), r"Couldn't load plugin|No plugin of type")
        written = read_bytes(self.doc).decode()
        self.assertEqual(value_of(written, "exec_ran"), "yes", written)
        self.assertEqual(value_of(written, "cleaned_up"), "after exec", written)
        self.assertEqual(value_of(written, "loose"), "detached", written)
        self.assertEqual(value_of(written, "spawned"), "once", written)


if __name__ == "__main__":
    support.main()
