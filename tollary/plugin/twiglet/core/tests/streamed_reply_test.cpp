// Lines ending in the XML of a large subtree, as the writer streams them
// over a real connection: the same bytes as the one-call form, a client
// leaving in the middle, and the loop ending while a line is half written.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "failing_writer.hpp"
#include "kerrow/protocols/message.hpp"
#include "server_fixture.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/xml/xml_io.hpp"
#include "twiglet/parlex_message.hpp"
#include "twiglet/parlex_message_filter.hpp"
#include "twiglet/protocol_sender.hpp"
#include "twiglet/xml_streams.hpp"

namespace twiglet_testing {
namespace {

using tollary::plugin::parlex::complete_utf8_prefix;
using tollary::plugin::parlex::failing_writer;
using tollary::plugin::parlex::make_xml_writer;
using tollary::plugin::parlex::streamed_line_pieces;
using tollary::plugin::parlex::trevo_message;
namespace trevo = tollary::trevo;

// Texts that need escaping, characters of two to four bytes (so that
// chunk ends fall inside characters at many offsets), control characters
// and texts of only blanks (base-64 texts and attributes), empty texts,
// attributes, mixed content and a deep chain, `items` entries wide.
trevo::node make_tree(trevo::document& doc, int items) {
    auto element = [&](trevo::node const& parent, std::string const& tag) {
        auto e = doc->create_element(tag);
        parent->insert_before(e, trevo::node::null);
        return e;
    };
    auto text = [&](trevo::node const& parent, std::string const& t) {
        parent->insert_before(doc->create_text_node(t), trevo::node::null);
    };
    auto root = doc->create_element("root");
    root->set_attribute("quote", "a \"b\" & 'c' <d>");
    std::string const pieces[] = {"plain", "a<b & c>d", "\xC3\xA9t\xC3\xA9", "\xE0\xA4\xB9\xE0\xA4\xBF",
                                  "\xF0\x9D\x84\x9E\xF0\x9F\x98\x80", "\"q\" 'a'"};
    for (int i = 0; i < items; ++i) {
        auto item = element(root, "item");
        item->set_attribute("name", "n" + std::to_string(i));
        item->set_attribute("v", pieces[i % 6] + std::to_string(i));
        if (i % 11 == 0) item->set_attribute("raw", "ctl\x02" + std::to_string(i));
        std::string t;
        for (int k = 0; k <= i % 9; ++k) t += pieces[(i + k) % 6];
        if (i % 7 == 0) t += "\x01 control";
        text(item, t);
        if (i % 5 == 0) {
            // Mixed content.
            auto sub = element(item, "sub");
            sub->set_attribute("k", std::to_string(i));
            text(sub, pieces[(i + 2) % 6]);
            text(item, "tail");
        }
        if (i % 13 == 0) element(item, "empty");
        if (i % 17 == 0) {
            // Empty texts beside elements; texts of only blanks (base-64).
            auto quiet = element(item, "quiet");
            text(quiet, "");
            element(quiet, "x");
            text(quiet, "");
            text(element(item, "blanks"), "  \n  ");
            auto spaced = element(item, "spaced");
            text(spaced, " ");
            element(spaced, "x");
            text(spaced, "\t");
        }
    }
    auto deep = element(root, "deep");
    for (int d = 0; d < 300; ++d) deep = element(deep, "level" + std::to_string(d % 4));
    text(deep, "bottom \xE2\x82\xAC");
    return root;
}

// The field as the filter frames it: each 4096 bytes of XML, with what the
// last cut held back, one chunk up to the last whole character; what is
// left a last chunk ("{0}" for no XML); then the line end.
std::string framed(std::string const& xml) {
    std::string out, held;
    bool written = false;
    auto chunk = [&](std::size_t n) {
        out += "{" + std::to_string(n) + "}" + held.substr(0, n);
        held.erase(0, n);
        written = true;
    };
    for (std::size_t at = 0; at < xml.size(); at += 4096) {
        held += xml.substr(at, 4096);
        if (std::size_t const end = complete_utf8_prefix(held)) chunk(end);
    }
    if (!held.empty() || !written) chunk(held.size());
    return out + "\r\n";
}

// FNV-1a: a line of hundreds of kilobytes compared with what the writer
// gave before it wrote in pieces, without keeping those bytes here.
std::uint64_t fingerprint(std::string const& bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

class streamed_reply_test : public server_fixture {
protected:
    trevo::document& doc() { return scope_.document(); }

    // What the connection receives for one line, up to the marker after it.
    std::string streamed(raw_client& c, trevo::const_node_data_ptr const& snapshot, bool pretty, bool colours,
                         int depth) {
        c.clear();
        sender()->send_tree("1 ok", snapshot, make_xml_writer(pretty, colours), depth);
        sender()->send_text("2 end");
        std::string const marker = "2 end\r\n";
        EXPECT_TRUE(c.wait_for([&] {
            auto const& r = c.received();
            return r.size() >= marker.size() && r.compare(r.size() - marker.size(), marker.size(), marker) == 0;
        }));
        std::string r = c.received();
        return r.substr(0, r.size() - std::min(r.size(), marker.size()));
    }

private:
    trevo::scoped_document scope_;
};

TEST_F(streamed_reply_test, a_line_written_in_pieces_has_the_bytes_of_the_one_call_form) {
    trevo::const_node_data_ptr snapshot;
    std::string compact, pretty;
    {
        trevo::document_lock lock(doc());
        auto root = make_tree(doc(), 6000);
        snapshot = root->create_snapshot();
        std::ostringstream c, p;
        trevo::write_compact_xml(root, c);
        trevo::write_xml(root, p);
        compact = c.str();
        pretty = p.str();
    }
    // Several hundred kilobytes: many pieces.
    ASSERT_GT(compact.size(), 600u * 1024);
    // Sizes and fingerprints of the lines as the writer wrote them in one
    // call before it wrote in pieces.
    struct case_t {
        char const* what;
        bool pretty, colours;
        int depth;
        std::size_t size;
        std::uint64_t fingerprint;
        std::string const* xml; // the whole subtree as the tree writes it, when that is the field
    };
    std::vector<case_t> const cases{
        {"compact, whole", false, false, -1, 708079, 0xfa624f21deee9258ull, &compact},
        {"pretty, whole", true, false, -1, 775979, 0xdbdad30eb26dcaedull, &pretty},
        {"coloured, whole", true, true, -1, 2093194, 0x684cfae47110358bull, nullptr},
        {"compact, depth 1", false, false, 1, 397322, 0xba3a71545690179eull, nullptr},
        {"pretty, depth 2", true, false, 2, 725557, 0xab92f0128e4c77f4ull, nullptr},
        {"compact, depth 0", false, false, 0, 88, 0x1fa9887a9402a10full, nullptr},
    };
    auto& c = connect();
    for (auto const& k : cases) {
        std::ostringstream one_call;
        trevo_message("1 ok", snapshot, make_xml_writer(k.pretty, k.colours), k.depth).write(one_call);
        ASSERT_TRUE(one_call.good()) << k.what;
        std::string const expected = one_call.str();
        EXPECT_EQ(expected.size(), k.size) << k.what;
        EXPECT_EQ(fingerprint(expected), k.fingerprint) << k.what;
        std::string const got = streamed(c, snapshot, k.pretty, k.colours, k.depth);
        // Not EXPECT_EQ: a mismatch is reported by where, not by the megabytes.
        auto const differs = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin();
        EXPECT_TRUE(got == expected) << k.what << ": " << got.size() << " bytes against " << expected.size()
                                     << ", first difference at " << differs;
        if (k.xml) {
            EXPECT_TRUE(got == "1 ok " + framed(*k.xml)) << k.what << ": not the framing of the tree's XML";
        }
    }
}

// A line whose elements hold long texts (escapes on every few bytes,
// characters of two to four bytes over many 4096-byte chunk ends, a text
// the filter encodes, plain megabytes) is written in pieces inside those
// texts too, no piece holding a whole long text, with the bytes of the
// line made in one call, at every depth and in every form; over a
// connection too.
TEST_F(streamed_reply_test, long_texts_are_written_in_pieces_with_the_bytes_of_one_call) {
    auto repeated = [](std::string const& piece, std::size_t size) {
        std::string out;
        while (out.size() < size) out += piece;
        return out;
    };
    trevo::const_node_data_ptr snapshot;
    std::string compact;
    {
        trevo::document_lock lock(doc());
        auto root = doc()->create_element("root");
        root->set_attribute("k", "v");
        for (std::string const& text :
             {repeated("a<b>&c\"d' \r\n\te", 3500 * 1024), "x" + repeated("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 300 * 1024),
              "encoded\x01" + std::string(20 * 1024, 'e'), std::string(1u << 20, 'p')}) {
            auto e = doc()->create_element("t");
            root->insert_before(e, trevo::node::null);
            e->insert_before(doc()->create_text_node(text), trevo::node::null);
        }
        snapshot = root->create_snapshot();
        std::ostringstream c;
        trevo::write_compact_xml(root, c);
        compact = c.str();
    }
    // Every look at the output a piece.
    struct every_look final : tollary::plugin::parlex::piece_output {
        bool due(std::size_t) override { return true; }
        void deliver(std::string& text) override {
            largest = std::max(largest, text.size());
            got += text;
            text.clear();
        }
        std::string got;
        std::size_t largest = 0;
    };
    auto& c = connect();
    for (int const depth : {-1, 2, 0}) {
        for (auto const& [pretty, colours] : {std::pair{false, false}, std::pair{true, false}, std::pair{true, true}}) {
            SCOPED_TRACE(std::to_string(depth) + (colours ? " coloured" : pretty ? " pretty" : " compact"));
            std::string whole;
            trevo_message("1 ok", snapshot, make_xml_writer(pretty, colours), depth).append_to(whole);
            every_look out;
            std::string rest;
            trevo_message("1 ok", snapshot, make_xml_writer(pretty, colours), depth).write_pieces(rest, out);
            out.deliver(rest);
            auto const differs =
                std::mismatch(out.got.begin(), out.got.end(), whole.begin(), whole.end()).first - out.got.begin();
            EXPECT_TRUE(out.got == whole) << out.got.size() << " bytes against " << whole.size()
                                          << ", first difference at " << differs;
            EXPECT_LT(out.largest, 256u * 1024) << "a long text in one piece";
            EXPECT_TRUE(streamed(c, snapshot, pretty, colours, depth) == whole);
            if (depth < 0 && !pretty) {
                EXPECT_TRUE(whole == "1 ok " + framed(compact)) << "not the framing of the tree's XML";
            }
        }
    }
}

// The walk fails after many pieces have gone out: the line still ends as
// the one-call form ends it (a client reads a whole line), and the lines
// after it, of its group (the answers of later commands) and of the next,
// go out behind it.
TEST_F(streamed_reply_test, a_walk_failing_in_the_middle_of_a_long_line_ends_the_line_and_the_lines_after_it_go_out) {
    trevo::const_node_data_ptr snapshot;
    {
        trevo::document_lock lock(doc());
        auto root = make_tree(doc(), 6000);
        root->insert_before(doc()->create_element("boom"), trevo::node::null);
        snapshot = root->create_snapshot();
    }
    auto writer = std::make_shared<failing_writer>(make_xml_writer(false, false));
    std::ostringstream one_call;
    EXPECT_THROW(trevo_message("1 ok", snapshot, writer, -1).write(one_call), std::runtime_error);
    std::string const expected = one_call.str();
    ASSERT_GT(expected.size(), 600u * 1024);
    ASSERT_EQ(expected.substr(expected.size() - 2), "\r\n");

    auto& c = connect();
    sender()->send_tree("1 ok", snapshot, writer, -1);
    sender()->send_text("2 after");
    sender()->start_group();
    sender()->send_text("3 next");
    std::string const next = "3 next\r\n";
    pauses_until(c, [&] {
        auto const& r = c.received();
        return r.size() >= next.size() && r.compare(r.size() - next.size(), next.size(), next) == 0;
    });
    EXPECT_TRUE(c.received() == expected + "2 after\r\n" + next)
        << c.received().size() << " bytes against " << expected.size() + 9 + next.size();
    EXPECT_EQ(writer->target, nullptr);
}

// The pieces of a streamed line made as small as they go (about 4 KiB
// each), the tests' hook after each, for one test.
struct small_pieces {
    kerrow::piece_sizes const saved = streamed_line_pieces;
    small_pieces() { streamed_line_pieces.piece_time = std::chrono::microseconds(0); }
    ~small_pieces() { streamed_line_pieces = saved; }
};

// A client's command that arrives while a piece of a long line is made is
// read before the line's next piece: the pieces go behind the ready I/O
// (a piece posted at once went ahead of it).
TEST_F(streamed_reply_test, a_read_ready_during_a_piece_is_served_before_the_next_piece) {
    trevo::const_node_data_ptr snapshot;
    {
        trevo::document_lock lock(doc());
        snapshot = make_tree(doc(), 6000)->create_snapshot();
    }
    auto& c = connect();
    small_pieces sizes;
    std::size_t pieces = 0;
    std::size_t read_by_the_second = 0;
    streamed_line_pieces.between = [&] {
        if (++pieces == 1) {
            ASSERT_TRUE(c.send("ping\r\n"));
            // In the server's socket before the piece ends; not read yet.
            ASSERT_TRUE(c.wait_until_in_server(6));
            EXPECT_TRUE(st->messages.empty());
        } else if (pieces == 2) {
            read_by_the_second = st->messages.size();
        }
    };
    sender()->send_tree("1 ok", snapshot, make_xml_writer(false, false), -1);
    sender()->send_text("2 end");
    ASSERT_TRUE(c.wait_for([&] { return c.lines().size() == 2; }));
    EXPECT_GT(pieces, 10u);
    EXPECT_EQ(read_by_the_second, 1u);
    ASSERT_EQ(st->messages.size(), 1u);
    EXPECT_EQ(st->messages[0], fields_t{"ping"});
    EXPECT_EQ(c.lines()[1], "2 end");
}

// A piece of a long line fails (the hook after it throws): the line ends
// as a failed walk ends it (a whole line, shorter), the failure is logged
// once, the line queued after it goes out behind it, and so does the next
// command's reply; nothing stays queued or counted.
TEST_F(streamed_reply_test, a_piece_failing_ends_its_line_and_the_next_reply_goes_out) {
    trevo::const_node_data_ptr snapshot;
    {
        trevo::document_lock lock(doc());
        snapshot = make_tree(doc(), 6000)->create_snapshot();
    }
    std::string whole;
    trevo_message("1 ok", snapshot, make_xml_writer(false, false), -1).append_to(whole);
    auto& c = connect();
    st->echo = true;
    for (std::size_t const failing : {1u, 3u}) {
        SCOPED_TRACE(failing);
        c.clear();
        log->clear();
        small_pieces sizes;
        std::size_t pieces = 0;
        streamed_line_pieces.between = [&] {
            if (++pieces == failing) throw std::runtime_error("piece failed");
        };
        sender()->send_tree("1 ok", snapshot, make_xml_writer(false, false), -1);
        sender()->send_text("2 after");
        ASSERT_TRUE(c.wait_for([&] { return c.lines().size() == 2; }));
        ASSERT_TRUE(c.send("ping\r\n"));
        ASSERT_TRUE(c.wait_for([&] { return c.lines().size() == 3; }));
        EXPECT_EQ(pieces, failing);
        auto const lines = c.lines();
        EXPECT_EQ(lines[0].substr(0, 6), "1 ok {");
        EXPECT_LT(lines[0].size() + 2, whole.size());
        // What went out before the failure is the line's own beginning.
        EXPECT_EQ(lines[0].substr(0, 4096), whole.substr(0, 4096));
        EXPECT_EQ(lines[1], "2 after");
        EXPECT_EQ(lines[2], "ping");
        EXPECT_EQ(log->text(), "Exception in a piece of a line written as it is made in pieces: piece failed\n");
        ASSERT_TRUE(pump_until([&] { pump(); }, [&] { return sender()->queued_bytes() == 0; }));
    }
}

TEST_F(streamed_reply_test, a_client_leaving_in_the_middle_of_a_long_line_ends_it_and_others_go_on) {
    trevo::const_node_data_ptr snapshot;
    {
        trevo::document_lock lock(doc());
        snapshot = make_tree(doc(), 100000)->create_snapshot();
    }
    auto& leaving = connect();
    auto& staying = connect();
    auto gone = sender(0);
    gone->send_tree("1 ok", snapshot, make_xml_writer(false, false), -1);
    gone->send_text("2 after");
    ASSERT_TRUE(leaving.wait_for_bytes(100 * 1024));
    leaving.close();
    ASSERT_TRUE(pump_until([&] { pump(); }, [&] { return gone->queued_bytes() == 0 && !gone->get_transport(); }));
    sender(1)->send_tree("9 ok", snapshot, make_xml_writer(false, false), 0);
    ASSERT_TRUE(staying.wait_for_lines(1));
    EXPECT_EQ(staying.received().substr(0, 5), "9 ok ");
}

// The loop ends (the engine stops) while a long line is half written to a
// client that reads nothing more: the writer goes with the loop, and
// nothing of it is left (the sanitizers tell).
TEST(streamed_reply_shutdown, the_loop_ending_in_the_middle_of_a_line_leaves_nothing_behind) {
    trevo::scoped_document scope;
    trevo::const_node_data_ptr snapshot;
    {
        trevo::document_lock lock(scope.document());
        snapshot = make_tree(scope.document(), 100000)->create_snapshot();
    }
    auto clock = std::make_shared<kerrow::manual_clock>();
    auto logger = std::make_shared<kerrow::line_logger>("test", 50);
    auto loop = std::make_shared<kerrow::asyncore>(logger, clock);
    auto st = std::make_shared<server_state>();
    auto port = kerrow::listen_tcp_asio(loop->get_io_service(), 0, std::make_shared<test_factory>(loop, st, logger));
    auto pump = [&] { loop->process(kerrow::timedelta::zero()); };
    raw_client c(port->port(), pump);
    ASSERT_TRUE(pump_until(pump, [&] { return !st->senders.empty(); }));
    std::weak_ptr<tollary::plugin::parlex::protocol_sender> sender = st->senders.front();
    st->senders.front()->send_tree("1 ok", snapshot, make_xml_writer(false, false), -1);
    st->senders.clear();
    // Some of the line is out, not all of it.
    ASSERT_TRUE(c.wait_for_bytes(64 * 1024));
    ASSERT_FALSE(sender.expired());
    port->stop_listening();
    port.reset();
    loop.reset();
    EXPECT_TRUE(sender.expired());
}

} // namespace
} // namespace twiglet_testing
