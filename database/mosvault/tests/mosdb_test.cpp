// The MOS database actor as the database plug-in loads it, with the
// gateway's test services, on SQLite and PostgreSQL element tables.

#include "actor_fixture.hpp"

#include <thread>

#include "kerrow/testing/temp_dir.hpp"
#include "kerrow/testing/xmllint.hpp"
#include "mosvault/mosdb.hpp"

namespace {

using namespace mosvault_test;
using plexogateway::message_ptr;

class mosdb_actor : public actor_fixture {
protected:
    void SetUp() override {
        actor_fixture::SetUp();
        db.sql("CREATE TABLE plakat_data (id INTEGER PRIMARY KEY, c2 INTEGER, c3 TEXT, created TIMESTAMP, "
               "slug TEXT, c6 INTEGER, c7 INTEGER, c8 INTEGER, duration REAL, content TEXT);\n"
               "INSERT INTO plakat_data VALUES "
               "(42, 1, 'x', '2024-03-05 07:08:09', 'Rain & wind', 0, 3, 7, 10, "
               "'<el><entry name=\"data\"><entry name=\"clip\"><v type=\"dif\">C:\\clips\\news\\a.mxf</v></entry>"
               "<entry name=\"still\"><v type=\"DIF\">C:\\stills\\b.png</v></entry></entry></el>'),"
               "(43, 1, 'y', '2024-03-06 00:00:00', 'Second', 0, 3, -1, 0.5, 'not <xml'),"
               "(44, 1, 'z', '2024-03-07 00:00:00', 'Third', 0, 0, 0, -1, NULL);");
        db.define_function("ZARN_CONTENT.GET_ALL_ELEMENTS", "text, integer",
                           "SELECT id, c2, c3, created, slug, c6, c7, c8, duration, content FROM plakat_data "
                           "WHERE ?2 > 0 ORDER BY CASE WHEN ?1 = 'ASC' THEN id ELSE -id END");
        props->set("sid", db.tnsname());
        props->set("schema_name", pg() ? "public" : "MAIN");
        props->set("object_time_base", "25");
        props->set("sql_mos_list_all_proc", "ZARN_CONTENT.GET_ALL_ELEMENTS");
        route("MOS-DB", {"mosAck", "mosListAll", "mosListAll.push", "mosObj"});
    }
    std::shared_ptr<plexogateway::properties_impl> props = plexogateway::make_properties();
};

TEST_P(mosdb_actor, object_requests_and_creations_are_refused) {
    plexogateway::actor& a = load_mosdb(props);
    a.put(request("mosReqObj", "NCS1", "12"));
    a.put(request("mosObjCreate", "QUIET", ""));
    auto const m = sent(2);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0]->message_type(), "mosAck");
    EXPECT_EQ(m[0]->ncsid(), "NCS1");
    EXPECT_EQ(m[0]->mosid(), "m.id");
    EXPECT_EQ(m[0]->message_context(), "");
    EXPECT_EQ(m[0]->msg(), "<mos>\n<mosID>tollary.mos</mosID>\n<ncsID>NCS1</ncsID>\n<messageID>12</messageID>\n"
                           "  <mosAck>\n<objID></objID>\n<objRev>1</objRev>\n<status>NACK</status>\n"
                           "<statusDescription>Plexo| Gateway error: mosReqObj method not implemented."
                           "</statusDescription>\n</mosAck>\n\n</mos>\n");
    EXPECT_TRUE(has(m[1]->msg(), "<statusDescription>Plexo| Gateway error: mosObjCreate method not implemented."));
    EXPECT_TRUE(has(m[1]->msg(), "<mosID>quiet.mos</mosID>")) << m[1]->msg();
}

TEST_P(mosdb_actor, a_request_for_all_is_acknowledged_then_answered_with_the_list) {
    plexogateway::actor& a = load_mosdb(props);
    a.put(request("mosReqAll", "QUIET")); // does not want updates: no answer at all
    a.put(request("mosReqAll", "NCS1"));
    auto const m = sent(2);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0]->message_type(), "mosAck");
    EXPECT_TRUE(has(m[0]->msg(), "<status>ACK</status>\n<statusDescription></statusDescription>"));
    EXPECT_EQ(m[1]->message_type(), "mosListAll");
    EXPECT_EQ(m[1]->message_context(), "");
    EXPECT_EQ(m[1]->ncsid(), "NCS1");
    EXPECT_EQ(m[1]->mosid(), "tollary.mos");
    std::string const& list = m[1]->msg();
    EXPECT_TRUE(has(list, "<messageID>__GATEWAY_INJECT_MESSAGE_ID__</messageID>")) << list;
    auto const first = list.find("<objID>44</objID>");
    auto const last = list.find("<objID>42</objID>");
    ASSERT_NE(first, std::string::npos) << list;
    EXPECT_LT(first, last) << "newest first (DESC)";
    EXPECT_TRUE(has(list, "<objID>42</objID>\n<objSlug>Rain &amp; wind</objSlug>"));
    EXPECT_TRUE(has(list, "<objTB>25</objTB><objDur>250</objDur>"));
    EXPECT_TRUE(has(list, "<objTB>25</objTB><objDur>12</objDur>")) << "0.5 s";
    EXPECT_TRUE(has(list, "<objTB>0</objTB><objDur>1</objDur>")) << "no duration";
    EXPECT_TRUE(has(list, "<created>2024-03-05T07:08:09</created>"));
    EXPECT_FALSE(has(list, "mosExternalMetadata"));
    EXPECT_EQ(kerrow::testing::xmllint_errors(list), "");
}

TEST_P(mosdb_actor, a_system_that_always_uses_mos_obj_gets_one_message_per_row_oldest_first) {
    plexogateway::actor& a = load_mosdb(props);
    a.put(request("mosReqAll", "OBJ"));
    auto const m = sent(4);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0]->message_type(), "mosAck");
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(m[i]->message_type(), "mosObj");
        EXPECT_EQ(m[i]->message_context(), "");
        EXPECT_EQ(m[i]->ncsid(), "OBJ");
        EXPECT_TRUE(has(m[i]->msg(), "<mosObj>\n<objID>" + std::to_string(41 + i) + "</objID>")) << m[i]->msg();
    }
    a.put(request("mosReqObj", "OBJ"));
    EXPECT_EQ(sent(5).size(), 5u);
    EXPECT_EQ(sent_count(), 5u) << "no mosListAll";
}

TEST_P(mosdb_actor, data_media_and_continue_counts_for_a_system_that_asks) {
    plexogateway::actor& a = load_mosdb(props);
    a.put(request("mosReqAll", "DATA"));
    auto const m = sent(2);
    ASSERT_EQ(m.size(), 2u);
    std::string const& list = m[1]->msg();
    EXPECT_TRUE(has(list, "<data>\n  <entry name=\"data\"><entry name=\"clip\"><v type=\"dif\">"
                          "C:\\clips\\news\\a.mxf</v></entry>"))
        << list;
    EXPECT_TRUE(has(list, "<objects embedded_in_quenby_element=\"yes\">\n<media type=\"video\">a.mxf</media>\n"
                          "</objects>\n"))
        << list;
    EXPECT_FALSE(has(list, "<media type=\"video\">b.png")) << "the type in capitals gives nothing";
    EXPECT_TRUE(has(list, "<continueCount>7</continueCount>"));
    EXPECT_TRUE(has(list, "<continueCount>3</continueCount>")) << "third number -1: the second";
    std::string const failure =
        "mosdb: XML parser failed to parse element data  in 'content' field of 'plakat_data' table.";
    EXPECT_TRUE(has(scope.log(), "ERROR: " + failure));
    EXPECT_EQ(events("errorlog", failure), 2) << "row 43, and row 44's NULL content (an empty text)";
    EXPECT_TRUE(has(list, "<objID>43</objID>")) << "the object still goes out";
    EXPECT_EQ(kerrow::testing::xmllint_errors(list), "");
}

TEST_P(mosdb_actor, hostile_rows_give_the_parts_errors_and_well_formed_texts) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<entry name=\"data\">";
    deep += "<v type=\"dif\">C:\\x\\deep.mxf</v>";
    for (int i = 0; i < 100000; ++i) deep += "</entry>";
    db.sql("DELETE FROM plakat_data;\n"
           "INSERT INTO plakat_data VALUES "
           "(1, 1, 'x', '2024-03-05 07:08:09', '</objSlug><mos>', 0, 0, 0, 1, " +
           dbtest::test_database::literal(deep) +
           "),"
           "(2, 1, 'x', '2024-03-05 07:08:09', 'markup', 0, 0, 0, 1, '<el><entry name=\"data\">"
           "&lt;/data&gt;&lt;mos&gt;</entry></el>'),"
           "(3, 1, 'x', '2024-03-05 07:08:09', 'binary', 0, 0, 0, 1, 'x\x01\x02');");
    plexogateway::actor& a = load_mosdb(props);
    a.put(request("mosReqAll", "DATA"));
    auto const m = sent(2, std::chrono::seconds(120));
    ASSERT_EQ(m.size(), 2u);
    std::string const& list = m[1]->msg();
    EXPECT_EQ(kerrow::testing::xmllint_errors(list, true), "");
    EXPECT_TRUE(has(list, "<objSlug>&lt;/objSlug&gt;&lt;mos&gt;</objSlug>"));
    EXPECT_TRUE(has(list, "&lt;/data&gt;&lt;mos&gt;"));
    EXPECT_EQ(events("errorlog", "mosdb: XML parser failed to parse element data  in 'content' field of "
                                 "'plakat_data' table."),
              1)
        << "the binary row";
}

TEST_P(mosdb_actor, push_requests_with_and_without_the_database) {
    plexogateway::actor& a = load_mosdb(props);
    auto push = [&](char const* empty) {
        auto m = request("pushMosReqAll", "NCS1");
        if (empty) m->add_extract("empty", empty);
        return m;
    };
    a.put(push("true"));
    auto m = sent(1);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]->message_type(), "mosListAll");
    EXPECT_EQ(m[0]->message_context(), "push");
    EXPECT_TRUE(has(m[0]->msg(), "<mosListAll>\n</mosListAll>\n")) << m[0]->msg();
    db.stop();
    a.put(push("true"));
    ASSERT_EQ(sent(2).size(), 2u);
    EXPECT_EQ(out.text(), "") << "push_empty reads nothing";
    for (char const* other : {"True", "yes", static_cast<char const*>(nullptr)}) {
        std::size_t const before = sent_count();
        a.put(push(other));
        m = sent(before + 1);
        ASSERT_EQ(m.size(), before + 1);
        EXPECT_EQ(m.back()->message_context(), "push");
        EXPECT_TRUE(has(out.text(), "reconnecting to db:fail")) << "read the database";
        out.clear();
    }
    db.start();
    a.put(push(nullptr));
    m = sent(6);
    ASSERT_EQ(m.size(), 6u);
    EXPECT_TRUE(has(m.back()->msg(), "<objID>42</objID>")) << m.back()->msg();
}

TEST_P(mosdb_actor, verbose_lines_settings_and_the_database_event) {
    for (char const* on : {"yes", "true", "True"}) {
        scope.clear();
        props->set("verbose", on);
        plexogateway::actor& a = load_mosdb(props);
        a.put(request("mosReqAll", "NCS1"));
        ASSERT_EQ(sent(sent_count() + 2).size() % 2, 0u);
        actors.clear();
        EXPECT_TRUE(has(scope.log(), "mosdb: Initialized in OCI mode.")) << on;
        EXPECT_TRUE(has(scope.log(), "mosdb: Message(s) built and sent")) << on;
        EXPECT_TRUE(has(scope.log(), "mosdb: Trying to connect to [" + db.tnsname() + "]"));
    }
    for (char const* off : {"1", "TRUE", ""}) {
        scope.clear();
        props->set("verbose", off);
        std::size_t const before = sent_count();
        plexogateway::actor& a = load_mosdb(props);
        a.put(request("mosReqAll", "NCS1"));
        sent(before + 2);
        actors.clear();
        EXPECT_FALSE(has(scope.log(), "mosdb: Initialized")) << off;
        EXPECT_FALSE(has(scope.log(), "mosdb: Message(s) built")) << off;
    }
    EXPECT_EQ(events("infolog", "database initialized"), 6);
}

TEST_P(mosdb_actor, a_password_in_the_tnsname_stays_out_of_the_log) {
    if (!pg()) {
        props->set("sid", "postgresql://tollary:secret@127.0.0.1:1/x");
    } else {
        std::string tns = db.tnsname();
        tns.replace(tns.find("tollary@"), 8, "tollary:secret@");
        props->set("sid", tns);
    }
    load_mosdb(props);
    EXPECT_FALSE(has(scope.log(), "secret")) << scope.log();
    EXPECT_TRUE(has(scope.log(), "tollary:<redacted>@"));
}

TEST_P(mosdb_actor, without_the_session_library_requests_get_an_ack_and_an_empty_list) {
    kerrow::testing::temp_dir empty;
    tollary::plugin::zarn_oci::set_library_folder(empty.path());
    plexogateway::actor& a = load_mosdb(props);
    EXPECT_TRUE(has(err_text(), "Unable to load dynamic library : " + (empty.path() / "libstoreback.so").string()))
        << err_text() << "\n" << scope.log();
    EXPECT_TRUE(has(err_text(), "Failed to load storeback DLL. Please verify that the Oracle OCI library has been "
                                "installed"));
    a.put(request("mosReqAll", "NCS1"));
    auto const m = sent(2);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_TRUE(has(m[0]->msg(), "<status>ACK</status>"));
    EXPECT_TRUE(has(m[1]->msg(), "<mosListAll>\n</mosListAll>\n")) << m[1]->msg();
    a.put(request("mosReqObj", "NCS1"));
    EXPECT_EQ(sent(3).size(), 3u) << "a NACK all the same";
    EXPECT_EQ(events("infolog", "database initialized"), 0);
}

TEST_P(mosdb_actor, an_unreachable_database_still_gives_a_working_actor) {
    props->set("sid", db.missing_tnsname());
    plexogateway::actor& a = load_mosdb(props);
    a.put(request("mosReqObj", "NCS1"));
    a.put(request("mosReqAll", "NCS1"));
    auto const m = sent(3);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_TRUE(has(m[0]->msg(), "<status>NACK</status>"));
    EXPECT_TRUE(has(m[2]->msg(), "<mosListAll>\n</mosListAll>\n"));
}

TEST_P(mosdb_actor, without_the_newsroom_manager_each_message_is_dropped_with_a_line) {
    plexogateway::services::remove(plexogateway::plugin::mosbureau::ncsmgr::service_name);
    plexogateway::actor& a = load_mosdb(props);
    a.put(request("mosReqObj", "NCS1"));
    a.put(request("mosReqAll", "NCS1"));
    std::string const line = "mosdb: Failed to process message of type: mosReqAll. Couldn't look up mandatory NCS "
                             "manager.";
    for (int i = 0; i < 3000 && scope.count(line) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(scope.count("mosdb: Failed to process message of type: mosReqObj. Couldn't look up mandatory NCS "
                          "manager."),
              1u);
    EXPECT_EQ(scope.count(line), 1u);
    host->with_document([&](trevo::node) {
        plexogateway::services::add(plexogateway::plugin::mosbureau::ncsmgr::service_name,
                                    std::make_shared<plexogateway::plugin::mosbureau::ncsmgr_impl>());
        return 0;
    });
    a.put(request("mosReqObj", "NCS1"));
    EXPECT_EQ(sent(1).size(), 1u) << "the loop went on";
}

// What answering a message throws (no dispatcher to send by) fails that
// message alone: one line, and the next message is answered.
TEST_P(mosdb_actor, a_failed_answer_leaves_the_worker_serving) {
    plexogateway::actor& a = load_mosdb(props);
    auto const d = plexogateway::dispatcher::get();
    plexogateway::services::remove(plexogateway::dispatcher::service_name);
    a.put(request("mosReqObj", "NCS1"));
    std::string const failed = "ERROR: MOS-DB: Failed to handle a message of type 'mosReqObj': mosdb: no dispatcher to "
                               "send mosAck";
    for (int i = 0; i < 3000 && !has(scope.log(), failed); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(has(scope.log(), failed)) << scope.log();
    plexogateway::services::add(plexogateway::dispatcher::service_name, d);
    a.put(request("mosReqObj", "NCS1"));
    auto const m = sent(1);
    ASSERT_EQ(m.size(), 1u) << scope.log();
    EXPECT_TRUE(has(m[0]->msg(), "<status>NACK</status>"));
    EXPECT_EQ(scope.count(failed), 1u);
}

TEST_P(mosdb_actor, the_session_settings_hold_their_five_keys_even_without_properties) {
    plexogateway::plugin::mosdb bare("MOS-DB", plexogateway::make_properties(), plexogateway::services::handle());
    EXPECT_EQ(bare.session_settings(),
              (std::map<std::string, std::string>{{"get_all_elements_procedure", ""},
                                                  {"password", ""},
                                                  {"schemaname", ""},
                                                  {"tnsname", ""},
                                                  {"username", ""}}));
    EXPECT_FALSE(bare.verbose());
}

INSTANTIATE_TEST_SUITE_P(backends, mosdb_actor, testing::Values(backend::sqlite, backend::postgresql),
                         dbtest::backend_names());

} // namespace
