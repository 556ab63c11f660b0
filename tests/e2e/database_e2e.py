#!/usr/bin/python3
"""End-to-end tests of the database plug-ins in the real scheduler: two
database namespaces, one on an SQLite file made from examples/database.sql
with sqlite3 and one on the PostgreSQL cluster of the test run
(TOLLARY_TEST_PG), references and SQL scheduled over Pennork, queue rows
written by the databases' own clients; then examples/gateway.xml with the
MOS database actors between a real NCS (tests/peers/mos/ncs.js over the
npm MOS library, its node_modules named by MOS_PEER_NODE_MODULES)."""

import json
import os
import re
import signal
import subprocess
import time

import e2e_support as support
import gateway_e2e
from e2e_support import *  # noqa: F401,F403
from pennork_client import Client

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PEERS = os.path.join(SOURCE, "tests", "peers")

# The PostgreSQL form of examples/database.sql, in the schema quenby (the
# namespace handler's default schema), its functions returning a refcursor.
PG_SCHEMA = r"""
CREATE SCHEMA quenby;
SET search_path TO quenby;
CREATE TABLE plakat_data (id INTEGER PRIMARY KEY, kind INTEGER, template TEXT, created TIMESTAMP, slug TEXT,
    flags INTEGER, stop_points INTEGER, continue_count INTEGER, duration REAL, content TEXT, subcategory TEXT);
INSERT INTO plakat_data VALUES
    (42, 1, 'weather', now(), 'Weather', 0, 2, -1, 10.0,
     '<entry><entry name="title">Cloudy</entry></entry>', 'news');
CREATE TABLE zarn_parameters (name TEXT, value TEXT);
INSERT INTO zarn_parameters VALUES ('app_server', 'pg.example'), ('payload_uri_template', '/p/{id}');
CREATE TABLE zarnmessage_typ (id INTEGER, msg_type_id INTEGER, msg TEXT, operation TEXT, data TEXT);
CREATE TABLE zarn_message_queue (msgid SERIAL PRIMARY KEY, id INTEGER, msg_type_id INTEGER, msg TEXT,
    operation TEXT, data TEXT);
CREATE SCHEMA zarn_content;
CREATE FUNCTION zarn_content.get_data(ids text) RETURNS refcursor LANGUAGE plpgsql AS $f$
DECLARE c refcursor;
BEGIN
    OPEN c FOR SELECT id, content FROM plakat_data WHERE id = ANY (string_to_array(ids, ',')::integer[]) ORDER BY id;
    RETURN c;
END $f$;
"""


def run(argv, script):
    r = subprocess.run(argv, input=script, capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError("%s failed: %s" % (argv[0], r.stderr))
    return r.stdout


class SqliteFile:
    """A database file made from examples/database.sql."""

    def __init__(self, path):
        self.path = path
        with open(os.path.join(SOURCE, "examples", "database.sql")) as f:
            self.sql(f.read())

    def sql(self, script):
        return run(["/usr/bin/sqlite3", "-batch", "-bail", "-cmd", ".timeout 20000", self.path], script)

    def tnsname(self):
        return "sqlite:" + self.path


class PostgresDatabase:
    """A fresh database on the test run's cluster."""

    def __init__(self):
        self.admin = os.environ.get("TOLLARY_TEST_PG", "")
        if not self.admin:
            raise AssertionError("TOLLARY_TEST_PG is not set: run through ctest (fixture postgresql)")
        self.name = "e2e_%d_%d" % (os.getpid(), int(time.monotonic() * 1000) % 1000000)
        run(["/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", self.admin], "CREATE DATABASE %s;" % self.name)
        self.sql(PG_SCHEMA)

    def uri(self):
        base = self.admin.split("?", 1)[0]
        return base[: base.rfind("/") + 1] + self.name

    def sql(self, script):
        return run(["/usr/bin/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", self.uri()], script)

    def drop(self):
        run(["/usr/bin/psql", "-X", "-q", self.admin], "DROP DATABASE IF EXISTS %s WITH (FORCE);" % self.name)


def namespace(name, name_space, tnsname):
    return (
        '<namespace name="%s"><name_space>%s</name_space><dll_name>db_handler.nsh</dll_name>'
        "<connect_string>tollary/@%s</connect_string><stored_procedure>ZARN_CONTENT.GET_DATA</stored_procedure>"
        "<mq_identifier>element</mq_identifier><verbose>yes</verbose></namespace>" % (name, name_space, tnsname)
    )


def queue_row(element_id, type_id, operation, data):
    return (
        "INSERT INTO zarn_message_queue (id, msg_type_id, msg, operation, data) VALUES (%d, %d, 'e2e', '%s', '%s');"
        % (element_id, type_id, operation, data.replace("'", "''"))
    )


class DatabaseNamespaceTest(Case):
    def setUp(self):
        super().setUp()
        self.pg = None

    def tearDown(self):
        super().tearDown()
        if self.pg:
            self.pg.drop()

    def get(self, c, path, pattern):
        """`get PATH` until its XML matches (the fetch and the queue work in
        the background)."""
        deadline = time.monotonic() + WAIT
        n = 100
        while True:
            n += 1
            r = c.reply("%d get %s" % (n, path))
            if r[1] == "ok" and re.search(pattern, r[2]):
                return r[2]
            if time.monotonic() > deadline:
                self.fail("get %s never matched %r: %r" % (path, pattern, r))
            time.sleep(0.1)

    def test_references_fetch_elements_the_queue_updates_them_and_sql_runs(self):
        lite = SqliteFile(os.path.join(self.dir, "elements.sqlite"))
        self.pg = PostgresDatabase()
        body = (
            '  <show><ref name="r42">/db/42</ref><ref name="r404">/db/404</ref><ref name="p42">/pgdb/42</ref>'
            '<sql name="count"><query>SELECT count(*) AS elements FROM plakat_data</query>'
            "<resultpath>/results/count</resultpath></sql>"
            "<sql name=\"rename\"><update>UPDATE plakat_data SET slug = 'Weather 2' WHERE id = 42</update>"
            "<resultpath>/results/rename</resultpath></sql></show>\n"
        )
        text = document(self.port, body).replace(
            "</scheduler>",
            namespace("sq", "/db", lite.tnsname())
            + namespace("pg", "/pgdb", self.pg.uri())
            + '<handler type="sql" name="sql"><tnsname>%s</tnsname></handler></scheduler>' % lite.tnsname(),
            1,
        )
        self.write_doc(text)
        p = self.start(["--no-persist", "-a", self.data, "-l", "80", self.doc])
        control = opened_port(p, "twiglet")
        p.running()
        c = Client(self, control)
        try:
            c.reply("1 protocol pennork noevents")
            for entry in ("sq", "pg"):
                self.get(c, "/scheduler/%s" % entry, r'status="good"')
            for n, ref in enumerate(("r42", "r404", "p42")):
                self.assertEqual(c.reply("%d schedule /show/%s {0} {0} {0} {0}" % (10 + n, ref))[:2],
                                 [str(10 + n), "ok"])
            self.get(c, "/db/42", r'payload_uri="http://127\.0\.0\.1:8580/payload/42"[^>]*>.*Rain later')
            self.get(c, "/pgdb/42", r'payload_uri="http://pg\.example/p/42"[^>]*>.*Cloudy')
            self.get(c, "/show/r404", r'status="error: Failed to load from db\."')
            self.get(c, "/show/r42", r"^<ref(?![^>]*status=)")
            # A queue row of each database changes its element.
            lite.sql(queue_row(42, 100, "UPDATE", '<entry><entry name="title">Sun</entry></entry>'))
            self.pg.sql("SET search_path TO quenby;\n"
                        + queue_row(42, 100, "UPDATE", '<entry><entry name="title">Fog</entry></entry>')
                        + "\nNOTIFY zarn_message_queue;")
            self.get(c, "/db/42", r">Sun<")
            self.get(c, "/pgdb/42", r">Fog<")
            # SQL: an update, then a query that sees it.
            self.assertEqual(c.reply("30 schedule /show/rename {0} {0} {0} {0}")[:2], ["30", "ok"])
            self.get(c, "/results/rename", r"<resultset><rows>1</rows></resultset>")
            self.assertEqual(lite.sql("SELECT slug FROM plakat_data WHERE id = 42;"), "Weather 2\n")
            self.assertEqual(c.reply("31 schedule /show/count {0} {0} {0} {0}")[:2], ["31", "ok"])
            self.get(c, "/results/count", r'<col name="elements">3</col>')
        finally:
            c.close()
        p.signal(signal.SIGTERM)
        self.assertEqual(p.wait(), 0, p.stderr())
        log = p.stderr() + self.log_text()
        self.assertIn("Starting async fetch of 1elements with ids: '[42]'", log)


class DatabaseMosTest(Case):
    def setUp(self):
        super().setUp()
        self.peers = []

    def tearDown(self):
        for peer in self.peers:
            peer.end()
        super().tearDown()

    def peer(self, argv, env=None):
        p = gateway_e2e.LinePeer(self, argv, env)
        self.peers.append(p)
        return p

    def test_the_ncs_lists_requests_and_hears_of_changes_through_the_database_actors(self):
        modules = os.environ.get("MOS_PEER_NODE_MODULES", "")
        self.assertTrue(os.path.isdir(os.path.join(modules, "@mos-connection", "connector")),
                        "MOS_PEER_NODE_MODULES names no installed MOS library: %r" % modules)
        lite = SqliteFile(os.path.join(self.dir, "mos.sqlite"))
        ncs_lower, ncs_upper = free_port(), free_port()
        text = gateway_e2e.example_document(self, ncs_lower, ncs_upper, database_actor=True)
        for old, new in (('name="enable_db" value="no"', 'name="enable_db" value="yes"'),
                         ('name="db_sid" value=""', 'name="db_sid" value="%s"' % lite.tnsname())):
            self.assertIn(old, text)
            text = text.replace(old, new, 1)
        self.write_doc(text)
        p = self.start(["--no-persist", "-a", self.data, "-l", "95", self.doc])
        p.running()
        p.wait_for(r"Gateway started\.")
        ncs = self.peer(["/usr/bin/node", os.path.join(PEERS, "mos", "ncs.js"), str(ncs_lower), str(ncs_upper),
                         str(free_port()), "127.0.0.1", str(self.mos_port), str(self.ro_port), "tollary.mos", "NCS1"],
                        {"NODE_PATH": modules})
        ncs.line('"event":"ready"')
        ncs.line('"PrimaryConnected":true')
        ncs.send(json.dumps({"id": 1, "cmd": "mosReqAll"}))
        reply = json.loads(ncs.line(r'^\{"id":1,'))
        self.assertEqual(reply.get("reply", {}).get("Status"), "ACK", reply)
        listed = json.loads(ncs.line(r'"event":"mosObjects".*"id":"44"'))
        self.assertEqual(sorted(o["id"] for o in listed["objs"]), ["42", "43", "44"], listed)
        self.assertIn({"id": "42", "slug": "Weather"}, listed["objs"])
        # A single object is refused.
        ncs.send(json.dumps({"id": 2, "cmd": "mosReqObj", "obj": "42"}))
        ncs.line(r'"event":"rawMessage".*NACK.*mosReqObj method not implemented')
        self.assertIn("error", json.loads(ncs.line(r'^\{"id":2,')))
        # A change in the 300s of the queue reaches the NCS as a mosObj.
        # The notifier hears what comes after its subscription.
        deadline = time.monotonic() + WAIT
        while "_MOSNOTIFIER" not in lite.sql("SELECT name FROM dbdrv_subscribers;"):
            self.assertLess(time.monotonic(), deadline, "the notifier never subscribed")
            time.sleep(0.2)
        lite.sql(queue_row(4711, 300, "U", "<ROW><ACTION>U</ACTION><DNR>4711</DNR>"
                                          "<DESCRIPTION>Breaking news</DESCRIPTION></ROW>"))
        changed = json.loads(ncs.line(r'"event":"mosObjects".*"id":"4711"', timeout=2 * WAIT))
        self.assertEqual(changed["objs"], [{"id": "4711", "slug": "Breaking news"}])
        ncs.send(json.dumps({"id": 3, "cmd": "quit"}))
        p.signal(signal.SIGTERM)
        self.assertEqual(p.wait(), 0, p.stderr())


if __name__ == "__main__":
    main()
