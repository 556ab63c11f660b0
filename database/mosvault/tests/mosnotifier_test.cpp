// The MOS notifier as the database plug-in loads it, with the gateway's
// test services, a python newsroom peer for the active connection, and
// SQLite and PostgreSQL queues that sqlite3 and psql fill.

#include "actor_fixture.hpp"

#include <thread>

#include "kerrow/os/fileutil.hpp"
#include "kerrow/testing/temp_dir.hpp"
#include "kerrow/testing/xmllint.hpp"
#include "mosvault/mosnotifier.hpp"

namespace {

using namespace mosvault_test;
using plexogateway::message_ptr;
using plexogateway::plugin::mosnotifier;
using tollary::storeback::queuecourier::mqmessage_impl;

// The fixture builds the queue tables and a property map for each backend, and every test then
// constructs one or more notifiers from that map. A change reaches the notifier in one of two
// ways: a row inserted into zarn_msg travels through the real queue client, or a test hands a
// message straight to the consumer's message() and skips the database. Results are read back
// through sent(), events() and the log in scope. Properties and the protocol row are set before
// make(), because the settings under test are applied while the actor is constructed.
class mosnotifier_actor : public actor_fixture {
protected:
    void SetUp() override {
        actor_fixture::SetUp();
        // The host name is part of the subscriber name, so it has to be fixed before an actor is
        // made. With this value and the identifier below, the name becomes GW_ab_cd_ef_mosnotifier
        // on every machine.
        kerrow::set_hostname_override("ab-cd.ef");
        // This goes through db.sql and not q(), and comes first: the tables that q() creates have
        // no schema in their names and land in zarn only if it exists.
        if (pg()) db.sql("CREATE SCHEMA zarn;");
        // Both tables share the columns id, type, msg, operation and data; zarn_msg adds msgid as
        // its key. The protocol value 3 means that tests start with plain messages, and a test
        // that wants extended ones sets it to 4.
        q("CREATE TABLE zarn_msg_type (id INTEGER, type INTEGER, msg TEXT, operation TEXT, data TEXT);\n"
          "CREATE TABLE zarn_msg (msgid INTEGER PRIMARY KEY, id INTEGER, type INTEGER, msg TEXT, operation TEXT, "
          "data TEXT);\n"
          "CREATE TABLE zarn_parameters (name TEXT, value TEXT);\n"
          "INSERT INTO zarn_parameters VALUES ('protocol', '3');");
        props->set("tnsname", db.tnsname());
        props->set("mq_schema_name", pg() ? "zarn" : "ZARN");
        props->set("mq_queue_name", "ZARN_MSG");
        props->set("mq_message_type", "ZARN_MSG_TYPE");
        props->set("mq_identifier", "mosnotifier");
        // The time base is the number of units per second: a DUR of 12.5 gives an objDur of 12.5 x
        // 10 = 125.
        props->set("object_time_base", "10");
        route("MOS-NOTIFIER", {"mosObj"});
    }
    void TearDown() override {
        // Actors go first, while the host name and the database are still in place, because
        // destroying a notifier also removes its subscriber row from the database.
        actors.clear();
        kerrow::set_hostname_override("");
        actor_fixture::TearDown();
    }
    // The search path is put before every PostgreSQL script, so the unqualified zarn_ names
    // resolve no matter which session runs it. SQLite has no such statement and gets the script
    // unchanged.
    std::string q(std::string const& script) { return db.sql((pg() ? "SET search_path TO zarn;\n" : "") + script); }
    // Adds an actor and leaves earlier ones running until actors.clear(). The reference stays
    // valid when more actors are added, since the vector holds pointers, but it dangles after the
    // clear.
    mosnotifier& make() {
        actors.emplace_back(std::make_unique<mosnotifier>("MOS-NOTIFIER", props, plexogateway::services::handle(),
                                                          std::weak_ptr<kerrow::task_serializer>()));
        return static_cast<mosnotifier&>(*actors.back());
    }
    // An active NCS-MOS-client connection from 127.0.0.1, the address of NCS1.
    void connect_ncs() {
        // The vector keeps the peer alive for the rest of the test. A second call adds another
        // connection of the same system and does not replace the first, so each object is then
        // sent twice.
        peers.push_back(gateway_test::mos_peer::listening());
        connect_to(*peers.back(), "NCS-MOS-client", "mos");
    }
    // Only type, msg and data vary. The id 5 and operation U are fixed, and the verbose test
    // expects both in its log line. The operation does not choose the object's status: that comes
    // from ACTION inside the XML, so object("D") gives DELETED although the operation here is U.
    static std::shared_ptr<mqmessage_impl> queue_message(int type, std::string const& msg, std::string const& data) {
        auto m = std::make_shared<mqmessage_impl>();
        m->type = type;
        m->id = 5;
        m->msg = msg;
        m->operation = "U";
        m->data = data;
        return m;
    }
    // A row with the number 4711 and the description Weather, which ends up as both slug and
    // abstract. The text in `more` is placed inside ROW unescaped, so it must be well-formed XML
    // itself.
    static std::string object(std::string const& action, std::string const& more = "") {
        return "<ROW><ACTION>" + action + "</ACTION><DNR>4711</DNR><DESCRIPTION>Weather</DESCRIPTION>" + more +
               "</ROW>";
    }

    std::shared_ptr<plexogateway::properties_impl> props = plexogateway::make_properties();
    std::vector<std::unique_ptr<gateway_test::mos_peer>> peers;
};

TEST_P(mosnotifier_actor, a_queued_change_reaches_the_connected_newsroom_system) {
    connect_ncs();
    load_mosnotifier(props);
    // The subscriber table holds the name in upper case, while the log and queue_settings() show
    // it as it was put together. Finding the row also proves that the subscription exists before
    // the change is queued.
    EXPECT_EQ(q("SELECT name FROM dbdrv_subscribers;"), "GW_AB_CD_EF_MOSNOTIFIER\n") << scope.log() << err_text();
    EXPECT_EQ(events("infolog", "db-connected"), 1);
    // The insert has to come after the subscription, because the queue client discards the backlog
    // it finds when it starts. From here the row takes the whole route: dequeue on the client's
    // thread, consumer, XML parser, object, connection.
    q("INSERT INTO zarn_msg VALUES (1, 7, 300, 'm', 'U', " +
      dbtest::test_database::literal(object("U", "<DUR>12.5</DUR>")) + ");");
    auto const m = sent(1);
    ASSERT_EQ(m.size(), 1u) << scope.log();
    EXPECT_EQ(m[0]->message_type(), "mosObj");
    EXPECT_EQ(m[0]->ncsid(), "NCS1");
    EXPECT_EQ(m[0]->mosid(), "tollary.mos");
    EXPECT_FALSE(m[0]->low_priority());
    std::string const& text = m[0]->msg();
    EXPECT_TRUE(has(text, "<mosObj>\n<objID>4711</objID>\n<objSlug>Weather</objSlug>\n<mosAbstract>Weather</mosAbstract>"))
        << text;
    EXPECT_TRUE(has(text, "<status>UPDATED</status>"));
    EXPECT_TRUE(has(text, "<objTB>10</objTB><objDur>125</objDur>"));
    // The message id is still a placeholder in the captured text; the notifier itself does not
    // number its messages.
    EXPECT_TRUE(has(text, "<messageID>__GATEWAY_INJECT_MESSAGE_ID__</messageID>"));
    EXPECT_EQ(kerrow::testing::xmllint_errors(text), "");
    // Destroying the actor ends the subscription and closes the connection. The shutdown flag is
    // not set here, so the disconnection counts as an error.
    actors.clear();
    EXPECT_EQ(events("errorlog", "db-disconnected"), 1) << "not in shut-down: an error";
    EXPECT_EQ(q("SELECT COUNT(*) FROM dbdrv_subscribers;"), "0\n");
}

TEST_P(mosnotifier_actor, actions_priorities_durations_and_fields_of_plain_messages) {
    connect_ncs();
    mosnotifier& n = make();
    // Messages given directly to the consumer need no queue row, so the test controls type and
    // text exactly and can go on to the next case at once.
    auto consumer = n.queue_link()->consumer;
    ASSERT_NE(consumer, nullptr);
    // Each case is a message, a part its object must contain, and the expected priority; only a
    // deletion goes out with low priority. ACTION must match exactly, so DD gives an empty status
    // just as X does. A DUR that is absent or not a number gives time base 0 and duration 1
    // instead of the configured base 10. In the last case the field collects "one" and "x", </b>
    // ends it before "lost", and the second DESCRIPTION appends "+two".
    struct {
        std::string xml;
        char const* part;
        bool low;
    } const cases[] = {
        {object("D"), "<status>DELETED</status>", true},
        {object("I"), "<status>NEW</status>", false},
        {object("X"), "<status></status>", false},
        {object("DD"), "<status></status>", false},
        {object("U", "<DUR>abc</DUR>"), "<objTB>0</objTB><objDur>1</objDur>", false},
        {object("U"), "<objTB>0</objTB><objDur>1</objDur>", false},
        {object("U", "<GRUPPE>g&amp;h</GRUPPE><SAVED_DATE>2024-01-02</SAVED_DATE>"),
         "<objGroup>g&amp;h</objGroup>", false},
        {"<ROW><DESCRIPTION>one<b>x</b>lost</DESCRIPTION><DESCRIPTION>+two</DESCRIPTION><DNR>1</DNR></ROW>",
         "<objSlug>onex+two</objSlug>", false}, // the end of the inner element ends the field
    };
    std::size_t count = 0;
    // sent() returns everything sent since the test began, so the expected size grows by one per
    // case and the newest message is the last.
    for (auto const& c : cases) {
        consumer->message(queue_message(300, "", c.xml));
        auto const m = sent(++count);
        ASSERT_EQ(m.size(), count) << c.xml;
        EXPECT_TRUE(has(m.back()->msg(), c.part)) << c.xml << "\n" << m.back()->msg();
        EXPECT_EQ(m.back()->low_priority(), c.low) << c.xml;
        EXPECT_EQ(kerrow::testing::xmllint_errors(m.back()->msg()), "");
    }
    EXPECT_EQ(scope.count("mosnotifier: AQ Client received message"), 0u) << "not verbose";
    // No field at all: the warning, and the object still goes out.
    consumer->message(queue_message(300, "", "<ROW/>"));
    ASSERT_EQ(sent(count + 1).size(), count + 1);
    EXPECT_EQ(events("warninglog", "Got database message with empty object-id or slug from database \nThis might be "
                                   "caused by mismatch in Extended AQ settings in gateway / Database\n"),
              1);
    // Not XML: the failure with the hint, nothing sent.
    consumer->message(queue_message(300, "", "<ROW><DNR>1</ROW>"));
    EXPECT_EQ(events("errorlog", "mosnotifier: XML parser failed to parse db message (AQ)."), 1);
    EXPECT_EQ(event_msg("errorlog", "mosnotifier: XML parser failed to parse db message (AQ)."),
              "Check that the AQ protocol in the database matches the gateway setting (checkbox 'use extended AQ' in "
              "General config)");
    // Type 301 sends nothing. The eight cases and the empty row make nine messages, and the last
    // change goes out once per connection, which gives eleven, or count + 3.
    consumer->message(queue_message(301, "", object("U")));
    connect_ncs(); // two connections of one system: twice
    consumer->message(queue_message(300, "", object("U")));
    EXPECT_EQ(sent(count + 3).size(), count + 3);
}

TEST_P(mosnotifier_actor, hostile_messages_give_well_formed_objects_or_the_parse_failure) {
    connect_ncs();
    mosnotifier& n = make();
    auto consumer = n.queue_link()->consumer;
    std::string deep;
    // With 100000 nested elements, a parser that calls itself for each level could run out of
    // stack.
    for (int i = 0; i < 100000; ++i) deep += "<DNR>";
    deep += "1";
    for (int i = 0; i < 100000; ++i) deep += "</DNR>";
    // The escaped markup is decoded by the parser and must be escaped again when the object is
    // built; otherwise the slug would close objSlug early and open a new mos element.
    consumer->message(queue_message(300, "", "<ROW>" + deep + "<DESCRIPTION>&lt;/objSlug&gt;&lt;mos&gt;</DESCRIPTION>"
                                             "<GRUPPE>]]&gt;</GRUPPE><ACTION>U</ACTION></ROW>"));
    auto const m = sent(1);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_TRUE(has(m[0]->msg(), "<objSlug>&lt;/objSlug&gt;&lt;mos&gt;</objSlug>")) << m[0]->msg();
    EXPECT_EQ(kerrow::testing::xmllint_errors(m[0]->msg()), "");
    // The length is given explicitly: two bytes that cannot begin an XML document, then the five
    // characters of <ROW>. This message and the empty one below each cause a parse failure, and
    // neither sends anything.
    consumer->message(queue_message(300, "", std::string("\x01\xff<ROW>", 7)));
    consumer->message(queue_message(300, "", ""));
    EXPECT_EQ(events("errorlog", "mosnotifier: XML parser failed to parse db message (AQ)."), 2);
    EXPECT_EQ(sent_count(), 1u);
}

TEST_P(mosnotifier_actor, verbose_messages_are_logged_and_reported) {
    props->set("mq_verbose", "yes");
    mosnotifier& n = make();
    EXPECT_TRUE(has(scope.log(), "mosnotifier: Initializing AQ Client in OCI mode, [subscriber: "
                                 "'GW_ab_cd_ef_mosnotifier']."));
    EXPECT_TRUE(has(scope.log(), "mosnotifier: AQ Client initialized [subscriber: 'GW_ab_cd_ef_mosnotifier']."));
    // Logging comes before the choice by type, so a message of type 301 is logged and reported
    // although it is not sent. Its data is not valid input for an object, and no parse error is
    // expected.
    n.queue_link()->consumer->message(queue_message(301, "m<", "<d/>"));
    // The text stops before the quote that closes the operation, because the two outputs continue
    // differently: the log line adds the data, while the event title ends there and carries the
    // data as its message.
    std::string const head = "mosnotifier: AQ Client received message: [type: '301', id: '5', msg: 'm<', operation: 'U";
    EXPECT_TRUE(has(scope.log(), head + "', data: '<d/>'].")) << scope.log();
    EXPECT_EQ(events("actionlog", head + "']."), 1);
    EXPECT_EQ(event_msg("actionlog", head + "']."), "<d/>");
    EXPECT_EQ(sent_count(), 0u) << "only type 300 is sent";
    // The connection is opened after the actor was made and still gets the object, so connections
    // are looked up when a message arrives and not at construction.
    connect_ncs();
    n.queue_link()->consumer->message(queue_message(300, "", object("U")));
    EXPECT_EQ(sent(1).size(), 1u);
}

TEST_P(mosnotifier_actor, extended_messages_carry_the_object_in_msg_and_the_element_data_in_data) {
    // The protocol is read while the notifier is constructed, so the update must come before
    // make().
    q("UPDATE zarn_parameters SET value = '4' WHERE name = 'protocol';");
    connect_ncs();
    mosnotifier& n = make();
    auto consumer = n.queue_link()->consumer;
    ASSERT_TRUE(consumer->extended_aq.load());
    // In extended mode the row is taken from msg, and data holds the element's own XML. An element
    // without a data entry is a normal case: the object goes out without an error.
    consumer->message(queue_message(300, object("U"), "<el><entry name=\"other\"/></el>"));
    ASSERT_EQ(sent(1).size(), 1u);
    EXPECT_TRUE(has(sent(1)[0]->msg(), "<objID>4711</objID>"));
    // Failing element data costs only the data part. The object is built from msg, which was
    // parsed separately, and one error event records the loss.
    consumer->message(queue_message(300, object("U"), "not xml"));
    ASSERT_EQ(sent(2).size(), 2u) << "the object still goes out";
    EXPECT_EQ(events("errorlog", "mosnotifier: XML parser failed to parse element data in extended db message (AQ)."),
              1);
}

TEST_P(mosnotifier_actor, the_systems_options_shape_the_object) {
    // An identifier of 18 characters is refused, so no queue client starts, yet the actor exists
    // and build_mos_obj() can be called directly.
    props->set("mq_identifier", std::string(18, 'i')); // no client needed here
    mosnotifier& n = make();
    plexogateway::plugin::mosbureau::ncs_entry rec;
    rec.name = "S";
    rec.mosid = "s.mos";
    rec.mos_protocol_version = {2, 8, 0};
    plexogateway::plugin::db_message_fields f;
    f.dnr = "1";
    f.description = "d";
    f.stop_points = "4";
    // This is the data entry already cut out of its element, not the whole element. After the C++
    // escapes the path reads \\srv\clips\x.mxf, and only its last part, x.mxf, becomes the media
    // text.
    f.element_data = "<entry name=\"data\"><entry name=\"c\"><v type=\"dif\">\\\\srv\\clips\\x.mxf</v></entry></entry>";
    EXPECT_FALSE(has(n.build_mos_obj(rec, f), "continueCount")) << "continue counts only when asked";
    // The options are switched on one after another and stay on, so each check depends on those
    // before it. Media comes before data to show that the media block does not bring the data
    // block with it.
    rec.mosobj_include_continue = true;
    EXPECT_TRUE(has(n.build_mos_obj(rec, f), "<continueCount>4</continueCount>"));
    EXPECT_FALSE(has(n.build_mos_obj(rec, f), "<data>"));
    rec.mosobj_include_media = true;
    std::string const media = n.build_mos_obj(rec, f);
    EXPECT_TRUE(has(media, "<media type=\"video\">x.mxf</media>")) << media;
    EXPECT_FALSE(has(media, "<data>")) << "media without data";
    rec.mosobj_include_data = true;
    EXPECT_TRUE(has(n.build_mos_obj(rec, f), "<data>\n  <entry name=\"data\">"));
    EXPECT_EQ(kerrow::testing::xmllint_errors(n.build_mos_obj(rec, f)), "");
    // Version 2.6 objects carry no messageID, whereas the 2.8 texts do.
    rec.mos_protocol_version = {2, 6, 0};
    EXPECT_FALSE(has(n.build_mos_obj(rec, f), "<messageID>"));
}

TEST_P(mosnotifier_actor, nothing_is_sent_or_logged_without_a_connection) {
    mosnotifier& n = make();
    // Drops the start-up lines, so the empty log at the end speaks for the message alone.
    scope.clear();
    n.queue_link()->consumer->message(queue_message(300, "", object("U")));
    EXPECT_EQ(sent_count(), 0u);
    EXPECT_EQ(scope.log(), "");
}

TEST_P(mosnotifier_actor, subscriber_names_and_the_too_long_identifier) {
    // Seventeen is the longest identifier accepted. The name here has 3 + 8 + 1 + 17 = 29
    // characters, so the host fits whole.
    props->set("mq_identifier", std::string(17, 'i'));
    mosnotifier& ok = make();
    EXPECT_EQ(ok.queue_settings().at("subscribername"), "GW_ab_cd_ef_" + std::string(17, 'i'));
    kerrow::set_hostname_override("a-very-long-host.example.org");
    props->set("mq_identifier", "x");
    // The host has 28 characters and the full name would have 33. The host is cut to 25, which
    // gives 3 + 25 + 1 + 1 = 30.
    EXPECT_EQ(make().queue_settings().at("subscribername").size(), 30u);
    scope.clear();
    props->set("mq_identifier", std::string(18, 'i'));
    mosnotifier& refused = make();
    EXPECT_TRUE(has(scope.log(), "mosnotifier: Failed to initialize DB Message Queue. The 'mq_identifier' property "
                                 "is too long."));
    EXPECT_TRUE(has(scope.log(), "mosnotifier: DB Message Queue is Enabled."));
    // A refused identifier leaves a link without a client. That differs from a client that fails
    // while starting, where queue_link() itself is null.
    ASSERT_NE(refused.queue_link(), nullptr);
    EXPECT_EQ(refused.queue_link()->client, nullptr);
}

TEST_P(mosnotifier_actor, the_language_setting_picks_the_character_set) {
    // The character set is the part after the single dot, or the whole text when there is no dot.
    // With two dots the whole text is looked up, nothing matches and the id stays empty. An empty
    // setting is replaced by AL32UTF8, while other values are kept as given.
    struct {
        char const* nls_lang;
        char const* kept;
        char const* id;
    } const cases[] = {
        {"AMERICAN_AMERICA.AL32UTF8", "AMERICAN_AMERICA.AL32UTF8", "873"},
        {"AL32UTF8", "AL32UTF8", "873"},
        {"GERMAN_GERMANY.UTF8", "GERMAN_GERMANY.UTF8", "871"},
        {"a.b.UTF8", "a.b.UTF8", ""}, // two dots: asked whole
        {"", "AL32UTF8", "873"},
    };
    for (auto const& c : cases) {
        props->set("nls_lang", c.nls_lang);
        mosnotifier& n = make();
        EXPECT_EQ(n.queue_settings().at("nls_lang"), c.kept) << c.nls_lang;
        EXPECT_EQ(n.queue_settings().at("charset_id"), c.id) << c.nls_lang;
        actors.clear();
    }
}

TEST_P(mosnotifier_actor, the_database_protocol_decides_extended_messages) {
    // The database outranks the setting: 4 turns extended messages on with an empty setting, and 3
    // keeps them off despite True. The value must be exactly 4, so 04 does not count.
    for (auto const& [protocol, use, extended] :
         {std::tuple{"4", "", true}, std::tuple{"04", "yes", false}, std::tuple{"", "yes", false},
          std::tuple{"3", "True", false}}) {
        q(std::string("UPDATE zarn_parameters SET value = '") + protocol + "' WHERE name = 'protocol';");
        props->set("use_extended_aq", use);
        EXPECT_EQ(make().queue_link()->consumer->extended_aq.load(), extended) << protocol;
        actors.clear();
    }
    // The newsroom system DATA asks for data: an error event for every set-up without protocol 4.
    std::string const warning = "The database is not configured to use extended AQ, but this is needed by some of "
                                "the NCS servers configured in this gateway.";
    EXPECT_EQ(events("errorlog", warning), 3);
    EXPECT_EQ(event_msg("errorlog", warning),
              "NCS Servers need extended AQ if they are configured to include data in mosObj (advanced settings).");
}

TEST_P(mosnotifier_actor, either_spelling_of_the_extended_aq_setting_applies) {
    // Without a reader the setting decides (the database's protocol cannot).
    kerrow::testing::temp_dir only_queue;
    // Only the queue library is linked into the folder, so the configuration reader cannot be
    // loaded while the queue client can.
    std::filesystem::create_symlink(std::filesystem::path(TOLLARY_BIN_DIR) / "libqueuecourier.so",
                                    only_queue / "libqueuecourier.so");
    tollary::plugin::zarn_oci::set_library_folder(only_queue.path());
    struct spelling {
        char const* extended; // use_extended_aq
        char const* extend;   // use_extend_aq, as the database plug-in hands it on
        bool on;
    };
    // use_extended_aq wins whenever it has a value, so "no" beats a "yes" in the other spelling.
    // use_extend_aq counts only when the first is empty, and with both empty the mode is off.
    for (auto const& c : {spelling{"yes", "", true}, spelling{"", "yes", true}, spelling{"", "no", false},
                          spelling{"no", "yes", false}, spelling{"", "", false}}) {
        props->set("use_extended_aq", c.extended);
        props->set("use_extend_aq", c.extend);
        mosnotifier& n = make();
        ASSERT_NE(n.queue_link(), nullptr);
        EXPECT_EQ(n.queue_link()->consumer->extended_aq.load(), c.on) << c.extended << "/" << c.extend;
        actors.clear();
    }
    // The library folder is shared by the whole process, so it is put back for the tests that
    // follow.
    tollary::plugin::zarn_oci::set_library_folder(TOLLARY_BIN_DIR);
}

TEST_P(mosnotifier_actor, missing_libraries_and_a_failing_queue_client) {
    kerrow::testing::temp_dir only_reader;
    std::filesystem::create_symlink(std::filesystem::path(TOLLARY_BIN_DIR) / "libstoreconf_loader.so",
                                    only_reader / "libstoreconf_loader.so");
    // The reverse of the case below: the reader is there but the queue client is not. The actor is
    // still constructed and answers get_type() and id().
    tollary::plugin::zarn_oci::set_library_folder(only_reader.path());
    mosnotifier& no_client = make();
    std::string const missing = "mosnotifier: ERROR: Failed during db message queue initialization. Couldn't load "
                                "queuecourier Dll.\n";
    EXPECT_TRUE(has(scope.log(), missing));
    EXPECT_EQ(events("errorlog", missing), 1);
    EXPECT_EQ(no_client.get_type(), "MOS-NOTIFIER");
    EXPECT_EQ(no_client.id(), &no_client);
    // This line appears even though no client library was loaded, so it is no sign of a working
    // queue.
    EXPECT_TRUE(has(scope.log(), "mosnotifier: DB Message Queue is Enabled."));

    kerrow::testing::temp_dir only_queue;
    std::filesystem::create_symlink(std::filesystem::path(TOLLARY_BIN_DIR) / "libqueuecourier.so",
                                    only_queue / "libqueuecourier.so");
    tollary::plugin::zarn_oci::set_library_folder(only_queue.path());
    props->set("use_extended_aq", "yes");
    mosnotifier& no_reader = make();
    EXPECT_TRUE(has(scope.log(), "Failed to load dbconfig_reader DLL. Please verify that the Oracle OCI library"));
    ASSERT_NE(no_reader.queue_link()->client, nullptr) << "the queue client all the same";
    EXPECT_TRUE(no_reader.queue_link()->consumer->extended_aq.load()) << "the setting stays without a reader";
    // Without a reader the key is absent altogether. A reader that finds no match leaves the key
    // with an empty value instead.
    EXPECT_EQ(no_reader.queue_settings().count("charset_id"), 0u);
    EXPECT_EQ(no_reader.queue_settings().at("nls_lang"), "AL32UTF8");

    tollary::plugin::zarn_oci::set_library_folder(TOLLARY_BIN_DIR);
    // No table of this name exists, a fault that retrying cannot mend, so the client's constructor
    // throws instead of reconnecting. Both libraries are available again by now, which leaves the
    // type name as the only cause.
    props->set("mq_message_type", "NO_SUCH_TYPE");
    scope.clear();
    mosnotifier& failed = make();
    EXPECT_EQ(failed.queue_link(), nullptr);
    std::string const disabled = "mosnotifier: DB Message Queue has been disabled due to initialization errors.\n";
    EXPECT_TRUE(has(scope.log(), disabled + "queuecourier [")) << scope.log();
    EXPECT_TRUE(has(scope.log(), "mosnotifier: DB Message Queue is Enabled."));
}

TEST_P(mosnotifier_actor, disconnection_is_an_error_unless_the_gateway_shuts_down) {
    mosnotifier& n = make();
    auto consumer = n.queue_link()->consumer;
    consumer->disconnected();
    EXPECT_EQ(events("errorlog", "db-disconnected"), 1);
    // The flag belongs to the shared configuration manager and not to this actor, so it must be
    // reset at the end of the test. While it is set, a disconnection goes to the info list only.
    plexogateway::configurationmgr::get()->set_shutdown(true);
    consumer->disconnected();
    EXPECT_EQ(events("errorlog", "db-disconnected"), 1) << "no second error";
    EXPECT_EQ(events("infolog", "db-disconnected"), 2) << "errors reach the info list as well";
    consumer->error("broken");
    EXPECT_EQ(events("errorlog", "Database module error: broken"), 1);
    plexogateway::configurationmgr::get()->set_shutdown(false);
}

TEST_P(mosnotifier_actor, its_inbox_takes_nothing) {
    mosnotifier& n = make();
    // However many messages are put in, the drop is logged once for this type, so a busy sender
    // cannot flood the log.
    for (int i = 0; i < 20100; ++i) n.put(request("mosReqObj", "NCS1"));
    EXPECT_EQ(scope.count("mosnotifier: actor of type 'MOS-NOTIFIER' takes no messages; dropped [mosReqObj]"), 1u);
}

INSTANTIATE_TEST_SUITE_P(backends, mosnotifier_actor, testing::Values(backend::sqlite, backend::postgresql),
                         dbtest::backend_names());

} // namespace
