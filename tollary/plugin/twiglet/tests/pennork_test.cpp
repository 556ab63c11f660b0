// The Pennork protocol in a real engine, spoken by real clients over
// loopback: the connection commands, the tree and structure commands with
// their error texts, the event lines each client gets, and XML tails.

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <linux/sockios.h>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <utility>
#include <vector>

#include "kerrow/protocols/message.hpp"
#include "pennork_client.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/listener.hpp"
#include "trevo/path_prefix_listener.hpp"
#include "trevo/path_prefix_mapper.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/release_in_pieces.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo_http/trevohttp.hpp"
#include "twiglet/parlex_message.hpp"
#include "twiglet/pennork_protocol.hpp"
#include "twiglet/xml_streams.hpp"

namespace twiglet_testing {
namespace {

using tollary::schedule::testing::plugin_test_host;

std::string const handler = "<scheduler><handler name=\"twiglet\" type=\"twiglet\"><port>0</port></handler></scheduler>";

// A field of XML as a client sends it.
std::string chunk(std::string const& bytes) { return "{" + std::to_string(bytes.size()) + "}" + bytes; }

fields_t event(fields_t f) {
    f.insert(f.begin(), "*");
    return f;
}

class pennork_test : public ::testing::Test {
protected:
    void start(std::string const& body, std::vector<std::string> plugins = {"twiglet"}) {
        host = std::make_unique<plugin_test_host>("<entry>" + handler + body + "</entry>", std::move(plugins));
        host->start();
        port = std::stoi(host->text("/scheduler/twiglet/opened_port"));
        ASSERT_GT(port, 0);
    }
    // A client promoted with `options` after "pennork"; its waits run the
    // engine unless a `pump` of its own is given.
    pennork_client& connect(std::string const& options = "", std::function<void()> pump = {}) {
        if (!pump) pump = [this] { host->settle(); };
        clients.push_back(std::make_unique<pennork_client>(port, std::move(pump)));
        auto& c = *clients.back();
        EXPECT_TRUE(c.raw.connected());
        auto const r = c.reply("0 protocol pennork" + (options.empty() ? "" : " " + options));
        EXPECT_EQ(r, (fields_t{"0", "protocol", "pennork", "noevents", "pretty", "prettycolors", "uri",
                               "xmlscheduling"}));
        // The entry's status turns good once a client is promoted.
        host->settle();
        c.skip();
        return c;
    }
    // Another client on a thread of its own, the test's thread running the
    // engine meanwhile: once `ready` holds (its input read first) it sends
    // `lines` and waits for `count` answers to them, kept in `answers`.
    std::thread apart(std::string const& options, std::function<bool(pennork_client&)> ready, std::string lines,
                      std::size_t count, std::vector<fields_t>& answers) {
        auto on_own_thread = std::make_shared<std::atomic<bool>>(false);
        auto& c = connect(options, [this, on_own_thread] {
            if (!*on_own_thread) host->settle();
        });
        *on_own_thread = true;
        return std::thread([&c, ready = std::move(ready), lines = std::move(lines), count, &answers] {
            if (!c.raw.wait_for([&] { return ready(c); })) return;
            c.raw.send(lines);
            c.raw.wait_for([&] {
                answers.clear();
                for (auto const& m : c.messages())
                    if (m.at(0) != "0" && m.at(0) != "*" && m.at(1) != "begin") answers.push_back(m);
                return answers.size() >= count;
            });
        });
    }
    // A client whose waits run the engine on the test's thread only, so that
    // it may also send and wait from the thread of a command's work.
    pennork_client& connect_for_any_thread(std::string const& options = "") {
        return connect(options, [this, test_thread = std::this_thread::get_id()] {
            if (std::this_thread::get_id() == test_thread) host->settle();
        });
    }
    // What arrived without asking (after letting the server work).
    std::vector<fields_t> unasked(pennork_client& c) {
        // A question of its own marks the end of what came before it.
        auto all = c.ask("zz get unicorn");
        all.pop_back();
        return all;
    }
    std::string show() { return host->xml("/show"); }

    std::unique_ptr<plugin_test_host> host;
    int port = 0;
    std::vector<std::unique_ptr<pennork_client>> clients;
};

// ---------------------------------------------------------------- connection

TEST_F(pennork_test, the_first_line_gets_the_capability_list_whatever_its_options) {
    start("<show name=\"show\"/>");
    for (std::string const options : {"", "noevents pretty", "nonsense words", "xmlscheduling_feedback"}) {
        SCOPED_TRACE(options);
        connect(options);
    }
    auto& c = connect();
    EXPECT_EQ(c.reply("5 protocol"), (fields_t{"5", "protocol", "pennork", "noevents", "pretty", "prettycolors",
                                               "uri", "xmlscheduling"}));
}

TEST_F(pennork_test, an_id_alone_is_incomplete_and_an_empty_message_gets_no_answer) {
    start("<show name=\"show\"/>");
    auto& c = connect();
    ASSERT_TRUE(c.raw.send("{0}\r\n"));
    EXPECT_EQ(c.ask("1"), (std::vector<fields_t>{{"1", "error", "syntax", "incomplete command"}}));
    EXPECT_EQ(c.ask("2 nosuch"), (std::vector<fields_t>{{"2", "error", "not_implemented", "nosuch"}}));
}

TEST_F(pennork_test, the_picture_and_the_writer_follow_the_last_protocol_command) {
    start("<show><a k=\"v\"/></show>");
    auto& c = connect();
    auto plain = c.reply("1 get unicorn");
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[1], "ok");
    EXPECT_EQ(plain[2].size(), 437u);
    EXPECT_EQ(plain[2].find('\x1b'), std::string::npos);
    std::size_t breaks = 0;
    for (std::size_t at = 0; (at = plain[2].find("\r\n", at)) != std::string::npos; at += 2) ++breaks;
    EXPECT_EQ(breaks, 24u);
    // A depth is not read for the picture; five fields are too many.
    EXPECT_EQ(c.reply("2 get unicorn x"), plain.size() ? (fields_t{"2", "ok", plain[2]}) : fields_t{});
    EXPECT_EQ(c.reply("3 get unicorn 1 2"), (fields_t{"3", "error", "syntax", "Usage: get <path> [<depth>]"}));

    c.reply("4 protocol pennork prettycolors");
    auto const coloured = c.reply("5 get unicorn");
    EXPECT_EQ(coloured[2].size(), 1139u);
    EXPECT_NE(coloured[2].find("\x1b["), std::string::npos);
    EXPECT_NE(c.reply("6 get /show")[2].find("\x1b["), std::string::npos);

    c.reply("7 protocol pennork pretty");
    auto const pretty = c.reply("8 get /show")[2];
    EXPECT_EQ(pretty.find('\x1b'), std::string::npos);
    EXPECT_NE(pretty.find('\n'), std::string::npos) << pretty;

    c.reply("9 protocol pennork");
    EXPECT_EQ(c.reply("10 get unicorn")[2], plain[2]);
    EXPECT_EQ(c.reply("11 get /show")[2], "<show><a k=\"v\"/></show>");
}

TEST_F(pennork_test, close_says_goodbye_and_closes) {
    start("<show name=\"show\"/>");
    auto& c = connect();
    EXPECT_EQ(c.reply("1 close now"), (fields_t{"1", "error", "syntax", "usage: close"}));
    auto const r = c.reply("2 close");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1], "ok");
    EXPECT_GE(r[2].size(), 14u);
    EXPECT_TRUE(c.raw.wait_for_eof());
}

// ---------------------------------------------------------------- errors

TEST_F(pennork_test, bad_commands_get_their_error_and_change_nothing) {
    struct case_t {
        std::string line;
        fields_t reply; // after the id
    };
    std::string const get_usage = "Usage: get <path> [<depth>]";
    std::string const set_attr_usage = "Usage: set attribute <path> <key> <value>";
    std::string const key_text = "The key must be a valid XML attribute name";
    std::string const insert_usage = "Usage: insert <path> first|last|before|after ...";
    std::string const copy_usage = "Usage: copy <source-path> <dest-path> first|last|before|after [sibling]";
    std::string const move_usage = "Usage: move <old-path> <new-path> first|last|before|after [sibling] ...";
    std::string const schedule_xml_usage =
        "usage: schedule-xml <xml> <feedback-basepath> <description> <loglevel> <env-path> [ <k1> <v1> ... ]";
    std::string const level_text = "<loglevel> must be a valid unsigned integer in the range [0-100]";
    std::vector<case_t> const cases{
        {"nosuch x", {"not_implemented", "nosuch"}},
        {"GET /show", {"not_implemented", "GET"}},
        // Only the exact command words start an XML tail.
        {"INSERT /show/x first " + chunk("<n/>"), {"not_implemented", "INSERT"}},
        {"Replace /show/a " + chunk("<n/>"), {"not_implemented", "Replace"}},
        {"get", {"syntax", get_usage}},
        {"get /show 1 2", {"syntax", get_usage}},
        {"get /show x", {"syntax", get_usage}},
        {"get /show 1x", {"syntax", get_usage}},
        {"get /show {0}", {"syntax", get_usage}},
        {"get /show {2} 1", {"syntax", get_usage}},
        {"get /show 99999999999", {"syntax", get_usage}},
        {"get /show -1", {"syntax", "depth can not be negative"}},
        {"get /nosuch", {"inexistent", "/nosuch"}},
        {"get show", {"inexistent", "show"}},
        {"get {0}", {"inexistent", ""}},
        {"get /show/d/_", {"inexistent", "/show/d/_"}},
        {"set", {"syntax", "Usage: set attribute|text <path> ..."}},
        {"set value /show", {"syntax", "Usage: set attribute|text <path> ..."}},
        {"set attribute /show k", {"syntax", set_attr_usage}},
        {"set attribute /show k v w", {"syntax", set_attr_usage}},
        {"set attribute /nosuch k v", {"inexistent", "/nosuch"}},
        {"set attribute /show 1k v", {"invalid", key_text}},
        {"set attribute /show {3}k k v", {"invalid", key_text}},
        {"set attribute /show {0} v", {"invalid", key_text}},
        {"set attribute /show {2}k\xA9 v", {"invalid", key_text}},
        {"set attribute /show name a/b", {"invalid", "The \"name\" attribute may not contain \"/\""}},
        {"set attribute /show name {3}a\x01z", {"invalid", "The \"name\" attribute must be valid as an XML attribute"}},
        {"set attribute /show encoding base-64", {"invalid", "This attribute is reserved for serializing purposes"}},
        {"set attribute /show attribute_encoding x", {"invalid", "This attribute is reserved for serializing purposes"}},
        {"set attribute /show/a status good", {"not_allowed", "The status attribute is not allowed to set"}},
        {"set text /show", {"syntax", "Usage: set text <path> <text>"}},
        {"set text /nosuch t", {"inexistent", "/nosuch"}},
        {"delete", {"syntax", "Usage: delete <path>"}},
        {"delete /show/nosuch", {"inexistent", "/show/nosuch"}},
        {"ensure-path", {"syntax", "Usage: ensure-path <path>"}},
        {"ensure-path show/x", {"invalid", "invalid path (must start with /)"}},
        {"ensure-path {0}", {"invalid", "invalid path (must start with /)"}},
        {"insert /show", {"syntax", insert_usage}},
        {"insert /show/x middle", {"syntax", insert_usage}},
        {"insert /show/x before", {"syntax", insert_usage}},
        {"replace", {"syntax", "Usage: replace <path> <xml>"}},
        {"copy /show/a /show/c", {"syntax", copy_usage}},
        {"copy /show/a /show/c middle", {"syntax", copy_usage}},
        {"copy /show/a /show/c first b", {"syntax", copy_usage}},
        {"copy /show/a /show/c before", {"syntax", copy_usage}},
        {"copy /nosuch /show/c last", {"inexistent", "/nosuch"}},
        {"copy /show/a / last", {"not_allowed", "copy to root not allowed."}},
        {"copy /show/a /nosuch/c last", {"inexistent", "/nosuch"}},
        {"copy /show/a /show/c before zz", {"inexistent", "/show/zz"}},
        {"move /show/a /show/c", {"syntax", move_usage}},
        {"move /show/a /show/c middle", {"syntax", move_usage}},
        {"move /show/a /show/c before", {"syntax", move_usage}},
        {"move /nosuch /show/c last", {"inexistent", "/nosuch"}},
        {"move /show/a / last", {"not_allowed", "move to root not allowed. Use the replace command."}},
        {"move /show/a /nosuch/c last", {"inexistent", "/nosuch"}},
        {"move /show/a /show/c after zz", {"inexistent", "/show/zz"}},
        {"close x", {"syntax", "usage: close"}},
        {"reinitialize now", {"syntax", "Usage: reinitialize"}},
        {"schedule /show/a", {"syntax", "usage: schedule <path> <feedback-basepath> <description> <loglevel> "
                                        "<env-path> [ <k1> <v1> ... ]"}},
        {"schedule /show/a {0} {0} {0} {0} k", {"syntax", "incomplete key-value pair"}},
        {"schedule /nosuch {0} {0} {0} {0}", {"inexistent", "/nosuch"}},
        {"schedule /show/a /nosuch d 50 {0}", {"inexistent", "/nosuch"}},
        {"schedule /show/a /show {0} 50 {0}", {"syntax", "<description> can not be empty"}},
        {"schedule /show/a /show d 101 {0}", {"syntax", level_text}},
        {"schedule /show/a /show d 5x {0}", {"syntax", level_text}},
        {"schedule /show/a /show d {0} {0}", {"syntax", level_text}},
        {"schedule /show/a /show d -1 {0}", {"syntax", level_text}},
        {"schedule /show/a /show d 99999999999999999999999 {0}", {"syntax", level_text}},
        {"schedule-xml", {"syntax", schedule_xml_usage}},
        {"uri /show", {"syntax", "usage: uri <path> <type> [base uri]"}},
        {"uri /nosuch show", {"inexistent", "/nosuch"}},
        {"uri /show show", {"invalid", "Missing HTTP handler."}},
    };
    start("<show><a/><b/><d>lead<e/>tail</d></show>");
    std::string const before = show();
    auto& c = connect();
    auto& watcher = connect();
    int id = 1;
    for (auto const& k : cases) {
        SCOPED_TRACE(k.line);
        std::string const n = std::to_string(id++);
        fields_t expected{n, "error"};
        expected.insert(expected.end(), k.reply.begin(), k.reply.end());
        // Only the reply: no begin, no event.
        EXPECT_EQ(c.ask(n + " " + k.line), std::vector<fields_t>{expected});
    }
    EXPECT_EQ(show(), before);
    EXPECT_TRUE(unasked(watcher).empty());
}

TEST_F(pennork_test, an_xml_tail_that_does_not_parse_is_invalid_and_the_next_message_is_read) {
    start("<show><a/></show>");
    std::string const before = show();
    auto& c = connect();
    auto const r = c.reply("1 replace /show/a " + chunk("<a><b></a>"));
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ((fields_t{r[0], r[1], r[2]}), (fields_t{"1", "error", "invalid"}));
    EXPECT_FALSE(r[3].empty());
    // A name holding "/" is refused by the parser's checks.
    EXPECT_EQ(c.reply("2 insert /show/x last " + chunk("<x name=\"p/q\"/>"))[2], "invalid");
    EXPECT_EQ(c.reply("3 get /show"), (fields_t{"3", "ok", before}));
}

TEST_F(pennork_test, a_failure_of_the_tree_still_answers_and_restores_the_subscription) {
    start("<show><a/></show>");
    auto& quiet = connect("noevents");
    auto& other = connect();
    EXPECT_EQ(quiet.reply("1 move /show /show/a/x last"),
              (fields_t{"1", "error", "unspecified", "Cannot insert a node as a descendant to itself!"}));
    // The quiet client is not subscribed again: another client's change
    // does not reach it.
    other.reply("2 set attribute /show/a k v");
    EXPECT_TRUE(unasked(quiet).empty());
}

TEST_F(pennork_test, a_text_ending_in_a_cut_utf8_character_keeps_the_framing) {
    start("<show><a/></show>");
    auto& c = connect();
    c.reply("1 set text /show/a " + chunk("abc\xC3"));
    c.reply("2 set attribute /show/a k " + chunk("abc\xC3"));
    auto const r = c.reply("3 get /show/a");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1], "ok");
    EXPECT_EQ(r[2], "<a encoding=\"base-64\" attribute_encoding=\"base-64\" k=\"YWJjww==\">YWJjww==</a>");
    EXPECT_EQ(c.reply("4 get unicorn")[1], "ok");
}

// ---------------------------------------------------------------- tree commands

TEST_F(pennork_test, get_writes_the_element_whole_or_to_a_depth) {
    start("<show><a k=\"1\">t<b/><c>x</c></a><e/></show>");
    auto& c = connect();
    struct case_t {
        std::string line;
        std::string xml;
    };
    std::vector<case_t> const cases{
        {"get /show", "<show><a k=\"1\">t<b/><c>x</c></a><e/></show>"},
        {"get /show 0", "<show>2 element, 0 text</show>"},
        {"get /show +0", "<show>2 element, 0 text</show>"},
        {"get /show 1", "<show><a k=\"1\">2 element, 1 text</a><e/></show>"},
        {"get /show 5", "<show><a k=\"1\">t<b/><c>x</c></a><e/></show>"},
        {"get /show/a/c", "<c>x</c>"},
    };
    int id = 1;
    for (auto const& k : cases) {
        SCOPED_TRACE(k.line);
        std::string const n = std::to_string(id++);
        EXPECT_EQ(c.ask(n + " " + k.line), (std::vector<fields_t>{{n, "ok", k.xml}}));
    }
}

TEST_F(pennork_test, set_delete_and_ensure_path_change_the_tree) {
    start("<show><a k=\"1\">old<b/></a><c/></show>");
    auto& c = connect("noevents");
    EXPECT_EQ(c.reply("1 set attribute /show/a k 2"), (fields_t{"1", "ok", "2"}));
    EXPECT_EQ(c.reply("2 set attribute /show/a fresh {0}"), (fields_t{"2", "ok", ""}));
    EXPECT_EQ(c.reply("3 set attribute /show/c name z"), (fields_t{"3", "ok", "z"}));
    EXPECT_EQ(c.reply("4 set text /show/a new"), (fields_t{"4", "ok"}));
    EXPECT_EQ(c.reply("5 delete /show/z"), (fields_t{"5", "ok"}));
    EXPECT_EQ(c.reply("6 ensure-path /show/x/y"), (fields_t{"6", "ok"}));
    EXPECT_EQ(c.reply("7 ensure-path /show/x/y"), (fields_t{"7", "ok"}));
    EXPECT_EQ(show(), "<show><a k=\"2\">new<b/></a><entry name=\"x\"><entry name=\"y\"/></entry></show>");
}

// A client that reads sets a text longer than the connection's queue
// limit (16 MiB): its own echo of it is as long, and it still gets the
// echo and the answer, and stays connected.
TEST_F(pennork_test, a_text_longer_than_the_queue_limit_reaches_a_client_that_reads) {
    start("<show><a>old</a></show>");
    auto& c = connect("noevents");
    std::string const text(17 * 1024 * 1024, 't');
    ASSERT_TRUE(c.raw.send("1 set text /show/a " + chunk(text) + "\r\n"));
    auto const answered = [&] {
        std::string const& got = c.raw.received();
        return got.size() >= text.size() && got.ends_with("1 ok\r\n");
    };
    ASSERT_TRUE(c.raw.wait_for(answered)) << c.raw.received().substr(0, 200) << "\n" << host->log();
    auto messages = c.messages();
    ASSERT_GE(messages.size(), 3u);
    messages.erase(messages.begin(), messages.end() - 3); // the protocol line before them
    EXPECT_EQ(messages[0], (fields_t{"1", "begin"}));
    EXPECT_EQ(messages[1], event({"set", "text", "/show/a", text}));
    EXPECT_EQ(messages[2], (fields_t{"1", "ok"}));
    c.skip();
    EXPECT_EQ(c.reply("2 get unicorn").at(1), "ok") << "still connected";
    EXPECT_EQ(host->log().find("dropping the connection"), std::string::npos) << host->log();
}

// The event of a long set text, made once for every listener, reaches
// each one (compact, pretty, coloured) as exactly the line a message of
// its fields gives, and the client whose command it is between its begin
// and its answer; the tree holds the text as sent. The next change of the
// same text is a line of its own.
TEST_F(pennork_test, a_long_set_text_reaches_every_listener_of_every_form_as_its_line) {
    start("<show><a>old</a></show>");
    std::vector<std::string> const forms{"", "pretty", "prettycolors", ""};
    for (auto const& f : forms) connect(f);
    auto& worker = connect("noevents");
    std::string text;
    while (text.size() < 8 * 1024 * 1024) text += "a b{c}\r\n\xc3\xa9 ";
    int id = 1;
    for (std::string const& changed : {text, std::string("short"), text + "!"}) {
        SCOPED_TRACE(changed.size());
        for (std::size_t i = 0; i < forms.size(); ++i) clients[i]->raw.clear();
        worker.raw.clear();
        worker.skip();
        std::string const n = std::to_string(id++);
        EXPECT_EQ(worker.reply(n + " set text /show/a " + chunk(changed)), (fields_t{n, "ok"}));
        std::string const expected = kerrow::message("*")("set")("text")("/show/a")(changed).text() + "\r\n";
        EXPECT_TRUE(worker.raw.received() == n + " begin\r\n" + expected + n + " ok\r\n")
            << worker.raw.received().size() << " bytes";
        EXPECT_TRUE(host->with_document([&](tollary::trevo::node const& root) {
            return tollary::trevo::treeutil::get_text_content(tollary::trevo::treeutil::get_entry(root, "/show/a"));
        }) == changed);
        for (std::size_t i = 0; i < forms.size(); ++i) {
            SCOPED_TRACE("client " + std::to_string(i) + " " + forms[i]);
            auto& c = *clients[i];
            EXPECT_TRUE(c.raw.wait_for([&] { return c.raw.received().size() >= expected.size(); }));
            EXPECT_TRUE(c.raw.received() == expected) << c.raw.received().size() << " bytes";
        }
    }
}

// A `get` of an element holding a long text (longer than the connection's
// buffers hold) is written at the client's pace in pieces cut inside the
// text: while its client reads nothing more, another client changes the
// text and then deletes the element, and the answer is still the element
// as the command found it.
TEST_F(pennork_test, a_get_of_a_long_text_is_the_text_the_command_found_whatever_changes_between_its_pieces) {
    start("<show><a>old</a><b>after</b></show>");
    std::string text;
    while (text.size() < 24u * 1024 * 1024) text += "a<b>&c\"d\r\n\xC3\xA9\xE2\x82\xAC ";
    host->with_document([&](tollary::trevo::node const& root) {
        tollary::trevo::treeutil::set_text_content(tollary::trevo::treeutil::get_entry(root, "/show/a"), text);
        return 0;
    });
    std::string const found = host->xml("/show/a");
    auto& reader = connect("noevents");
    auto& other = connect("noevents");
    ASSERT_TRUE(reader.raw.send("1 get /show/a\r\n"));
    ASSERT_TRUE(reader.raw.wait_for([&] { return reader.raw.received().size() >= 1024 * 1024; }));
    EXPECT_EQ(other.reply("2 set text /show/a {7}changed"), (fields_t{"2", "ok"}));
    EXPECT_EQ(other.reply("3 delete /show/a"), (fields_t{"3", "ok"}));
    auto const answer = reader.until_reply("1");
    ASSERT_EQ(answer.size(), 1u);
    ASSERT_EQ(answer[0].size(), 3u);
    EXPECT_EQ(answer[0][1], "ok");
    EXPECT_TRUE(answer[0][2] == found) << answer[0][2].size() << " bytes against " << found.size();
    EXPECT_FALSE(host->exists("/show/a"));
}

// Large subtree events, each made on a thread of its own and written to a
// listener that reads from the event's own text, keep no count of their
// size once written: one after another, more of them than the queue limit
// holds at once, they all reach the listener, which stays connected.
TEST_F(pennork_test, large_events_one_after_another_reach_a_listener_that_reads) {
    start("<show/>");
    auto& listener = connect("");
    auto& worker = connect("noevents");
    std::string xml = "<x>";
    while (xml.size() < 6 * 1024 * 1024) xml += "<i k=\"a value of some length\">text</i>";
    xml += "</x>";
    int const events = 4; // 24 MB in all, past the 16 MiB limit
    std::size_t received = 0;
    for (int n = 1; n <= events; ++n) {
        SCOPED_TRACE(n);
        std::string const name = "e" + std::to_string(n);
        std::string const element = "<x name=\"" + name + "\"" + xml.substr(2);
        EXPECT_EQ(worker.reply(std::to_string(n) + " insert /show last " + chunk(element))[1], "ok");
        std::string const marker = "name=\"" + name + "\"";
        EXPECT_TRUE(listener.raw.wait_for([&] {
            return listener.raw.received().find(marker, received) != std::string::npos &&
                   listener.raw.received().ends_with("\r\n") && listener.raw.received().size() > received + 6 * 1024 * 1024;
        }));
        received = listener.raw.received().size();
    }
    EXPECT_EQ(host->log().find("dropping the connection"), std::string::npos) << host->log().substr(0, 2000);
}

// A deleted element of many children is taken apart after the reply, in
// turns of the engine's loop (bench/engine_stalls times them): a node of
// it that someone still holds ends up without children, and the rest of
// the tree is untouched.
TEST_F(pennork_test, a_large_deleted_element_is_taken_apart_after_the_reply) {
    std::string many = "<many>";
    for (int i = 0; i < 20000; ++i) many += "<i/>";
    start("<show>" + many + "</many><a/></show>");
    auto& c = connect("noevents");
    tollary::trevo::node held = host->with_document([](tollary::trevo::node const& root) {
        return tollary::trevo::treeutil::get_entry(root, "/show/many");
    });
    ASSERT_TRUE(held);
    EXPECT_EQ(c.reply("1 delete /show/many"), (fields_t{"1", "ok"}));
    EXPECT_TRUE(host->settle_until([&] {
        return host->with_document([&](tollary::trevo::node const&) { return held->number_of_children() == 0; });
    }));
    EXPECT_EQ(show(), "<show><a/></show>");
    host->with_document([&](tollary::trevo::node const&) { held.reset(); });
}

// ---------------------------------------------------------------- structure commands

TEST_F(pennork_test, elements_are_placed_where_the_command_says) {
    struct case_t {
        std::string line;
        fields_t reply; // after the id
        std::string show;
    };
    std::string const n = chunk("<n status=\"bad\" k=\"1\"/>");
    std::string const placed = "<n k=\"1\"/>";
    std::vector<case_t> const cases{
        {"insert /show/x last " + n, {"ok", "n"}, "<a status=\"s\"><i status=\"t\"/></a><b/>" + placed},
        {"insert /show/x first " + n, {"ok", "n"}, placed + "<a status=\"s\"><i status=\"t\"/></a><b/>"},
        {"insert /show/x before b " + n, {"ok", "n"}, "<a status=\"s\"><i status=\"t\"/></a>" + placed + "<b/>"},
        {"insert /show/x after a " + n, {"ok", "n"}, "<a status=\"s\"><i status=\"t\"/></a>" + placed + "<b/>"},
        {"insert /show/x before zz " + n, {"inexistent", "/show/zz"}, ""},
        {"insert /nosuch/x last " + n, {"inexistent", "/nosuch"}, ""},
        {"insert {0} last " + n, {"syntax", "empty path"}, ""},
        {"insert show last " + n, {"syntax", "path must start with /"}, ""},
        {"insert / first " + n, {"not_allowed", "root node already exists - there can only be one"}, ""},
        {"insert / last " + n, {"not_allowed", "root node already exists - there can only be one"}, ""},
        {"insert / before a " + n, {"syntax", "Usage: insert <path> first|last <xml>"}, ""},
        {"replace /show/a " + n, {"ok", "n"}, placed + "<b/>"},
        {"replace /show/x " + n, {"ok", "n"}, "<a status=\"s\"><i status=\"t\"/></a><b/>" + placed},
        {"replace /nosuch/x " + n, {"inexistent", "/nosuch"}, ""},
        {"replace show " + n, {"syntax", "path must start with /"}, ""},
        {"copy /show/a /show/c last", {"ok", "c"}, "<a status=\"s\"><i status=\"t\"/></a><b/><a name=\"c\"><i/></a>"},
        {"copy /show/a /show/c first", {"ok", "c"}, "<a name=\"c\"><i/></a><a status=\"s\"><i status=\"t\"/></a><b/>"},
        {"copy /show/a /show/c before b", {"ok", "c"}, "<a status=\"s\"><i status=\"t\"/></a><a name=\"c\"><i/></a><b/>"},
        {"copy /show/a /show/c after b", {"ok", "c"}, "<a status=\"s\"><i status=\"t\"/></a><b/><a name=\"c\"><i/></a>"},
        {"move /show/b /show/x first", {"ok", "b"}, "<b/><a status=\"s\"><i status=\"t\"/></a>"},
        {"move /show/a /show/x after b", {"ok", "a"}, "<b/><a><i/></a>"},
        {"move /show/a /show/x before b extra", {"ok", "a"}, "<a><i/></a><b/>"},
        {"move /show/a /other/x last", {"ok", "a"}, "<b/>"},
    };
    std::string const body = "<show><a status=\"s\"><i status=\"t\"/></a><b/></show><other name=\"other\"/>";
    for (auto const& k : cases) {
        SCOPED_TRACE(k.line);
        start(body);
        std::string const before = show() + host->xml("/other");
        auto& c = connect("noevents");
        fields_t expected{"1"};
        if (k.reply[0] != "ok") expected.push_back("error");
        expected.insert(expected.end(), k.reply.begin(), k.reply.end());
        EXPECT_EQ(c.reply("1 " + k.line), expected);
        if (k.show.empty())
            EXPECT_EQ(show() + host->xml("/other"), before);
        else
            EXPECT_EQ(show(), "<show>" + k.show + "</show>");
        clients.clear();
        host.reset();
    }
}

TEST_F(pennork_test, copy_and_move_to_a_path_below_the_root_element) {
    start("<show><a/></show>");
    auto& c = connect("noevents");
    EXPECT_EQ(c.reply("1 copy /show/a /x last"), (fields_t{"1", "ok", "x"}));
    EXPECT_EQ(host->xml("/x"), "<a name=\"x\"/>");
    EXPECT_EQ(c.reply("2 move /x /show/y first"), (fields_t{"2", "ok", "x"}));
    EXPECT_EQ(show(), "<show><a name=\"x\"/><a/></show>");
}

TEST_F(pennork_test, the_root_element_can_be_replaced_deleted_and_inserted_again) {
    start("<show name=\"show\"/>");
    auto& c = connect("noevents");
    EXPECT_EQ(c.reply("1 replace / " + chunk("<entry><show name=\"new\"/></entry>")), (fields_t{"1", "ok", "/"}));
    EXPECT_EQ(c.reply("2 get /"), (fields_t{"2", "ok", "<entry><show name=\"new\"/></entry>"}));
    EXPECT_EQ(c.reply("3 delete /"), (fields_t{"3", "ok"}));
    EXPECT_EQ(c.reply("4 get /"), (fields_t{"4", "error", "inexistent", "/"}));
    EXPECT_EQ(c.reply("5 insert / before x " + chunk("<entry/>")),
              (fields_t{"5", "error", "syntax", "Usage: insert <path> first|last <xml>"}));
    EXPECT_EQ(c.reply("6 insert / first " + chunk("<entry><z/></entry>")), (fields_t{"6", "ok", "/"}));
    EXPECT_EQ(c.reply("7 get /"), (fields_t{"7", "ok", "<entry><z/></entry>"}));
    EXPECT_EQ(c.reply("8 insert / middle " + chunk("<entry/>")),
              (fields_t{"8", "error", "syntax", "Usage: insert <path> first|last|before|after ..."}));
}

// ---------------------------------------------------------------- large copies and moves

using tollary::plugin::parlex::command_pieces;

// A size from which nothing is done in pieces.
constexpr std::size_t one_piece = std::size_t(1) << 40;

// Copies, moves and schedule-xml in pieces from the smallest subtree on,
// a piece on the loop a step of a few nodes or children; the sizes of the
// server again afterwards.
struct small_pieces {
    small_pieces() {
        command_pieces = {};
        command_pieces.copy_at_once = command_pieces.move_at_once = command_pieces.schedule_at_once = 0;
        command_pieces.piece_time = std::chrono::microseconds(0);
        command_pieces.steps_per_look = 16;
    }
    ~small_pieces() { command_pieces = {}; }
};

// What `run` gives with every schedule in one piece, then in the smallest
// pieces.
template <class Run>
auto scheduled_whole_and_in_pieces(Run const& run) {
    command_pieces.schedule_at_once = one_piece;
    auto whole = run();
    command_pieces = {};
    small_pieces small;
    auto pieces = run();
    return std::make_pair(std::move(whole), std::move(pieces));
}

// A log line's stamps taken out of `text` (they are the wall clock's).
void erase_stamps(std::string& text) {
    std::string const stamp = " timestamp=\"";
    for (std::size_t at; (at = text.find(stamp)) != std::string::npos;)
        text.erase(at, text.find('"', at + stamp.size()) + 1 - at);
}

// An element of `n` children with status values, texts and entry names
// that repeat ("i", "i#2", ...), as copies and moves carry them.
std::string big_element(int n) {
    std::string s = "<big status=\"top\" k=\"v\">";
    for (int i = 0; i < n; ++i)
        s += "<i status=\"s" + std::to_string(i) + "\">t" + std::to_string(i) + "<j status=\"u\"/><j/></i>";
    return s + "</big>";
}

// What a command did: the bytes its client and the listeners got, the
// tree after it, and (where counted) the references that say "no".
struct command_outcome {
    std::string worker, listeners, tree;
    std::size_t gone = 0;
};

// `run` of `line` in one piece, then in pieces: each side's bytes and the
// tree equal (compared as booleans: a difference would print megabytes).
// Gives the one-piece outcome and the other.
template <class Run>
std::pair<command_outcome, command_outcome> in_one_piece_and_in_pieces(Run const& run, std::string const& line) {
    command_pieces.copy_at_once = command_pieces.move_at_once = one_piece;
    command_outcome const whole = run(line);
    command_pieces = {};
    command_outcome const pieces = [&] {
        small_pieces small;
        return run(line);
    }();
    EXPECT_TRUE(pieces.worker == whole.worker) << pieces.worker.substr(0, 600) << "\n" << whole.worker.substr(0, 600);
    EXPECT_TRUE(pieces.listeners == whole.listeners);
    EXPECT_TRUE(pieces.tree == whole.tree) << pieces.tree.substr(0, 600) << "\n" << whole.tree.substr(0, 600);
    return {whole, pieces};
}

// A large copy or move done in pieces answers, changes the tree and tells
// every listener (of either writer form) exactly what the one-piece form
// does: the bytes of each connection and the document are equal.
TEST_F(pennork_test, large_copies_and_moves_in_pieces_equal_the_one_piece_form) {
    struct case_t {
        std::string line, event; // the event's start ("" for a refused command)
    };
    std::vector<case_t> const cases{
        {"copy /show/big /show/c last", "* insert"},   {"copy /show/big /show/c before b", "* insert"},
        {"copy /show/big /other/c first", "* insert"}, {"move /show/big /show/x after b", "* move"},
        {"move /show/big /other/x last", "* move"},    {"move /show/big /show/big/i/x last", ""},
    };
    auto const run = [&](std::string const& line) {
        start("<show>" + big_element(300) + "<b/></show><other name=\"other\"/>");
        auto& compact = connect();
        auto& pretty = connect("pretty");
        auto& worker = connect();
        worker.ask("1 " + line);
        unasked(compact);
        unasked(pretty);
        command_outcome o{worker.raw.received(), compact.raw.received() + pretty.raw.received(),
                          host->xml("/show") + host->xml("/other")};
        clients.clear();
        host.reset();
        return o;
    };
    for (auto const& [line, event] : cases) {
        SCOPED_TRACE(line);
        auto const whole = in_one_piece_and_in_pieces(run, line).first;
        if (!event.empty()) {
            EXPECT_NE(whole.listeners.find(event), std::string::npos);
        }
    }
}

// A throw between two pieces of a large move answers the command's error
// (the element is not moved); the connection's next command, sent behind
// it, answers after it, and the move answers once tried again.
TEST_F(pennork_test, a_throw_between_pieces_answers_the_error_and_the_next_command_goes_on) {
    start("<show>" + big_element(300) + "<b/></show>");
    small_pieces const small;
    int thrown = 0;
    command_pieces.between = [&] {
        if (thrown++ == 0) throw std::runtime_error("a piece failed");
    };
    auto& c = connect();
    ASSERT_TRUE(c.raw.send("1 move /show/big /show/x after b\r\n2 get /show/b\r\n"));
    auto const answers = c.until_reply("2");
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back().at(1), "ok");
    EXPECT_NE(std::find(answers.begin(), answers.end(), fields_t{"1", "error", "unspecified", "a piece failed"}),
              answers.end())
        << "the move answered its error first";
    EXPECT_TRUE(host->exists("/show/big"));
    EXPECT_EQ(c.reply("3 move /show/big /show/x after b"), (fields_t{"3", "ok", "big"}));
    EXPECT_GT(thrown, 1) << "in pieces again";
    command_pieces.between = nullptr;
}

// The engine's reference listening (a mapper on the document node, a path
// prefix listener on the document) on the host's document while it lives.
struct reference_listening {
    explicit reference_listening(tollary::trevo::document const& d) : doc(d) {
        tollary::trevo::document_lock lock(doc);
        doc->set_component("path_prefix_mapper", std::make_shared<tollary::trevo::path_prefix_mapper>());
        doc->add_document_listener(&listener);
    }
    ~reference_listening() {
        tollary::trevo::document_lock lock(doc);
        doc->remove_document_listener(&listener);
    }
    tollary::trevo::document doc;
    tollary::trevo::path_prefix_listener listener;
};

// An element of `n` children, every tenth holding a "ref" to /target
// deeper down, and one ref to /show/c. (The document is loaded before the
// references are listened to: the source's own say nothing.)
std::string big_element_with_references(int n) {
    std::string s = "<big><ref>/show/c</ref>";
    for (int i = 0; i < n; ++i) {
        s += "<i status=\"s\">t";
        if (i % 10 == 0) s += "<j><ref exists=\"stale\">/target</ref></j>";
        s += "</i>";
    }
    return s + "</big>";
}

// The references of a large copy or move placed in pieces get their
// listeners (not found by a walk of the placed subtree on the loop) exactly
// as the one-piece form's walk gives them: the tree, the replies and every
// listener's bytes are equal, also once their target goes and each of them
// says so, in the same order.
TEST_F(pennork_test, the_references_of_large_copies_and_moves_in_pieces_are_heard_as_in_one_piece) {
    // The references the command placed that say "no" in the end: those to
    // /target, and the one to /show/c where it is not there.
    std::vector<std::pair<std::string, std::size_t>> const cases{
        {"copy /show/big /show/c last", 60}, {"move /show/big /other/c last", 61}, {"copy /show/big /other/c first", 61}};
    auto const run = [&](std::string const& line) {
        start("<show>" + big_element_with_references(600) + "<b/></show><other name=\"other\"/><target/>");
        command_outcome o;
        {
            reference_listening refs(host->document());
            auto& compact = connect();
            auto& worker = connect();
            worker.ask("1 " + line);
            worker.ask("2 delete /target");
            unasked(compact);
            o.worker = worker.raw.received();
            o.listeners = compact.raw.received();
            o.tree = host->xml("/show") + host->xml("/other");
            for (std::size_t at = 0; (at = o.tree.find("exists=\"no\"", at)) != std::string::npos; ++at) ++o.gone;
            clients.clear();
        }
        host.reset();
        return o;
    };
    for (auto const& [line, gone] : cases) {
        SCOPED_TRACE(line);
        auto const [whole, pieces] = in_one_piece_and_in_pieces(run, line);
        EXPECT_EQ(whole.gone, gone);
        EXPECT_EQ(pieces.gone, whole.gone);
    }
}

// The commands a client sends right after a large copy or move wait for
// it, and all the replies come in the order of the commands (an XML tail
// that does not parse among them).
TEST_F(pennork_test, the_commands_after_a_large_copy_or_move_wait_for_it) {
    small_pieces small;
    start("<show>" + big_element(300) + "<b/></show><other name=\"other\"/>");
    auto& c = connect("noevents");
    ASSERT_TRUE(c.raw.send("1 copy /show/big /show/c last\r\n2 set attribute /show/c k w\r\n"
                           "3 move /show/c /other/c last\r\n4 insert /other/c last {6}<a<b/>\r\n"
                           "5 get /other/c/i#300/j 0\r\n6 move /other/c /show/d first\r\n7 get /show/d/j\r\n"));
    ASSERT_TRUE(c.raw.wait_for([&] {
        auto const all = c.messages();
        return !all.empty() && all.back().at(0) == "7";
    }));
    std::vector<fields_t> replies;
    for (auto const& m : c.messages())
        if (m.at(0) != "0" && m.at(0) != "*" && m.at(1) != "begin") replies.push_back(m);
    ASSERT_EQ(replies.size(), 7u) << c.raw.received().substr(0, 2000);
    EXPECT_EQ(replies[0], (fields_t{"1", "ok", "c"}));
    EXPECT_EQ(replies[1], (fields_t{"2", "ok", "w"}));
    EXPECT_EQ(replies[2], (fields_t{"3", "ok", "c"}));
    EXPECT_EQ((fields_t{replies[3].at(0), replies[3].at(1), replies[3].at(2)}), (fields_t{"4", "error", "invalid"}));
    EXPECT_EQ(replies[4], (fields_t{"5", "ok", "<j/>"}));
    EXPECT_EQ(replies[5], (fields_t{"6", "ok", "c"}));
    EXPECT_EQ(replies[6], (fields_t{"7", "error", "inexistent", "/show/d/j"}));
    EXPECT_EQ(host->attribute("/show/c", "k"), "w");
    EXPECT_EQ(host->xml("/show/c").find("status"), std::string::npos);
    EXPECT_EQ(host->attribute("/show/big/i#300", "status"), "s299") << "the source keeps its values";
}

// The answers `c` got so far: neither events nor begin lines, nor the
// protocol's.
std::vector<fields_t> answers_of(pennork_client& c) {
    std::vector<fields_t> out;
    for (auto const& m : c.messages())
        if (m.at(0) != "0" && m.at(0) != "*" && m.at(1) != "begin") out.push_back(m);
    return out;
}

// Until the peer's end of the connection on `fd` has taken every byte sent
// (acknowledged), so that the server's next look at its sockets finds them.
bool all_taken_by_the_peer(int fd) {
    auto const taken = [fd] {
        int unacknowledged = 0;
        return ::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
    };
    return pump_until([] {}, taken);
}

// Another client's lines sent from within the first piece of a large move,
// at its first change (the status value of the moved element's top), once
// the server holds them: the loop reads them a few handlers later, while
// thousands of pieces are still to come.
class sent_in_the_first_piece : public tollary::trevo::read_only_listener {
public:
    sent_in_the_first_piece(tollary::trevo::document d, std::string top, raw_client& c, std::string lines)
        : doc_(std::move(d)), top_(std::move(top)), client_(c), lines_(std::move(lines)) {
        tollary::trevo::document_lock lock(doc_);
        doc_->add_document_listener(this);
    }
    ~sent_in_the_first_piece() override {
        tollary::trevo::document_lock lock(doc_);
        doc_->remove_document_listener(this);
    }
    void attribute_changed(tollary::trevo::node const& n, std::string const& name, std::string const&,
                           std::string const&) override {
        if (sent || name != "status" || !tollary::trevo::treeutil::has_path(n, top_)) return;
        sent = true;
        EXPECT_TRUE(client_.send(lines_));
        EXPECT_TRUE(all_taken_by_the_peer(client_.fd()));
    }
    bool sent = false;

private:
    tollary::trevo::document doc_;
    std::string top_;
    raw_client& client_;
    std::string lines_;
};

// Between the pieces of a large move another client's command is served,
// and whatever it changed the move ends in a sound tree: the element as the
// move found it on arrival, at the place as it is now; an element deleted
// meanwhile is not put back, a parent gone from the document or a sibling
// gone from the parent answers as a missing one and the element stays
// where it was, a child moved away stays where it went, a parent moved
// elsewhere takes the element there, one moved into the element is refused
// as a destination inside the element is on arrival.
TEST_F(pennork_test, a_change_between_the_pieces_of_a_large_move_is_served_and_leaves_a_sound_tree) {
    struct case_t {
        std::string move, change;
        fields_t changed, moved;
        std::function<void()> check;
    };
    auto const stayed = [&] {
        EXPECT_TRUE(host->exists("/show/big/i#5000"));
        EXPECT_EQ(host->xml("/other").find("<big"), std::string::npos);
    };
    std::vector<case_t> const cases{
        {"move /show/big /other/sub/x last",
         "delete /other/sub",
         {"ok"},
         {"error", "inexistent", "/other/sub"},
         stayed},
        {"move /show/big /other/sub/x first",
         "move /other/sub /show/sub after b",
         {"ok", "sub"},
         {"ok", "big"},
         [&] {
             EXPECT_TRUE(host->exists("/show/sub/big/i#5000"));
             EXPECT_FALSE(host->exists("/show/big"));
         }},
        {"move /show/big /other/sub/x last",
         "move /other/sub /show/big/i#7/sub last",
         {"ok", "sub"},
         {"error", "unspecified", "Cannot insert a node as a descendant to itself!"},
         [&] {
             stayed();
             EXPECT_TRUE(host->exists("/show/big/i#7/sub"));
         }},
        {"move /show/big /other/x last",
         "delete /show/big/i#5000",
         {"ok"},
         {"ok", "big"},
         [&] {
             EXPECT_FALSE(host->exists("/other/big/i#5000"));
             EXPECT_TRUE(host->exists("/other/big/i#4999"));
         }},
        {"move /show/big /other/x last",
         "move /show/big/i#4000 /show/away last",
         {"ok", "i#4000"},
         {"ok", "big"},
         [&] {
             EXPECT_TRUE(host->exists("/show/i#4000"));
             EXPECT_FALSE(host->exists("/other/big/i#4000"));
         }},
        {"move /show/big /other/x last",
         "delete /show/big",
         {"ok"},
         {"error", "inexistent", "/show/big"},
         [&] { EXPECT_FALSE(host->exists("/other/big")); }},
        {"move /show/big /show/x after b",
         "delete /show/b",
         {"ok"},
         {"error", "inexistent", "/show/b"},
         [&] {
             EXPECT_EQ(host->xml("/show/big").find("status"), std::string::npos) << "the values went all the same";
         }},
    };
    small_pieces small;
    command_pieces.steps_per_look = 1;
    for (auto const& k : cases) {
        SCOPED_TRACE(k.move + ", " + k.change);
        start("<show>" + big_element(5000) + "<b/></show><other name=\"other\"><sub/></other>");
        auto& worker = connect();
        auto& other = connect();
        std::vector<fields_t> seen;
        {
            sent_in_the_first_piece const send(host->document(), "/show/big", other.raw, "2 " + k.change + "\r\n");
            seen = worker.ask("1 " + k.move);
            ASSERT_TRUE(send.sent);
        }
        fields_t changed{"2"}, moved{"1"};
        changed.insert(changed.end(), k.changed.begin(), k.changed.end());
        moved.insert(moved.end(), k.moved.begin(), k.moved.end());
        ASSERT_TRUE(other.raw.wait_for([&] { return !answers_of(other).empty(); }));
        EXPECT_EQ(answers_of(other), std::vector<fields_t>{changed});
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), moved);
        // The other client's change reached the mover between its own.
        auto const between = std::find_if(seen.begin(), seen.end(), [&](fields_t const& m) {
            return m.size() > 2 && m[0] == "*" && (m[1] == "delete" || m[1] == "move") && m[2] != "/show/big/i#0";
        });
        EXPECT_TRUE(between != seen.end() && between + 1 != seen.end());
        EXPECT_EQ(seen.front(), (fields_t{"1", "begin"}));
        k.check();
        EXPECT_EQ(host->xml("/other").find("status"), std::string::npos);
        clients.clear();
        host.reset();
    }
}

// The element a `replace` takes out goes as a deleted one does: after the
// reply, in pieces of the loop. Another client's command, sent from the
// first piece, is served while pieces are still to come, and the replies,
// the events and the tree are those of the one-piece form.
TEST_F(pennork_test, a_large_replaced_element_is_taken_apart_after_the_reply_between_other_commands) {
    namespace tu = tollary::trevo::treeutil;
    struct outcome {
        std::string worker, other, listener, tree;
        std::size_t left_when_served = 0; // children of the old element then
    };
    auto const run = [&](bool in_pieces) {
        std::string many = "<many>";
        for (int i = 0; i < 20000; ++i) many += "<i/>";
        start("<show>" + many + "</many><a/></show>");
        auto& listener = connect();
        auto& worker = connect();
        auto& other = connect();
        tollary::trevo::node held, a;
        host->with_document([&](tollary::trevo::node const& root) {
            held = tu::get_entry(root, "/show/many");
            a = tu::get_entry(root, "/show/a");
            return 0;
        });
        std::string const change = "2 set attribute /show/a k v\r\n";
        outcome o;
        bool sent = false;
        tu::release_pieces.at_once = in_pieces ? 0 : one_piece;
        tu::release_pieces.steps_per_look = 1;
        tu::release_pieces.piece_time = std::chrono::microseconds(0);
        tu::release_pieces.between = [&] {
            if (!sent) {
                sent = true;
                EXPECT_TRUE(other.raw.send(change));
                EXPECT_TRUE(all_taken_by_the_peer(other.raw.fd()));
            } else if (!o.left_when_served && a->get_attribute("k") == "v") {
                o.left_when_served = held->number_of_children();
            }
        };
        EXPECT_EQ(worker.reply("1 replace /show/many " + chunk("<many><small/></many>")),
                  (fields_t{"1", "ok", "many"}));
        if (!in_pieces) EXPECT_TRUE(other.raw.send(change));
        EXPECT_TRUE(other.raw.wait_for([&] { return !answers_of(other).empty(); }));
        // Freed whole, a node somebody holds keeps its children.
        if (in_pieces)
            EXPECT_TRUE(host->settle_until([&] {
                return host->with_document(
                    [&](tollary::trevo::node const&) { return held->number_of_children() == 0; });
            }));
        tu::release_pieces = {};
        for (auto* c : {&listener, &worker, &other}) unasked(*c);
        o.worker = worker.raw.received();
        o.other = other.raw.received();
        o.listener = listener.raw.received();
        o.tree = show();
        host->with_document([&](tollary::trevo::node const&) {
            held.reset();
            a.reset();
            return 0;
        });
        clients.clear();
        host.reset();
        return o;
    };
    outcome const whole = run(false);
    outcome const pieces = run(true);
    EXPECT_GT(pieces.left_when_served, 0u) << "served between two pieces";
    EXPECT_EQ(whole.tree, "<show><many><small/></many><a k=\"v\"/></show>");
    EXPECT_EQ(pieces.tree, whole.tree);
    EXPECT_EQ(pieces.worker, whole.worker);
    EXPECT_EQ(pieces.other, whole.other);
    EXPECT_EQ(pieces.listener, whole.listener);
    EXPECT_NE(whole.listener.find("* replace /show/many"), std::string::npos) << whole.listener.substr(0, 300);
}

// A client that goes on sending while its command works in pieces is
// dropped once too many of its messages wait; the command is still done,
// and other clients are served as before.
TEST_F(pennork_test, a_client_that_sends_too_much_while_its_command_works_is_dropped) {
    small_pieces small;
    command_pieces.waiting_at_most = 4;
    start("<show>" + big_element(2000) + "<b/></show><other name=\"other\"/>");
    auto& flooding = connect("noevents");
    auto& other = connect("noevents");
    std::string lines = "1 move /show/big /other/x last\r\n";
    for (int i = 2; i < 12; ++i) lines += std::to_string(i) + " get /show/b\r\n";
    ASSERT_TRUE(flooding.raw.send(lines));
    EXPECT_TRUE(flooding.raw.wait_for_eof());
    EXPECT_NE(host->log().find("dropping the connection: more than 4 commands wait for command 1"), std::string::npos)
        << host->log();
    EXPECT_TRUE(host->settle_until([&] { return host->exists("/other/big"); }));
    EXPECT_EQ(other.reply("1 get /show/b"), (fields_t{"1", "ok", "<b/>"}));
}

// Another client's lines sent from a large copy's own thread once the copy
// is made, and answered, before the loop may place the copy.
class answered_while_copying {
public:
    answered_while_copying(pennork_client& c, std::string lines, std::size_t count) {
        command_pieces.copy_made = [this, &c, lines = std::move(lines), count] {
            made = true;
            EXPECT_TRUE(c.raw.send(lines));
            EXPECT_TRUE(c.raw.wait_for([&] { return answers_of(c).size() >= count; }));
        };
    }
    ~answered_while_copying() { command_pieces.copy_made = nullptr; }
    answered_while_copying(answered_while_copying const&) = delete;
    answered_while_copying& operator=(answered_while_copying const&) = delete;
    std::atomic<bool> made{false};
};

// A large copy whose making fails on its thread, whatever it throws (the
// tests' hook after it), answers "unspecified" with its text; nothing is
// placed, and the connection's next command answers after it.
TEST_F(pennork_test, a_large_copy_that_fails_on_its_thread_answers_its_error_and_the_next_command_goes_on) {
    struct kind_t {
        char const* name;
        std::function<void()> hook;
        char const* text;
    };
    std::vector<kind_t> const kinds{
        {"logic_error", [] { throw std::logic_error("a logic error"); }, "a logic error"},
        {"int", [] { throw 7; }, "unknown error"},
    };
    small_pieces small;
    start("<show>" + big_element(2000) + "<b/></show>");
    auto& c = connect("noevents");
    for (auto const& k : kinds) {
        SCOPED_TRACE(k.name);
        command_pieces.copy_made = k.hook;
        c.skip();
        ASSERT_TRUE(c.raw.send("1 copy /show/big /show/c last\r\n2 get /show/b\r\n"));
        std::vector<fields_t> replies;
        for (auto const& m : c.until_reply("2"))
            if (m.at(0) != "*" && m.at(1) != "begin") replies.push_back(m);
        EXPECT_EQ(replies, (std::vector<fields_t>{{"1", "error", "unspecified", k.text}, {"2", "ok", "<b/>"}}));
        EXPECT_FALSE(host->exists("/show/c"));
    }
    command_pieces.copy_made = nullptr;
}

// While a large copy is made on its thread, another client's commands are
// served; the copy is the source as it was when the copy began (the source
// keeps the change), placed where its place is once it is made: a parent
// gone from the document or a sibling gone from the parent answers as a
// missing one and nothing is placed, a parent moved elsewhere (even into
// the source) takes the copy there.
TEST_F(pennork_test, a_change_while_a_large_copy_is_made_is_served_and_the_copy_placed_where_its_place_is) {
    struct case_t {
        std::string copy, change;
        std::vector<fields_t> changed;
        fields_t copied;
        std::function<void()> check;
    };
    auto const nothing_made = [&] { EXPECT_EQ(host->xml("/").find("name=\"c\""), std::string::npos); };
    auto const made_at = [&](std::string const& path) {
        return [&, path] {
            EXPECT_TRUE(host->exists(path + "/i#2000"));
            EXPECT_EQ(host->xml(path).find("status"), std::string::npos);
        };
    };
    std::vector<case_t> const cases{
        {"copy /show/big /show/c last",
         "2 set attribute /show/big k changed\r\n3 delete /show/big/i\r\n",
         {{"2", "ok", "changed"}, {"3", "ok"}},
         {"ok", "c"},
         [&] {
             made_at("/show/c")();
             EXPECT_EQ(host->attribute("/show/c", "k"), "v");
             EXPECT_TRUE(host->exists("/show/c/i"));
             EXPECT_EQ(host->attribute("/show/big", "k"), "changed");
             EXPECT_FALSE(host->exists("/show/big/i"));
         }},
        {"copy /show/big /other/sub/c last",
         "2 delete /other/sub\r\n",
         {{"2", "ok"}},
         {"error", "inexistent", "/other/sub"},
         nothing_made},
        {"copy /show/big /other/c before sub",
         "2 delete /other/sub\r\n",
         {{"2", "ok"}},
         {"error", "inexistent", "/other/sub"},
         nothing_made},
        {"copy /show/big /other/sub/c first",
         "2 move /other/sub /show/sub after b\r\n",
         {{"2", "ok", "sub"}},
         {"ok", "c"},
         made_at("/show/sub/c")},
        {"copy /show/big /other/sub/c first",
         "2 move /other/sub /show/big/i#7/sub last\r\n",
         {{"2", "ok", "sub"}},
         {"ok", "c"},
         made_at("/show/big/i#7/sub/c")},
    };
    small_pieces small;
    for (auto const& k : cases) {
        SCOPED_TRACE(k.copy + ", " + k.change);
        start("<show>" + big_element(2000) + "<b/></show><other name=\"other\"><sub/></other>");
        auto& worker = connect();
        auto& other = connect_for_any_thread();
        std::vector<fields_t> seen;
        {
            answered_while_copying const change(other, k.change, k.changed.size());
            seen = worker.ask("1 " + k.copy);
            ASSERT_TRUE(change.made);
        }
        EXPECT_EQ(answers_of(other), k.changed);
        fields_t copied{"1"};
        copied.insert(copied.end(), k.copied.begin(), k.copied.end());
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), copied);
        // The copier heard the other client's change before its copy went in.
        auto const change = std::find_if(seen.begin(), seen.end(), [](fields_t const& m) {
            return m.size() > 2 && m[0] == "*" && m[1] != "insert";
        });
        auto const insert =
            std::find_if(seen.begin(), seen.end(), [](fields_t const& m) { return m.size() > 2 && m[1] == "insert"; });
        EXPECT_TRUE(change < insert && change + 1 != seen.end()) << "the change came after the copy";
        k.check();
        EXPECT_TRUE(host->exists("/show/big/i#2000"));
        clients.clear();
        host.reset();
    }
}

// ---------------------------------------------------------------- events

TEST_F(pennork_test, a_change_reaches_its_client_after_begin_and_others_only_as_the_event) {
    start("<show><a/></show>");
    auto& a = connect();
    auto& b = connect();
    auto const seen = event({"set", "attribute", "/show/a", "k", "v"});
    EXPECT_EQ(a.ask("3 set attribute /show/a k v"), (std::vector<fields_t>{{"3", "begin"}, seen, {"3", "ok", "v"}}));
    EXPECT_EQ(unasked(b), std::vector<fields_t>{seen});
    // A command that changes nothing says no begin.
    EXPECT_EQ(a.ask("4 get /show/a"), (std::vector<fields_t>{{"4", "ok", "<a k=\"v\"/>"}}));
}

TEST_F(pennork_test, noevents_keeps_other_changes_away_but_not_the_clients_own) {
    start("<show><a/></show>");
    auto& quiet = connect("noevents");
    auto& loud = connect();
    loud.reply("1 set attribute /show/a k v");
    EXPECT_TRUE(unasked(quiet).empty());
    EXPECT_EQ(quiet.ask("2 set attribute /show/a k w"),
              (std::vector<fields_t>{{"2", "begin"}, event({"set", "attribute", "/show/a", "k", "w"}), {"2", "ok", "w"}}));
    EXPECT_EQ(unasked(loud), std::vector<fields_t>{event({"set", "attribute", "/show/a", "k", "w"})});
}

TEST_F(pennork_test, tree_changes_become_event_lines) {
    struct case_t {
        std::string line;
        std::vector<fields_t> events;
    };
    std::vector<case_t> const cases{
        {"insert /show/x last " + chunk("<n/>"), {event({"insert", "/show/n", "last", "<n/>"})}},
        {"insert /show/x first " + chunk("<n/>"), {event({"insert", "/show/n", "first", "<n/>"})}},
        {"insert /show/x before b " + chunk("<n/>"), {event({"insert", "/show/n", "before", "b"}), }},
        {"insert /show/d/x after e " + chunk("<n/>"), {event({"insert", "/show/d/n", "after", "e", "<n/>"})}},
        {"delete /show/a", {event({"delete", "/show/a"})}},
        {"set text /show/d new", {event({"set", "text", "/show/d", "new"})}},
        {"set text /show/a t", {event({"set", "text", "/show/a", "t"})}},
        {"set attribute /show/a name z", {event({"set", "attribute", "/show/a", "name", "z"})}},
        {"replace /show/b " + chunk("<m/>"), {event({"replace", "/show/b", "<m/>"})}},
        {"move /show/a /show/x last", {event({"move", "/show/a", "/show/a", "last", "<a/>"})}},
        {"copy /show/b /show/d/c first", {event({"insert", "/show/d/c", "first", "<b name=\"c\"/>"})}},
        {"ensure-path /show/p/q", {event({"insert", "/show/p", "last",
                                          "<entry name=\"p\"><entry name=\"q\"/></entry>"})}},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.line);
        start("<show><a/><b/><d>lead<e/>tail</d></show>");
        auto& a = connect();
        auto& b = connect();
        auto const seen = a.ask("1 " + k.line);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.front(), (fields_t{"1", "begin"}));
        EXPECT_EQ(seen.back()[1], "ok");
        std::vector<fields_t> const events(seen.begin() + 1, seen.end() - 1);
        auto const others = unasked(b);
        EXPECT_EQ(others, events);
        // "before b": the XML of the new element follows the sibling.
        std::vector<fields_t> expected = k.events;
        if (k.line.starts_with("insert /show/x before b")) expected[0].push_back("<n/>");
        EXPECT_EQ(events, expected);
        clients.clear();
        host.reset();
    }
}


// An event of a large element reaches every listening connection as the
// XML line a connection of its form wrote for itself (trevo_message with
// that connection's writer), made once for all the connections of one
// form: compact, pretty and coloured clients side by side, with escaping,
// UTF-8 and texts that travel as base-64.
TEST_F(pennork_test, a_large_event_reaches_every_listener_as_the_xml_line_of_its_form) {
    start("<show><a/></show>");
    struct form_t {
        std::string options;
        bool pretty, colours;
    };
    std::vector<form_t> const forms{{"", false, false},      {"", false, false},      {"", false, false},
                                    {"pretty", true, false}, {"pretty", true, false}, {"prettycolors", true, true}};
    for (auto const& f : forms) connect(f.options);
    auto& worker = connect("noevents");
    std::string big = "<big>";
    for (int i = 0; i < 4000; ++i)
        big += "<i name=\"n" + std::to_string(i) + "\" q='a\"&amp;b'>x &lt; y \xc3\xa9</i><c encoding=\"base-64\">Af8=</c>";
    big += "</big>";
    EXPECT_EQ(worker.reply("1 insert /show/big last " + chunk(big)), (fields_t{"1", "ok", "big"}));
    auto const snapshot = host->with_document([](tollary::trevo::node const& root) {
        return tollary::trevo::treeutil::get_entry(root, "/show/big")->create_snapshot();
    });
    for (std::size_t i = 0; i < forms.size(); ++i) {
        SCOPED_TRACE("client " + std::to_string(i) + " " + forms[i].options);
        std::ostringstream line;
        tollary::plugin::parlex::trevo_message("* insert /show/big last", snapshot,
                                               tollary::plugin::parlex::make_xml_writer(forms[i].pretty, forms[i].colours), -1)
            .write(line);
        std::string const expected = line.str();
        ASSERT_NE(expected.find("base-64"), std::string::npos);
        auto& c = *clients[i];
        EXPECT_TRUE(c.raw.wait_for([&] { return c.raw.received().find(expected) != std::string::npos; }))
            << c.raw.received().size() << " bytes";
        EXPECT_EQ(c.raw.received().substr(c.raw.received().size() - expected.size()), expected) << "the last line";
    }
}

// What an event's text stands for counts in each listening connection's
// queue as a line of that text: a connection that does not read is dropped
// once its events pass the queue limit (16 MiB), one that reads them all
// is not.
TEST_F(pennork_test, large_events_drop_a_listener_that_does_not_read_and_not_one_that_does) {
    start("<show/>");
    auto& reader = connect();
    auto& idle = connect();
    auto& worker = connect("noevents");
    std::string const text(3 * 1024 * 1024, 't');
    for (int i = 0; i < 12; ++i) {
        std::string const name = "e" + std::to_string(i);
        EXPECT_EQ(worker.reply(std::to_string(i + 1) + " insert /show/" + name + " last " +
                               chunk("<" + name + ">" + text + "</" + name + ">")),
                  (fields_t{std::to_string(i + 1), "ok", name}));
        // The last chunk of the event (at least 9 bytes of XML).
        std::string const end = "</" + name + ">\r\n";
        EXPECT_TRUE(reader.raw.wait_for([&] { return reader.raw.received().ends_with(end); })) << name;
        reader.raw.clear();
    }
    std::string const log = host->log();
    auto const first = log.find("dropping the connection");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("dropping the connection", first + 1), std::string::npos) << "only the idle one: " << log;
    reader.skip();
    EXPECT_EQ(reader.reply("99 get unicorn").at(1), "ok") << "the reader is still connected";
    EXPECT_TRUE(idle.raw.wait_for([&] { return idle.raw.eof(); })) << "the idle one is closed";
}

TEST_F(pennork_test, uri_names_a_node_through_the_http_mapping) {
    start("<show name=\"show\"><a/></show><http><item id=\"items\"/></http>");
    host->with_document([&](tollary::trevo::node root) {
        tollary::trevohttp::initialize_trevohttp(host->document(),
                                                 tollary::trevo::treeutil::get_entry(root, "/http"),
                                                 kerrow::net::URI("http://here:8080/"));
    });
    auto& c = connect("noevents");
    struct case_t {
        std::string line;
        fields_t reply; // after the id
    };
    std::vector<case_t> const cases{
        {"uri /show/a item", {"ok", "http://here:8080/items/show/a"}},
        {"uri /show/a item http://there:1/base", {"ok", "http://there:1/base/items/show/a"}},
        {"uri /show/a item relative/base",
         {"error", "unspecified",
          "Invalid base URI provided. The uri must include a scheme and an authority section."}},
        {"uri /show/a nosuch", {"error", "unspecified", "Invalid resource type 'nosuch' requested."}},
        {"uri /show/a element_collection", {"error", "not_allowed", "/show/a"}},
        {"uri /show/a hierarchy_collection", {"error", "not_allowed", "/show/a"}},
        {"uri /nosuch item", {"error", "inexistent", "/nosuch"}},
    };
    int id = 1;
    for (auto const& k : cases) {
        SCOPED_TRACE(k.line);
        std::string const n = std::to_string(id++);
        fields_t expected{n};
        expected.insert(expected.end(), k.reply.begin(), k.reply.end());
        EXPECT_EQ(c.reply(n + " " + k.line), expected);
    }
}

TEST_F(pennork_test, reinitialize_answers_at_once) {
    start("<show name=\"show\"/>");
    auto& c = connect("noevents");
    EXPECT_EQ(c.reply("1 reinitialize"), (fields_t{"1", "ok"}));
    host->settle();
    EXPECT_EQ(c.reply("2 get /show"), (fields_t{"2", "ok", "<show/>"}));
}

// ---------------------------------------------------------------- scheduling

std::string const logic = "<logic><entry name=\"x\"/></logic><state><fb/></state><env name=\"env\"><v>1</v></env>";

TEST_F(pennork_test, schedule_with_a_feedback_base_answers_the_new_entry_which_follows_the_run) {
    start(logic);
    auto& a = connect();
    auto const seen = a.ask("5 schedule /logic/x /state/fb news/late 50 {0}");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (fields_t{"5", "begin"}));
    EXPECT_EQ(seen.back(), (fields_t{"5", "ok", "feedback", "/state/fb/news_late"}));
    EXPECT_NE(std::find(seen.begin(), seen.end(),
                        event({"set", "attribute", "/state/fb/news_late/state", "status", "running"})),
              seen.end());
    EXPECT_EQ(host->attribute("/state/fb/news_late", "backing"), "transient");
    EXPECT_EQ(host->attribute("/state/fb/news_late", "description"), "news/late");
    EXPECT_TRUE(host->run_until_idle());
    EXPECT_EQ(host->attribute("/state/fb/news_late/state", "status"), "success");
    auto const later = unasked(a);
    EXPECT_NE(std::find(later.begin(), later.end(),
                        event({"set", "attribute", "/state/fb/news_late/state", "status", "success"})),
              later.end());
}

TEST_F(pennork_test, schedule_without_a_feedback_base_reads_neither_description_nor_level) {
    start(logic);
    auto& a = connect("noevents");
    EXPECT_EQ(a.reply("1 schedule /logic/x {0} {0} nonsense {0}"), (fields_t{"1", "ok"}));
    EXPECT_EQ(a.reply("2 schedule /logic/x {0} d 500 /nosuch k v"), (fields_t{"2", "ok"}));
    EXPECT_EQ(a.reply("3 schedule /logic/x /state/fb d 100 /env k v k2 v2"),
              (fields_t{"3", "ok", "feedback", "/state/fb/d"}));
    // A second entry of the same description follows the first, under
    // the name the tree gives it.
    EXPECT_EQ(a.reply("4 schedule /logic/x /state/fb d 0 {0}"), (fields_t{"4", "ok", "feedback", "/state/fb/d#2"}));
    EXPECT_TRUE(host->run_until_idle());
    EXPECT_EQ(host->attribute("/state/fb/d/state", "status"), "success");
    EXPECT_EQ(host->attribute("/state/fb/d#2/state", "status"), "success");
}

TEST_F(pennork_test, schedule_xml_runs_the_element_and_reports_by_xml_when_asked) {
    start(logic);
    auto& plain = connect("noevents");
    EXPECT_EQ(plain.reply("1 schedule-xml " + chunk("<entry><x/></entry>")), (fields_t{"1", "ok"}));
    EXPECT_TRUE(host->run_until_idle());
    // The element ran below a holder of the scratch area, which it has
    // left again now that the run is over.
    std::string const scratch = host->xml("/qtol_internal");
    EXPECT_NE(scratch.find("<entry name=\""), std::string::npos) << scratch;
    EXPECT_EQ(scratch.find("<x"), std::string::npos) << scratch;
    for (auto const& m : unasked(plain)) EXPECT_NE(m.at(1), "feedback");

    auto& asking = connect("noevents xmlscheduling_feedback");
    // The option stays on after a protocol command without it.
    asking.reply("2 protocol pennork noevents");
    auto seen = asking.ask("3 schedule-xml " + chunk("<entry/>"));
    EXPECT_EQ(seen.back(), (fields_t{"3", "ok"}));
    EXPECT_TRUE(host->run_until_idle());
    auto const later = unasked(asking);
    seen.insert(seen.end(), later.begin(), later.end());
    auto const feedback = std::find_if(seen.begin(), seen.end(), [](fields_t const& m) {
        return m.size() == 4 && m[0] == "*" && m[1] == "feedback";
    });
    ASSERT_NE(feedback, seen.end());
    EXPECT_EQ((*feedback)[2], "3");
    EXPECT_EQ((*feedback)[3], "<schedule_feedback><result>success</result></schedule_feedback>");
}

// An entry of many children given to schedule-xml is scheduled in pieces;
// its run and its answers are those of the one-piece form: the reply, and
// the feedback with every item's line in order.
TEST_F(pennork_test, a_large_schedule_xml_in_pieces_runs_and_reports_as_the_one_piece_form) {
    std::string items = "<entry>";
    for (int i = 0; i < 400; ++i) items += "<testplug say=\"Cue " + std::to_string(i) + "\"/><entry/>";
    items += "</entry>";
    auto const run = [&] {
        start(logic, {"twiglet", "testplug"});
        auto& asking = connect("noevents xmlscheduling_feedback");
        auto seen = asking.ask("3 schedule-xml " + chunk(items));
        EXPECT_TRUE(host->run_until_idle());
        auto const later = unasked(asking);
        seen.insert(seen.end(), later.begin(), later.end());
        // The holder's name is a fresh random one each time, and a log
        // line's stamp is the wall clock's.
        for (auto& m : seen)
            for (auto& field : m) erase_stamps(field);
        std::string const scratch = "/qtol_internal/";
        std::string holder;
        for (auto const& m : seen)
            if (m.size() > 2 && m[2].starts_with(scratch)) holder = m[2].substr(scratch.size(), 20);
        EXPECT_EQ(holder.size(), 20u);
        for (auto& m : seen)
            for (auto& field : m)
                for (std::size_t at; !holder.empty() && (at = field.find(holder)) != std::string::npos;)
                    field.replace(at, holder.size(), "HOLDER");
        clients.clear();
        host.reset();
        return seen;
    };
    auto const [whole, pieces] = scheduled_whole_and_in_pieces(run);
    // Compared as a boolean: a difference would print megabytes.
    EXPECT_TRUE(pieces == whole);
    ASSERT_GE(whole.size(), 2u);
    EXPECT_NE(std::find(whole.begin(), whole.end(), fields_t{"3", "ok"}), whole.end());
    auto const feedback = std::find_if(whole.begin(), whole.end(), [](fields_t const& m) {
        return m.size() == 4 && m[0] == "*" && m[1] == "feedback";
    });
    ASSERT_NE(feedback, whole.end());
    EXPECT_NE((*feedback)[3].find("Cue 399"), std::string::npos) << (*feedback)[3].substr(0, 400);
}

// The scheduling document with the entry /logic/many of `children` besides.
std::string many_logic(std::string const& children) {
    std::string body = logic;
    body.insert(body.find("</logic>"), "<entry name=\"many\">" + children + "</entry>");
    return body;
}

// Between the pieces of a large schedule-xml, or of a large schedule of an
// entry of the tree, another client's command is served: its change reaches
// the scheduling client before that one's reply. The test's thread runs
// the server a handler at a time until the command has started (its first
// insertion, the element below its holder or the feedback entry, is made),
// then holds it until the other client's line is in the server's input, so
// the pieces cannot all be over before that line is read.
TEST_F(pennork_test, another_clients_command_is_served_between_the_pieces_of_a_large_schedule) {
    small_pieces small;
    std::string items;
    for (int i = 0; i < 3000; ++i) items += "<testplug/>";
    struct case_t {
        std::string command;
        fields_t reply;
        std::function<bool()> started;
    } const cases[] = {
        {"1 schedule-xml " + chunk("<entry>" + items + "</entry>"),
         {"1", "ok"},
         [&] {
             return host->with_document([](tollary::trevo::node const& root) {
                 tollary::trevo::node const scratch = tollary::trevo::treeutil::get_entry(root, "/qtol_internal");
                 return scratch && scratch->last_child() && scratch->last_child()->first_child();
             });
         }},
        {"1 schedule /logic/many /state/fb d 50 {0}",
         {"1", "ok", "feedback", "/state/fb/d"},
         [&] { return host->exists("/state/fb/d"); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command.substr(0, 40));
        start(many_logic(items), {"twiglet", "testplug"});
        auto& worker = connect();
        auto& other = connect();
        ASSERT_TRUE(worker.raw.send(c.command + "\r\n"));
        ASSERT_TRUE(pump_until([&] { host->engine().asio().poll_one(); }, c.started));
        std::string const change = "2 set attribute /state/fb k v\r\n";
        ASSERT_TRUE(other.raw.send(change));
        ASSERT_TRUE(other.raw.wait_until_in_server(change.size()));
        auto const seen = worker.until_reply("1");
        auto const answered = other.until_reply("2");
        ASSERT_FALSE(answered.empty());
        EXPECT_EQ(answered.back(), (fields_t{"2", "ok", "v"}));
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), c.reply);
        EXPECT_NE(std::find(seen.begin(), seen.end(), event({"set", "attribute", "/state/fb", "k", "v"})), seen.end())
            << "the change came after the reply";
        EXPECT_TRUE(host->run_until_idle());
        clients.clear();
        host.reset();
    }
}

// A handler of the loop that moves the host's clock on a microsecond and
// posts itself again until `done` holds: the loop's turn then ends between
// two pieces of work, and the engine's pass runs there, as on a real clock.
struct clock_ticker {
    plugin_test_host* host;
    std::function<bool()> done;
    void operator()() const {
        if (done()) return;
        host->clock()->advance(kerrow::timedelta::microseconds(1));
        boost::asio::post(host->engine().asio(), *this);
    }
};

// A large schedule in pieces answers before anything it started has run,
// as in one piece: the client reads the reply (after the command's own
// changes, the items' "prequeue"), then the changes the items make as they
// run (their status, the feedback's log lines).
TEST_F(pennork_test, a_large_schedule_in_pieces_answers_before_its_items_run) {
    small_pieces small;
    std::string items;
    for (int i = 0; i < 600; ++i) items += "<testplug say=\"Cue " + std::to_string(i) + "\" description=\"d\"/>";
    struct case_t {
        std::string command;
    } const cases[] = {
        {"1 schedule-xml " + chunk("<entry>" + items + "</entry>")},
        {"1 schedule /logic/many /state/fb d 50 {0}"},
    };
    // A change made by an item that runs: any status but the one it is
    // scheduled with, or a line of the feedback's log.
    auto const of_a_run = [](fields_t const& m) {
        if (m.size() < 3 || m[0] != "*") return false;
        if (m[1] == "insert" && m[2].starts_with("/state/fb/d/log/")) return true;
        return m.size() == 6 && m[1] == "set" && m[2] == "attribute" && m[3].find("testplug") != std::string::npos &&
               m[4] == "status" && m[5] != "prequeue";
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command.substr(0, 40));
        start(many_logic(items), {"twiglet", "testplug"});
        auto& worker = connect();
        auto const replied = [&worker] {
            worker.raw.read_available();
            return worker.raw.received().find("\r\n1 ok") != std::string::npos;
        };
        boost::asio::post(host->engine().asio(), clock_ticker{host.get(), replied});
        auto const seen = worker.ask(c.command);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().at(1), "ok");
        auto const early = std::find_if(seen.begin(), seen.end(), of_a_run);
        EXPECT_TRUE(early == seen.end()) << "before the reply: " << testing::PrintToString(*early);
        EXPECT_TRUE(host->run_until_idle());
        auto const later = unasked(worker);
        EXPECT_NE(std::find_if(later.begin(), later.end(), of_a_run), later.end());
        clients.clear();
        host.reset();
    }
}

// A large entry of the tree scheduled with feedback in pieces answers and
// runs as the one-piece form: the client's lines and the feedback entry
// with every item's log line, in the items' order.
TEST_F(pennork_test, a_large_schedule_in_pieces_runs_and_reports_as_the_one_piece_form) {
    std::string items;
    for (int i = 0; i < 400; ++i) items += "<testplug say=\"Cue " + std::to_string(i) + "\"/><entry/>";
    auto const run = [&] {
        start(many_logic(items), {"twiglet", "testplug"});
        auto& asking = connect("noevents");
        auto seen = asking.ask("3 schedule /logic/many /state/fb cues 100 {0}");
        EXPECT_TRUE(host->run_until_idle());
        auto const later = unasked(asking);
        seen.insert(seen.end(), later.begin(), later.end());
        std::string fb = host->xml("/state/fb");
        erase_stamps(fb);
        clients.clear();
        host.reset();
        return std::make_pair(seen, fb);
    };
    auto const [whole, pieces] = scheduled_whole_and_in_pieces(run);
    EXPECT_EQ(pieces.first, whole.first);
    // Compared as a boolean: a difference would print the whole log.
    EXPECT_TRUE(pieces.second == whole.second);
    EXPECT_NE(std::find(whole.first.begin(), whole.first.end(), fields_t{"3", "ok", "feedback", "/state/fb/cues"}),
              whole.first.end());
    std::size_t at = 0;
    for (int i = 0; i < 400; ++i) {
        at = pieces.second.find(">Cue " + std::to_string(i) + "&#10;<", at);
        ASSERT_NE(at, std::string::npos) << "Cue " << i << " missing or out of order";
    }
}

// A large schedule-xml element is taken apart in pieces once the engine
// lets go of its run, not dropped whole in one task of the loop.
TEST_F(pennork_test, a_large_schedule_xml_element_is_taken_apart_after_its_run) {
    std::string items = "<entry><testplug every=\"1000\" times=\"2\"/>";
    for (int i = 0; i < 5000; ++i) items += "<entry/>";
    items += "</entry>";
    start(logic, {"twiglet", "testplug"});
    auto& c = connect("noevents");
    EXPECT_EQ(c.reply("1 schedule-xml " + chunk(items)), (fields_t{"1", "ok"}));
    // The item waiting for its second run keeps the run, and the element
    // below its holder.
    tollary::trevo::node held = host->with_document([](tollary::trevo::node const& root) {
        tollary::trevo::node const scratch = tollary::trevo::treeutil::get_entry(root, "/qtol_internal");
        if (!scratch || !scratch->last_child()) return tollary::trevo::node();
        return tollary::trevo::node(scratch->last_child()->first_child());
    });
    ASSERT_TRUE(held) << host->xml("/qtol_internal").substr(0, 300);
    EXPECT_EQ(host->with_document([&](tollary::trevo::node const&) { return held->number_of_children(); }), 5001u);
    // A reset ends the run.
    EXPECT_EQ(c.reply("2 reinitialize"), (fields_t{"2", "ok"}));
    EXPECT_TRUE(host->settle_until([&] {
        return host->with_document([&](tollary::trevo::node const&) { return held->number_of_children() == 0; });
    }));
    EXPECT_EQ(host->xml("/qtol_internal").find("<testplug"), std::string::npos);
    host->with_document([&](tollary::trevo::node const&) { held.reset(); });
}

// ---------------------------------------------------------------- long XML tails

// XML tails of more than `at_once` bytes parsed apart, for a test's life.
struct xml_tails_parsed {
    explicit xml_tails_parsed(std::size_t at_once) { command_pieces.xml_parse_at_once = at_once; }
    ~xml_tails_parsed() { command_pieces = {}; }
};

// Holds a long tail's parse on its thread until let go: `apart` once a
// parse waits there, `on_loop` when the hook ran on the loop's thread
// (the test's) instead. The flags outlive it for a parse still on its way.
class held_parse {
    struct flags {
        std::atomic<bool> apart{false}, on_loop{false}, go_on{false};
    };

public:
    held_parse() {
        command_pieces.xml_parsed = [f = flags_, loop = std::this_thread::get_id()] {
            if (std::this_thread::get_id() == loop) {
                f->on_loop = true;
                return;
            }
            f->apart = true;
            while (!f->go_on) std::this_thread::yield();
        };
    }
    ~held_parse() {
        let_go();
        command_pieces.xml_parsed = {};
    }
    bool apart() const { return flags_->apart; }
    bool on_loop() const { return flags_->on_loop; }
    void let_go() { flags_->go_on = true; }

private:
    std::shared_ptr<flags> flags_ = std::make_shared<flags>();
};

// A long XML tail is parsed on a thread of the engine's pool: while that
// parse is held there, another client's command is read and answered,
// which needs both the loop and the document lock. Then the command of
// the tail runs and answers.
TEST_F(pennork_test, a_long_xml_tail_is_parsed_apart_while_another_client_is_served) {
    std::string items = "<entry>";
    for (int i = 0; i < 2000; ++i) items += "<testplug say=\"Cue " + std::to_string(i) + "\"/>";
    items += "</entry>";
    ASSERT_GT(items.size(), command_pieces.xml_parse_at_once);
    start(logic + "<show name=\"show\"/>", {"twiglet", "testplug"});
    held_parse held;
    auto& worker = connect("noevents");
    auto& other = connect("noevents");
    ASSERT_TRUE(worker.raw.send("1 schedule-xml " + chunk(items) + "\r\n"));
    ASSERT_TRUE(pump_until([&] { host->engine().asio().poll_one(); }, [&] { return held.apart() || held.on_loop(); }));
    EXPECT_FALSE(held.on_loop()) << "parsed on the loop";
    EXPECT_EQ(other.reply("2 set attribute /show k v"), (fields_t{"2", "ok", "v"}));
    held.let_go();
    auto const seen = worker.until_reply("1");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), (fields_t{"1", "ok"}));
    EXPECT_TRUE(host->run_until_idle());
}

// A tail parsed apart answers, builds the tree, runs and reports as the
// same tail parsed at once: what its client and a listener read, the tree,
// the feedback; the errors of bad XML too.
TEST_F(pennork_test, an_xml_tail_parsed_apart_answers_and_builds_as_one_parsed_at_once) {
    std::string items;
    for (int i = 0; i < 300; ++i)
        items += "<testplug say=\"Cue " + std::to_string(i) + "\"/><ref>/show/a</ref><ref>/show/none" +
                 std::to_string(i) + "</ref>";
    std::string deep;
    for (int i = 0; i < 1100; ++i) deep += "<e>";
    for (int i = 0; i < 1100; ++i) deep += "</e>";
    struct case_t {
        std::string name;
        std::string line;
        std::string answer; // the reply's first word
    } const cases[] = {
        {"schedule-xml", "1 schedule-xml " + chunk("<entry>" + items + "</entry>"), "ok"},
        {"insert last", "1 insert /show/big last " + chunk("<big>" + items + "</big>"), "ok"},
        {"insert before", "1 insert /show/big before a " + chunk("<big>" + items + "</big>"), "ok"},
        {"replace", "1 replace /show/old " + chunk("<old k=\"new\" status=\"x\">" + items + "</old>"), "ok"},
        {"replace of a missing element", "1 replace /show/gone " + chunk("<gone>" + items + "</gone>"), "ok"},
        {"truncated", "1 insert /show/big last " + chunk("<big>" + items), "error"},
        {"malformed", "1 replace /show/old " + chunk("<old>" + items + "<b></old>"), "error"},
        {"too deep", "1 schedule-xml " + chunk(deep), "error"},
        {"a name the tree refuses", "1 insert /show/big last " + chunk("<big>" + items + "<x name=\"p/q\"/></big>"),
         "error"},
        {"a second element", "1 insert /show/big last " + chunk("<big>" + items + "</big><more/>"), "error"},
        {"a field after the tail", "1 insert /show/big last " + chunk("<big>" + items + "</big>") + " " + chunk("<y/>"),
         "error"},
        {"not xml", "1 schedule-xml " + chunk(std::string(20000, 'x')), "error"},
        {"huge", "1 insert /show/big last " + chunk("<big><t>" + std::string(1 << 20, 'x') + "</t></big>"), "ok"},
        {"huge, wrong at its end", "1 insert /show/big last " + chunk("<big><t>" + std::string(1 << 20, 'x') + "</t></bog>"),
         "error"},
        {"empty", "1 schedule-xml {0}", "error"},
    };
    struct outcome {
        std::string worker, listener, show, scratch;
        bool operator==(outcome const&) const = default;
    };
    auto const run = [&](case_t const& k, bool at_once) {
        xml_tails_parsed const parsed(at_once ? one_piece : 0);
        start(logic + "<show name=\"show\"><a/><old k=\"v\"/></show>", {"twiglet", "testplug"});
        outcome o;
        {
            reference_listening refs(host->document());
            auto& worker = connect("xmlscheduling_feedback");
            auto& listener = connect();
            auto const reply = worker.ask(k.line);
            EXPECT_FALSE(reply.empty());
            if (!reply.empty()) {
                EXPECT_EQ(reply.back().at(1), k.answer) << testing::PrintToString(reply.back());
            }
            EXPECT_TRUE(host->run_until_idle());
            // The references placed hear their target go.
            worker.ask("2 delete /show/a");
            EXPECT_TRUE(host->run_until_idle());
            unasked(worker);
            unasked(listener);
            o = {worker.raw.received(), listener.raw.received(), show(), host->xml("/qtol_internal")};
            clients.clear();
        }
        // The holder's name is a fresh random one each time, and a log
        // line's stamp is the wall clock's.
        std::string const scratch = "/qtol_internal/";
        std::size_t const at = o.worker.find(scratch);
        std::string const holder = at == std::string::npos ? std::string() : o.worker.substr(at + scratch.size(), 20);
        for (std::string* text : {&o.worker, &o.listener, &o.show, &o.scratch}) {
            erase_stamps(*text);
            for (std::size_t p; !holder.empty() && (p = text->find(holder)) != std::string::npos;)
                text->replace(p, holder.size(), "HOLDER");
        }
        clients.clear();
        host.reset();
        return o;
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.name);
        outcome const at_once = run(k, true);
        outcome const apart = run(k, false);
        // Compared as booleans: a difference would print megabytes.
        EXPECT_TRUE(apart.worker == at_once.worker) << apart.worker.substr(0, 600) << "\n--\n"
                                                    << at_once.worker.substr(0, 600);
        EXPECT_TRUE(apart.listener == at_once.listener);
        EXPECT_TRUE(apart.show == at_once.show);
        EXPECT_TRUE(apart.scratch == at_once.scratch);
    }
}

// The messages after a tail parsed apart wait for it and run in the order
// sent, whether their own tails parse at once or apart, or not at all; the
// first parse is held until the server has read them all.
TEST_F(pennork_test, the_messages_after_an_xml_tail_parsed_apart_wait_for_it_in_order) {
    xml_tails_parsed const parsed(64);
    held_parse held;
    std::string items;
    for (int i = 0; i < 20; ++i) items += "<i name=\"n" + std::to_string(i) + "\"/>";
    start("<show name=\"show\"/>");
    auto& c = connect("noevents");
    std::string const lines = "1 insert /show/big last " + chunk("<big>" + items + "</big>") +
                              "\r\n2 set attribute /show/big k w\r\n"
                              "3 insert /show/big/small first " + chunk("<small/>") +
                              "\r\n4 insert /show/bad last " + chunk("<bad>" + items) +
                              "\r\n5 insert /show/big/second last " + chunk("<second>" + items + "</second>") +
                              "\r\n6 get /show/big/second/n3 0\r\n7 replace /show/big " + chunk("<big/>") + "\r\n";
    ASSERT_TRUE(c.raw.send(lines));
    ASSERT_TRUE(c.raw.wait_until_read_by_server([&] { host->engine().asio().poll_one(); }));
    ASSERT_TRUE(pump_until([&] { host->engine().asio().poll_one(); }, [&] { return held.apart(); }));
    EXPECT_TRUE(answers_of(c).empty()) << "answered before the first parse was over";
    held.let_go();
    ASSERT_TRUE(c.raw.wait_for([&] {
        auto const all = answers_of(c);
        return !all.empty() && all.back().at(0) == "7";
    }));
    auto const replies = answers_of(c);
    ASSERT_EQ(replies.size(), 7u) << c.raw.received();
    EXPECT_EQ(replies[0], (fields_t{"1", "ok", "big"}));
    EXPECT_EQ(replies[1], (fields_t{"2", "ok", "w"}));
    EXPECT_EQ(replies[2], (fields_t{"3", "ok", "small"}));
    EXPECT_EQ((fields_t{replies[3].at(0), replies[3].at(1), replies[3].at(2)}), (fields_t{"4", "error", "invalid"}));
    EXPECT_EQ(replies[4], (fields_t{"5", "ok", "second"}));
    EXPECT_EQ(replies[5], (fields_t{"6", "ok", "<i name=\"n3\"/>"}));
    EXPECT_EQ(replies[6], (fields_t{"7", "ok", "big"}));
    EXPECT_EQ(show(), "<show><big/></show>");
}

// A message whose reading throws what the door does not expect (the
// tests' hook after its XML tail's parse, at once on the loop or apart on
// the pool) answers "error unspecified" and the text, in its turn: behind
// a schedule at work in pieces, before the command read after it; nothing
// of it reaches the tree.
TEST_F(pennork_test, a_message_whose_reading_throws_answers_unspecified_in_its_turn) {
    struct kind_t {
        char const* name;
        std::function<void()> hook;
        char const* text;
    };
    std::vector<kind_t> const kinds{
        {"invalid_argument", [] { throw std::invalid_argument("an invalid argument"); }, "an invalid argument"},
        {"logic_error", [] { throw std::logic_error("a logic error"); }, "a logic error"},
        {"int", [] { throw 7; }, "unknown exception"},
    };
    std::string many = "<show name=\"show\"><entry name=\"many\">";
    for (int i = 0; i < 40; ++i) many += "<entry/>";
    many += "</entry></show>";
    for (bool const apart : {false, true}) {
        xml_tails_parsed const parsed(apart ? 8 : one_piece);
        // One host at a time: each takes the standard streams while it lives.
        clients.clear();
        host.reset();
        start(many);
        small_pieces const sizes;
        command_pieces.xml_parse_at_once = apart ? 8 : one_piece;
        auto& c = connect("noevents");
        for (auto const& k : kinds) {
            SCOPED_TRACE(std::string(apart ? "apart: " : "at once: ") + k.name);
            command_pieces.xml_parsed = k.hook;
            c.skip();
            ASSERT_TRUE(c.raw.send("1 schedule /show/many {0} {0} {0} {0}\r\n2 insert /show last " +
                                   chunk("<added>" + std::string(16, ' ') + "</added>") + "\r\n3 get /show 0\r\n"));
            auto const seen = c.until_reply("3");
            command_pieces.xml_parsed = {};
            std::vector<fields_t> replies;
            for (auto const& m : seen)
                if (m.at(0) != "*" && m.at(1) != "begin") replies.push_back(m);
            ASSERT_EQ(replies.size(), 3u) << c.raw.received();
            EXPECT_EQ(replies[0], (fields_t{"1", "ok"}));
            EXPECT_EQ(replies[1], (fields_t{"2", "error", "unspecified", k.text}));
            EXPECT_EQ(replies[2].at(1), "ok");
            EXPECT_EQ(show().find("added"), std::string::npos) << show();
        }
        EXPECT_EQ(c.reply("4 insert /show last " + chunk("<added/>")), (fields_t{"4", "ok", "added"}));
    }
}

// A connection that goes while its tail is parsed apart, or before the
// tail has come whole, leaves the tree as it was; what was built for it
// is let go of.
TEST_F(pennork_test, an_xml_tail_parsed_apart_for_a_connection_gone_meanwhile_changes_nothing) {
    xml_tails_parsed const parsed(0);
    std::string const tail = chunk("<big><i/><ref>/show</ref>" + std::string(40000, ' ') + "</big>");
    struct case_t {
        std::string name;
        std::string sent;
        bool whole;
    } const cases[] = {
        {"whole", "1 insert /show/big last " + tail + "\r\n", true},
        {"cut off", "1 insert /show/big last " + tail.substr(0, tail.size() / 2), false},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.name);
        start("<show name=\"show\"/>");
        std::string const before = show();
        {
            held_parse held;
            auto& c = connect("noevents");
            ASSERT_TRUE(c.raw.send(k.sent));
            if (k.whole)
                ASSERT_TRUE(pump_until([&] { host->engine().asio().poll_one(); }, [&] { return held.apart(); }));
            else
                ASSERT_TRUE(c.raw.wait_until_read_by_server([&] { host->engine().asio().poll_one(); }));
            clients.clear();
            EXPECT_TRUE(host->run_until_idle());
        }
        EXPECT_TRUE(host->run_until_idle());
        EXPECT_EQ(show(), before);
        auto& again = connect("noevents");
        EXPECT_EQ(again.reply("2 get /show"), (fields_t{"2", "ok", before}));
        clients.clear();
        host.reset();
    }
}

// Changes made in the tree by anyone else: the lines say where an element
// now stands, or fall back to replacing the parent.
TEST_F(pennork_test, changes_outside_commands_are_said_by_position_or_by_replacing_the_parent) {
    namespace treeutil = tollary::trevo::treeutil;
    using tollary::trevo::node;
    struct case_t {
        char const* what;
        std::function<void(node const& show)> change;
        std::vector<fields_t> events;
    };
    auto doc = [&] { return host->document(); };
    auto el = [&](std::string const& tag) { return doc()->create_element(tag); };
    auto text = [&](std::string const& t) { return doc()->create_text_node(t); };
    auto at = [](node const& show, std::string const& path) { return treeutil::get_entry(show, path); };
    std::vector<case_t> const cases{
        {"first child before an element",
         [&](node const& s) { at(s, "m")->insert_before(el("n"), at(s, "m/e")); },
         {event({"insert", "/show/m/n", "first", "<n/>"})}},
        {"between two elements",
         [&](node const& s) { at(s, "m")->insert_before(el("n"), at(s, "m/f")); },
         {event({"insert", "/show/m/n", "before", "f", "<n/>"})}},
        {"between an element and a text",
         [&](node const& s) { at(s, "t")->insert_before(el("n"), at(s, "t")->last_child()); },
         {event({"insert", "/show/t/n", "after", "e", "<n/>"})}},
        {"between two texts",
         [&](node const& s) { at(s, "t")->insert_before(el("n"), at(s, "t")->first_child()->next_sibling()); },
         {event({"replace", "/show/t", "<t>a<n/>b<e/>c</t>"})}},
        {"a text after an element",
         [&](node const& s) { at(s, "m")->insert_before(text("x"), {}); },
         {event({"replace", "/show/m", "<m><e/><f/>x</m>"})}},
        {"a text in the leading run",
         [&](node const& s) { at(s, "t")->first_child()->value("A"); },
         {event({"set", "text", "/show/t", "Ab"})}},
        {"a text after the leading run",
         [&](node const& s) { at(s, "t")->last_child()->value("C"); },
         {event({"replace", "/show/t", "<t>ab<e/>C</t>"})}},
        {"the only text removed",
         [&](node const& s) { at(s, "o")->remove_child(at(s, "o")->first_child()); },
         {event({"set", "text", "/show/o", ""})}},
        {"a text after an element removed",
         [&](node const& s) { at(s, "t")->remove_child(at(s, "t")->last_child()); },
         {event({"replace", "/show/t", "<t>ab<e/></t>"})}},
        {"an element renamed",
         [&](node const& s) { at(s, "m/e")->set_attribute("name", "r"); },
         {event({"set", "attribute", "/show/m/e", "name", "r"})}},
        {"a named element renamed again",
         [&](node const& s) {
             at(s, "m/e")->set_attribute("name", "r");
             at(s, "m/r")->set_attribute("name", "q");
         },
         {event({"set", "attribute", "/show/m/e", "name", "r"}), event({"set", "attribute", "/show/m/r", "name", "q"})}},
        {"a text moved to another parent",
         [&](node const& s) { at(s, "o")->insert_before(at(s, "t")->last_child(), {}); },
         {event({"replace", "/show/t", "<t>ab<e/></t>"}), event({"set", "text", "/show/o", "onlyc"})}},
        {"moved where the place cannot be said",
         [&](node const& s) { at(s, "t")->insert_before(at(s, "m/f"), at(s, "t")->first_child()->next_sibling()); },
         {event({"delete", "/show/m/f"}), event({"replace", "/show/t", "<t>a<f/>b<e/>c</t>"})}},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.what);
        start("<show name=\"show\"><m><e/><f/></m><t>ab<e/>c</t><o>only</o></show>");
        // Two texts side by side at the start of t.
        host->with_document([&](node root) {
            node t = treeutil::get_entry(root, "/show/t");
            t->first_child()->value("a");
            t->insert_before(host->document()->create_text_node("b"), t->first_child()->next_sibling());
        });
        auto& c = connect();
        host->with_document([&](node root) { k.change(treeutil::get_entry(root, "/show")); });
        EXPECT_EQ(unasked(c), k.events);
        clients.clear();
        host.reset();
    }
}

} // namespace
} // namespace twiglet_testing
