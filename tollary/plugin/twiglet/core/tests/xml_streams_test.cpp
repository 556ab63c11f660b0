// The connection's XML writers, the coloured stream and the depth-limited
// producer, and the XML line they make up (trevo_message), alone or made
// once in turns and shared (shared_line).

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "failing_writer.hpp"
#include "kerrow/xml/b64_tree_filter.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/xml/tree_producer.hpp"
#include "trevo/xml/xml_io.hpp"
#include "twiglet/parlex_message.hpp"
#include "twiglet/shared_line.hpp"
#include "twiglet/xml_streams.hpp"

namespace tollary::plugin::parlex {
namespace {

class xml_fixture : public ::testing::Test {
protected:
    trevo::const_node_data_ptr snapshot(std::string const& xml) {
        trevo::document_lock lock(doc());
        std::istringstream in(xml);
        trevo::node n = trevo::read_xml(doc(), in);
        return n->create_snapshot();
    }
    std::string written(std::shared_ptr<kerrow::xml::xml_stream_tree_consumer> const& writer,
                        trevo::const_node_data_ptr const& s, int depth = -1) {
        std::ostringstream out;
        writer->set_ostream(&out);
        kerrow::xml::b64_encoding_tree_filter encoder(writer.get());
        if (depth < 0) {
            trevo::xmltree_producer p;
            p.traverse(&encoder, s);
        } else {
            depth_limited_xmltree_producer p(depth);
            p.traverse(&encoder, s);
        }
        writer->set_ostream(nullptr);
        return out.str();
    }
    trevo::document& doc() { return scope_.document(); }

private:
    trevo::scoped_document scope_;
};

TEST_F(xml_fixture, the_three_writers_make_compact_pretty_and_coloured_xml) {
    auto const s = snapshot(R"(<a k="v"><b/></a>)");
    EXPECT_EQ(written(make_xml_writer(false, false), s), R"(<a k="v"><b/></a>)");
    EXPECT_EQ(written(make_xml_writer(true, false), s), "<a k=\"v\">\n  <b/>\n</a>\n");
    std::string const tag = "\x1b[1m\x1b[36m", name = "\x1b[1m\x1b[32m", value = "\x1b[1m\x1b[31m", off = "\x1b[0m";
    auto const t = [&](std::string const& s) { return tag + s + off; };
    std::string const coloured = t("<") + t("a") + " " + name + "k" + off + "=" + value + "\"" + off + value + "v" +
                                 off + value + "\"" + off + t(">") + "\n  " + t("<") + t("b") + t("/>") + "\n" +
                                 t("</a>") + "\n";
    EXPECT_EQ(written(make_xml_writer(true, true), s), coloured);
    EXPECT_EQ(written(make_xml_writer(false, true), s), coloured);
}

TEST_F(xml_fixture, a_depth_limit_summarises_the_children_below_it) {
    struct case_t {
        std::string xml;
        int depth;
        std::string expected;
    };
    std::vector<case_t> const cases{
        {"<a/>", 0, "<a/>"},
        {"<a x=\"1\"><b/>t<c/></a>", 0, "<a x=\"1\">2 element, 1 text</a>"},
        {"<a>only text</a>", 0, "<a>0 element, 1 text</a>"},
        {"<a><b><c/><d/></b>t</a>", 1, "<a><b>2 element, 0 text</b>t</a>"},
        {"<a><b><c/></b></a>", 5, "<a><b><c/></b></a>"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(written(make_xml_writer(false, false), snapshot(c.xml), c.depth), c.expected) << c.xml;
}

TEST_F(xml_fixture, adjacent_texts_count_as_one_run_and_empty_texts_not_at_all) {
    trevo::const_node_data_ptr s;
    {
        trevo::document_lock lock(doc());
        trevo::node a = doc()->create_element("a");
        a->insert_before(doc()->create_element("b"), trevo::node::null);
        a->insert_before(doc()->create_text_node("one"), trevo::node::null);
        a->insert_before(doc()->create_text_node("two"), trevo::node::null);
        a->insert_before(doc()->create_text_node(""), trevo::node::null);
        a->insert_before(doc()->create_element("c"), trevo::node::null);
        a->insert_before(doc()->create_text_node(""), trevo::node::null);
        s = a->create_snapshot();
    }
    EXPECT_EQ(depth_limited_xmltree_producer::children_summary(*s), "2 element, 1 text");
}

std::string chunk(std::string const& bytes) { return "{" + std::to_string(bytes.size()) + "}" + bytes; }

// The whole line an XML message gives: prefix, blank, chunks, CR LF.
std::string line(std::shared_ptr<kerrow::xml::xml_stream_tree_consumer> const& writer, trevo::const_node_data_ptr s,
                 int depth) {
    std::ostringstream out;
    trevo_message("* xml", std::move(s), writer, depth).write(out);
    return out.str();
}

TEST_F(xml_fixture, an_xml_message_writes_prefix_blank_chunks_and_line_end) {
    auto writer = make_xml_writer(false, false);
    EXPECT_EQ(line(writer, snapshot("<a><b/></a>"), -1), "* xml " + chunk("<a><b/></a>") + "\r\n");
    EXPECT_EQ(line(writer, snapshot("<a><b/></a>"), 0), "* xml " + chunk("<a>1 element, 0 text</a>") + "\r\n");
    // 5000 bytes of XML: one full buffer, then the rest.
    std::string const text(5000 - 7, 'x');
    std::string const xml = "<t>" + text + "</t>";
    EXPECT_EQ(line(writer, snapshot(xml), -1),
              "* xml {4096}" + xml.substr(0, 4096) + "{904}" + xml.substr(4096) + "\r\n");
    // The writer is the connection's: it is left pointing nowhere.
    std::ostringstream elsewhere;
    writer->set_ostream(&elsewhere);
    line(writer, snapshot("<a/>"), -1);
    EXPECT_EQ(elsewhere.str(), "");
}

// A line holds the writer's output in blocks while it writes; the stream
// the writer is pointed at afterwards gets each piece as it is written.
TEST_F(xml_fixture, after_a_line_the_writer_writes_through_again) {
    for (bool const pretty : {false, true}) {
        auto writer = make_xml_writer(pretty, false);
        line(writer, snapshot("<a><b/></a>"), -1);
        std::ostringstream out;
        writer->set_ostream(&out);
        kerrow::xml::b64_encoding_tree_filter encoder(writer.get());
        trevo::xmltree_producer p;
        p.traverse(&encoder, snapshot("<c/>"));
        EXPECT_EQ(out.str(), pretty ? "<c/>\n" : "<c/>") << pretty;
        writer->set_ostream(nullptr);
    }
}

// The exact bytes of whole lines: what a client parses. Sizes around the
// 4096-byte cut and a character across it pin where chunks end.
TEST_F(xml_fixture, xml_lines_keep_their_exact_bytes) {
    auto const text_of = [](std::size_t xml_size) { return std::string(xml_size - 7, 'x'); };
    std::string const at_4095 = "<t>" + text_of(4095) + "</t>";
    std::string const at_4096 = "<t>" + text_of(4096) + "</t>";
    std::string const at_4097 = "<t>" + text_of(4097) + "</t>";
    // U+65E5 (3 bytes) starting at byte 4094: the first chunk stops before it.
    std::string const across = "<t>" + std::string(4091, 'y') + "\xE6\x97\xA5" + "zz</t>";
    struct case_t {
        std::string xml;
        int depth;
        std::string expected;
    };
    std::vector<case_t> const cases{
        {R"(<a k="v" n="2">hello</a>)", -1, "{24}<a k=\"v\" n=\"2\">hello</a>"},
        {R"(<a k="v" n="2">hello</a>)", 0, "{36}<a k=\"v\" n=\"2\">0 element, 1 text</a>"},
        {R"(<a q="&lt;&amp;&quot;'&gt;">1 &lt; 2 &amp;&amp; 3 &gt; 2</a>)", -1,
         "{60}<a q=\"&lt;&amp;&quot;'&gt;\">1 &lt; 2 &amp;&amp; 3 &gt; 2</a>"},
        {"<a k=\"\xC3\xA9\">\xE6\x97\xA5\xE6\x9C\xAC</a>", -1, "{20}<a k=\"\xC3\xA9\">\xE6\x97\xA5\xE6\x9C\xAC</a>"},
        {"<a/>", 0, "{4}<a/>"},
        {"<a/>", -1, "{4}<a/>"},
        {at_4095, 0, "{24}<t>0 element, 1 text</t>"},
        {at_4095, -1, "{4095}" + at_4095},
        {at_4096, -1, "{4096}" + at_4096},
        {at_4097, -1, "{4096}" + at_4097.substr(0, 4096) + "{1}>"},
        {across, -1, "{4094}" + across.substr(0, 4094) + "{9}" + across.substr(4094)},
        {R"(<a><b x="1"><c>t</c></b><d/></a>)", -1, R"({32}<a><b x="1"><c>t</c></b><d/></a>)"},
        {R"(<a><b x="1"><c>t</c></b><d/></a>)", 1, R"({41}<a><b x="1">1 element, 0 text</b><d/></a>)"},
    };
    auto writer = make_xml_writer(false, false);
    for (auto const& c : cases) {
        auto const s = snapshot(c.xml);
        EXPECT_EQ(line(writer, s, c.depth), "* xml " + c.expected + "\r\n")
            << c.xml.substr(0, 60) << " depth " << c.depth;
        // The sender's gathered form: appended after what is there already.
        std::string gathered = "before\r\n";
        trevo_message("* xml", s, writer, c.depth).append_to(gathered);
        EXPECT_EQ(gathered, "before\r\n* xml " + c.expected + "\r\n")
            << c.xml.substr(0, 60) << " depth " << c.depth;
    }
    // The writer is the connection's: left pointing nowhere.
    std::ostringstream elsewhere;
    writer->set_ostream(&elsewhere);
    std::string gathered;
    trevo_message("* xml", snapshot("<a/>"), writer, 0).append_to(gathered);
    EXPECT_EQ(elsewhere.str(), "");
}


// A walk that fails still puts out what was written by then, closed as a
// line, in both forms, and raises; the writer is left pointing nowhere.
TEST_F(xml_fixture, a_failing_walk_puts_out_what_it_wrote_as_a_line_and_raises) {
    struct case_t {
        std::string xml;
        std::string expected;
    };
    std::string const text(5000, 'x');
    std::vector<case_t> const cases{
        {"<t>" + text + "<boom/></t>", "* xml {4096}<t>" + text.substr(0, 4093) + "{907}" + text.substr(4093) + "\r\n"},
        {"<t>small<boom/></t>", "* xml {8}<t>small\r\n"},
    };
    for (auto const& c : cases) {
        auto const s = snapshot(c.xml);
        auto writer = std::make_shared<failing_writer>(make_xml_writer(false, false));
        std::ostringstream out;
        EXPECT_THROW(trevo_message("* xml", s, writer, -1).write(out), std::runtime_error);
        EXPECT_EQ(out.str(), c.expected) << c.xml.substr(0, 40);
        EXPECT_EQ(writer->target, nullptr);
        std::string gathered;
        EXPECT_THROW(trevo_message("* xml", s, writer, -1).append_to(gathered), std::runtime_error);
        EXPECT_EQ(gathered, c.expected) << c.xml.substr(0, 40);
        EXPECT_EQ(writer->target, nullptr);
        // The next line of the thread is whole again.
        gathered.clear();
        trevo_message("* xml", snapshot("<a/>"), make_xml_writer(false, false), 0).append_to(gathered);
        EXPECT_EQ(gathered, "* xml {4}<a/>\r\n");
    }
}

TEST_F(xml_fixture, text_xml_cannot_carry_is_sent_as_base_64) {
    trevo::const_node_data_ptr s;
    {
        trevo::document_lock lock(doc());
        trevo::node a = doc()->create_element("a");
        a->insert_before(doc()->create_text_node(std::string("\x01", 1)), trevo::node::null);
        s = a->create_snapshot();
    }
    EXPECT_EQ(line(make_xml_writer(false, false), s, -1),
              "* xml " + chunk("<a encoding=\"base-64\">AQ==</a>") + "\r\n");
}

TEST_F(xml_fixture, a_failing_stream_raises_out_of_an_xml_message) {
    std::ostringstream out;
    out.setstate(std::ios_base::badbit);
    EXPECT_THROW(trevo_message("p", snapshot("<a/>"), make_xml_writer(false, false), -1).write(out),
                 std::ios_base::failure);
}

} // namespace
} // namespace tollary::plugin::parlex

namespace tollary::plugin::parlex {
namespace {

// Runs the loop's handlers one at a time until the text is complete;
// answers how many it took.
int turns_until_complete(boost::asio::io_context& io, shared_line_text const& text) {
    int turns = 0;
    io.restart();
    while (!text.complete() && io.run_one() > 0) ++turns;
    return turns;
}

// A shared XML line has exactly the bytes of the XML message of the same
// prefix, snapshot and writer, in every writer form, whether it is made in
// one task of the loop or on a thread of its own (with escaping and base-64
// in it, and chunks cut on UTF-8 boundaries); its connections' lines copy
// those bytes.
TEST_F(xml_fixture, a_shared_line_has_the_bytes_of_the_xml_message_wherever_it_is_made) {
    std::string many = "<big>";
    for (int i = 0; i < 3000; ++i)
        many += "<i name=\"n" + std::to_string(i) + "\" q='a\"&amp;b'>x &lt; y \xc3\xa9 &amp; z</i>";
    many += "</big>";
    // Texts XML cannot carry (base-64 on the wire) among them.
    auto const with_controls = [&](std::string const& xml) {
        trevo::document_lock lock(doc());
        std::istringstream in(xml);
        trevo::node n = trevo::read_xml(doc(), in);
        for (int i = 0; i < 300 && n->name() == "big"; ++i) {
            trevo::node c = doc()->create_element("c");
            c->insert_before(doc()->create_text_node(std::string("\x01\xff", 2)), trevo::node::null);
            n->insert_before(c, trevo::node::null);
        }
        return n->create_snapshot();
    };
    struct case_t {
        std::string xml;
        bool pretty, colours;
        std::size_t loop_nodes;
        bool on_thread;
    };
    std::vector<case_t> const cases{
        {many, false, false, 100, true},
        {many, true, false, 100, true},
        {many, true, true, 100, true},
        {many, false, false, 1000000, false},
        {"<a k=\"v\"/>", false, false, 100, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml.substr(0, 20) + (c.pretty ? " pretty" : "") + (c.colours ? " colours" : ""));
        auto const s = with_controls(c.xml);
        std::ostringstream expected;
        trevo_message("* insert /show/big last", s, make_xml_writer(c.pretty, c.colours), -1).write(expected);

        boost::asio::io_context io;
        auto const text = shared_line_text::make_xml_line(io, "* insert /show/big last", s,
                                                          make_xml_writer(c.pretty, c.colours), c.loop_nodes);
        EXPECT_FALSE(text->complete()) << "made on the loop, not in the call";
        int const turns = turns_until_complete(io, *text);
        ASSERT_TRUE(text->complete());
        if (c.on_thread)
            EXPECT_GE(turns, 2) << "the loop looked again";
        else
            EXPECT_EQ(turns, 1);
        EXPECT_FALSE(text->failed());
        EXPECT_EQ(text->text(), expected.str());
        if (c.on_thread) {
            EXPECT_NE(expected.str().find("base-64"), std::string::npos);
        }

        shared_line line(text, 23);
        EXPECT_EQ(line.queued_size(), expected.str().size()) << "made already: counted whole";
        std::ostringstream written;
        line.write(written);
        EXPECT_EQ(written.str(), expected.str());
        std::string gathered = "before\r\n";
        if (line.gather_into(gathered)) {
            EXPECT_EQ(gathered, "before\r\n" + expected.str());
        }
    }
}

// A walk on its own thread tells the loop when it is over: however long it
// takes, the line is complete after the same few turns of the loop (the
// maker's start, the walk's end, the maker's last step), not one turn for
// each look at whether it is over.
TEST_F(xml_fixture, a_line_made_on_its_thread_completes_in_a_few_turns_however_long_the_walk) {
    std::string many = "<big>";
    for (int i = 0; i < 60000; ++i) many += "<i n=\"" + std::to_string(i) + "\">some text</i>";
    many += "</big>";
    auto const s = snapshot(many);
    boost::asio::io_context io;
    auto const text = shared_line_text::make_xml_line(io, "* xml", s, make_xml_writer(true, false), 0);
    int const turns = turns_until_complete(io, *text);
    ASSERT_TRUE(text->complete());
    EXPECT_FALSE(text->failed());
    EXPECT_LE(turns, 6);
    std::ostringstream expected;
    trevo_message("* xml", s, make_xml_writer(true, false), -1).write(expected);
    EXPECT_EQ(text->text(), expected.str());
}

// Until its text is made, a connection's line counts its prefix and says it
// is not made; the callbacks run once the text is complete, and the count
// becomes the text's when the sender says so.
TEST_F(xml_fixture, a_shared_line_counts_its_prefix_until_its_text_is_made) {
    boost::asio::io_context io;
    auto const text = shared_line_text::make_xml_line(io, "* replace /a", snapshot("<a>text</a>"),
                                                      make_xml_writer(false, false));
    shared_line line(text, 12);
    EXPECT_FALSE(line.made());
    EXPECT_EQ(line.queued_size(), 12u);
    int called = 0;
    line.when_made([&] { ++called; });
    std::string gathered;
    EXPECT_FALSE(line.gather_into(gathered));
    EXPECT_TRUE(gathered.empty());
    turns_until_complete(io, *text);
    EXPECT_EQ(called, 1);
    ASSERT_TRUE(line.made());
    EXPECT_EQ(text->text(), "* replace /a {11}<a>text</a>\r\n");
    EXPECT_EQ(line.queued_size(), 12u);
    EXPECT_EQ(line.made_size(), text->text().size());
    line.count_as_made();
    EXPECT_EQ(line.queued_size(), text->text().size());
    // Once complete, a callback runs at once.
    line.when_made([&] { ++called; });
    EXPECT_EQ(called, 2);
}

// A walk that fails, whatever it throws, on the walk's own thread or on
// the loop, leaves the text the XML message puts out then (a whole line),
// marked failed; each connection's line copies it, then raises, so that
// its writer ends it as a line.
TEST_F(xml_fixture, a_shared_line_whose_walk_fails_keeps_the_line_so_far_and_raises_on_each_connection) {
    std::string const text(5000, 'x');
    std::string const xml = "<t>" + text + "<boom/></t>";
    std::string const expected = "* xml {4096}<t>" + text.substr(0, 4093) + "{907}" + text.substr(4093) + "\r\n";
    struct case_t {
        char const* what;
        std::function<void()> thrown;
        std::size_t loop_nodes; // 0: the walk on a thread of its own
    };
    std::vector<case_t> const cases{
        {"a runtime error, apart", {}, 0},
        {"an int, apart", [] { throw 7; }, 0},
        {"an int, on the loop", [] { throw 7; }, shared_line_text::default_loop_nodes},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.what);
        boost::asio::io_context io;
        auto const made = shared_line_text::make_xml_line(
            io, "* xml", snapshot(xml), std::make_shared<failing_writer>(make_xml_writer(false, false), k.thrown),
            k.loop_nodes);
        turns_until_complete(io, *made);
        ASSERT_TRUE(made->complete());
        EXPECT_TRUE(made->failed());
        EXPECT_EQ(made->text(), expected);
        for (int connection = 0; connection < 2; ++connection) {
            shared_line line(made, 5);
            std::ostringstream out;
            EXPECT_THROW(line.write(out), std::ios_base::failure);
            EXPECT_EQ(out.str(), expected);
            std::string gathered;
            EXPECT_THROW(line.gather_into(gathered), std::ios_base::failure);
            EXPECT_EQ(gathered, expected);
        }
    }
}

// The loop ending while a text is being made on its thread destroys the
// maker with it once the walk is over: nothing is left behind (the
// sanitizer's leak check) and no callback runs.
TEST_F(xml_fixture, a_shared_line_being_made_when_the_loop_ends_goes_with_it) {
    std::string many = "<big>";
    for (int i = 0; i < 20000; ++i) many += "<i>some text</i>";
    many += "</big>";
    auto const s = snapshot(many);
    std::weak_ptr<shared_line_text> left;
    int called = 0;
    {
        boost::asio::io_context io;
        auto const text = shared_line_text::make_xml_line(io, "* xml", s, make_xml_writer(false, false), 0);
        text->when_complete([&] { ++called; });
        left = text;
        io.run_one();
        EXPECT_FALSE(text->complete()) << "complete only in a later task";
    }
    EXPECT_TRUE(left.expired());
    EXPECT_EQ(called, 0);
}

} // namespace
} // namespace tollary::plugin::parlex
