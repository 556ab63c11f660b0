// Elements whose references lead back into what refers to them, written
// every way an answer writes them (an entry at once and in pieces, a
// content document at once and in pieces, a collection's and a group's
// feed at once and in pieces): a member that would lead round a loop is
// left out with one log line for the answer, an element that is itself
// such a loop is the 500 with the loop's text, and a chain of references
// without a loop is followed to its end.

#include "webhall_core/collection_manager.hpp"
#include "webhall_core/element_serialisation.hpp"
#include "webhall_core/entry_in_pieces.hpp"
#include "webhall_core/feed_in_pieces.hpp"

#include "element_test_support.hpp"

#include "element_library/element_factory.hpp"
#include "kerrow/http/errors.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tollary::plugin::webhall;
using namespace webhall_test;
namespace plugin = tollary::plugin;
namespace tu = tollary::trevo::treeutil;

std::string const stamp = R"( updated="2026-01-02T03:04:05Z")";

// A graphic member with data, atom id "urn:" + name.
std::string graphic(std::string const& name) {
    return R"(<entry name=")" + name + R"(" atomid="urn:)" + name + R"(")" + stamp +
           R"(><entry name="master_template">/mt/m</entry><entry name="data"><entry name="title">)" + name +
           R"(</entry></entry></entry>)";
}
std::string composite(std::string const& name, std::string const& members) {
    return R"(<element name=")" + name + R"(" instance="comp" atomid="urn:)" + name + R"(")" + stamp + ">" + members +
           "</element>";
}
std::string reference(std::string const& name, std::string const& target) {
    return R"(<ref name=")" + name + R"(" atomid="urn:)" + name + R"(")" + stamp + ">" + target + "</ref>";
}

std::size_t occurrences(std::string const& text, std::string const& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Whether the entry (or the feed) of atom id "urn:" + `id` is in the text.
bool lists(std::string const& text, std::string const& id) { return occurrences(text, "<id>urn:" + id + "</id>") > 0; }

// What the writer of an answer gave: its text, or the 500's message.
struct written {
    std::string text;
    std::string error;
};

class reference_loops : public ::testing::Test {
protected:
    // The test show with `elements` added to the playlist /p.
    void load(std::string const& elements) {
        std::string xml = show_xml();
        xml.insert(xml.find("</elements></playlist>"), elements);
        d.emplace(xml);
    }

    std::shared_ptr<plugin::generic_element> element(std::string const& path) {
        auto e = plugin::create_generic_element(d->at(path), log.logger);
        if (!e) throw std::runtime_error("no element at " + path);
        return e;
    }

    static std::string drain(feed_in_pieces& work, std::function<std::string()> const& take) {
        // A member (or an entry) a piece, the work off the loop done here.
        while (!work.write_piece(std::chrono::microseconds(0)))
            if (auto const off = work.take_off_loop_work()) off();
        return take();
    }

    using way = std::function<std::string(std::string const& path)>;
    // Every way of writing the element at `path`.
    std::map<std::string, way> ways() {
        kerrow::net::URI const base("http://h/");
        return {
            {"entry at once",
             [this, base](std::string const& path) {
                 std::ostringstream text;
                 {
                     kerrow::xml::xml_ostream out(text);
                     tollary::trevo::document_lock lock(d->doc);
                     element(path)->accept(std::make_shared<serialize_to_element_collection_entry_visitor>(
                         d->doc, *preview, out, base, true, false, nullptr));
                 }
                 return text.str();
             }},
            {"entry in pieces",
             [this, base](std::string const& path) {
                 entry_in_pieces work(d->doc, *preview, base, element(path), true);
                 return drain(work, [&] { return work.take(); });
             }},
            {"content at once",
             [this, base](std::string const& path) {
                 auto const rep = std::make_shared<recording_reply>();
                 tollary::trevo::document_lock lock(d->doc);
                 element(path)->accept(
                     std::make_shared<serialize_to_element_resource_visitor>(d->doc, rep, *preview, base, false));
                 return rep->body_stream.str();
             }},
            {"content in pieces",
             [this, base](std::string const& path) {
                 auto const work = content_in_pieces::start(*element(path), d->doc, *preview, {kerrow::net::URI(), base},
                                                            false);
                 if (!work) return std::string("no content in pieces");
                 return drain(*work, [&] { return work->take(1); });
             }},
        };
    }

    // Every way of writing the feed of a collection (path below "/p").
    std::map<std::string, way> feeds() {
        // The collection's manager of the kind the URI names, to `f`.
        auto const with_manager = [this](std::string const& uri, auto const& f) {
            auto const req = std::make_shared<fake_request>("http://h/", uri);
            if (uri.find("hierarchy") != std::string::npos) {
                hierarchy_collection_manager manager(req, d->doc, *preview, log.logger);
                return f(manager);
            }
            element_collection_manager manager(req, d->doc, *preview, log.logger);
            return f(manager);
        };
        return {
            {"feed at once",
             [with_manager](std::string const& uri) {
                 return with_manager(uri, [](collection_manager& m) { return m.get_feed(0); });
             }},
            {"feed in pieces",
             [with_manager](std::string const& uri) {
                 return with_manager(uri, [](collection_manager& m) {
                     auto const work = m.start_feed(0);
                     return drain(*work, [&] { return work->take(); });
                 });
             }},
        };
    }

    written write(way const& w, std::string const& path) {
        try {
            return {w(path), ""};
        } catch (kerrow::http::server_error const& e) {
            return {"", e.message()};
        }
    }

    std::size_t left_out_lines() const { return occurrences(log.text(), "Left out of the answer: "); }

    std::optional<trevo_test::test_document> d;
    memory_logger log;
    kerrow::scoped_logger_context context{log.logger};
    std::shared_ptr<static_preview_configuration> preview = std::make_shared<static_preview_configuration>(
        log.logger, preview_settings{"", "", std::nullopt, "http://preview/snap?r={request}&p={payload-url}", ""});
};

struct loop_case {
    char const* name;
    std::string elements;
    // The element written, the members its answer lists and those it
    // leaves out (atom ids without "urn:"), and the ids it lists at most
    // once (an entry's own that is a member of its feed too).
    std::string path;
    std::vector<std::string> listed;
    std::vector<std::string> left_out;
    std::vector<std::string> at_most_once;
    // The one line the answer logs.
    std::string line;
};

std::vector<loop_case> loop_cases() {
    std::string const wall = R"(<element name="w2" instance="rel" presentation="videowall" atomid="urn:w2")" + stamp +
                             ">" + graphic("wa2") + reference("wself", "/p/elements/w2") + "</element>";
    return {
        {"a composite holding a reference to itself", composite("x", graphic("xa") + reference("m3", "/p/elements/x")),
         "/p/elements/x", {"x", "xa"}, {"m3"}, {},
         "Left out of the answer: /p/elements/x/m3 leads back to /p/elements/x, whose members are being written."},
        {"a videowall holding a reference to itself", wall, "/p/elements/w2", {"w2", "wa2"}, {"wself"}, {},
         "Left out of the answer: /p/elements/w2/wself leads back to /p/elements/w2, whose members are being "
         "written."},
        {"a composite inside a composite that refers to the outer one",
         composite("x", graphic("xa") + composite("y", graphic("ya") + reference("back", "/p/elements/x"))),
         "/p/elements/x", {"x", "xa", "y", "ya"}, {"back"}, {},
         "Left out of the answer: /p/elements/x/y/back leads back to /p/elements/x, whose members are being written."},
        {"many references of a composite to itself: one line",
         composite("x", reference("s1", "/p/elements/x") + graphic("xa") + reference("s2", "/p/elements/x") +
                            reference("s3", "../../x")),
         "/p/elements/x", {"x", "xa"}, {"s1", "s2", "s3"}, {},
         "Left out of the answer: /p/elements/x/s1 leads back to /p/elements/x, whose members are being written."},
        {"a reference to a loop of references among the members",
         composite("x", graphic("xa") + reference("l", "/p/elements/loop1")), "/p/elements/x", {"x", "xa"}, {"l"}, {},
         "Left out of the answer: The references from /p/elements/x/l lead round a loop: /p/elements/loop2 refers back "
         "to /p/elements/loop1."},
        {"a reference to a composite that holds it",
         composite("x", graphic("xa") + reference("m3", "/p/elements/x")), "/p/elements/x/m3", {"x", "xa"}, {}, {"m3"},
         "Left out of the answer: /p/elements/x/m3 leads back to /p/elements/x, whose members are being written."},
    };
}


TEST_F(reference_loops, a_member_that_leads_back_is_left_out_with_one_line_for_the_answer) {
    for (auto const& c : loop_cases()) {
        load(c.elements);
        for (auto const& [how, w] : ways()) {
            SCOPED_TRACE(std::string(c.name) + ", " + how);
            std::size_t const before = left_out_lines();
            written const out = write(w, c.path);
            ASSERT_EQ(out.error, "");
            EXPECT_EQ(xmllint_errors(out.text), "") << out.text;
            for (auto const& id : c.listed) EXPECT_TRUE(lists(out.text, id)) << id << " in\n" << out.text;
            for (auto const& id : c.left_out) EXPECT_FALSE(lists(out.text, id)) << id << " in\n" << out.text;
            for (auto const& id : c.at_most_once)
                EXPECT_LE(occurrences(out.text, "<id>urn:" + id + "</id>"), 1u) << id << " in\n" << out.text;
            EXPECT_EQ(left_out_lines() - before, 1u) << log.text();
        }
        EXPECT_TRUE(log.target->contains(c.line)) << c.name << "\n" << log.text();
    }
}

TEST_F(reference_loops, feeds_leave_out_what_leads_round_a_loop_with_one_line) {
    load(composite("x", graphic("xa") + reference("m3", "/p/elements/x")) + reference("rx", "/p/elements/x"));
    for (auto const& [how, w] : feeds()) {
        for (std::string const uri : {"http://h/element_collection/p", "http://h/hierarchy_collection/p/"}) {
            SCOPED_TRACE(how + " of " + uri);
            std::size_t const before = left_out_lines();
            written const out = write(w, uri);
            ASSERT_EQ(out.error, "");
            EXPECT_EQ(xmllint_errors(out.text), "") << out.text;
            // The composite with its other member, a reference to it (its
            // own member left out there too), the rest of the playlist; the
            // two references of the show's loop left out.
            for (char const* id : {"x", "xa", "rx", "1", "r", "rr"}) EXPECT_TRUE(lists(out.text, id)) << id;
            for (char const* id : {"m3", "loop1", "loop2"}) EXPECT_FALSE(lists(out.text, id)) << id;
            EXPECT_EQ(left_out_lines() - before, 1u) << log.text();
        }
    }
}

TEST_F(reference_loops, an_element_that_is_a_loop_of_references_is_an_error) {
    load(reference("self", "/p/elements/self"));
    struct row {
        char const* path;
        std::string error;
    } const rows[] = {
        {"/p/elements/loop1",
         "The references from /p/elements/loop1 lead round a loop: /p/elements/loop2 refers back to /p/elements/loop1."},
        {"/p/elements/self",
         "The references from /p/elements/self lead round a loop: /p/elements/self refers back to /p/elements/self."},
    };
    for (auto const& r : rows)
        for (auto const& [how, w] : ways()) {
            SCOPED_TRACE(std::string(r.path) + ", " + how);
            written const out = write(w, r.path);
            EXPECT_EQ(out.error, r.error);
            EXPECT_EQ(out.text, "");
        }
    EXPECT_EQ(left_out_lines(), 0u) << "the error is the answer's line";
}

// Composites each holding a reference to the next: member feeds nested as
// deep as the chain is long, without a loop. Up to the bound all are
// written; past it the member that would go deeper is left out, with one
// line, and nothing overflows.
TEST_F(reference_loops, member_feeds_nest_up_to_their_bound) {
    std::size_t const bound = element_walk::max_member_feeds;
    for (std::size_t const length : {std::size_t(100), bound + 1, std::size_t(3000)}) {
        std::string elements;
        for (std::size_t i = 0; i < length; ++i) {
            std::string const k = "k" + std::to_string(i);
            elements += composite(k, graphic(k + "g") + (i + 1 < length
                                                             ? reference(k + "r", "/p/elements/k" + std::to_string(i + 1))
                                                             : std::string()));
        }
        load(elements);
        for (auto const& [how, w] : ways()) {
            SCOPED_TRACE(how + " of a chain of " + std::to_string(length));
            std::size_t const before = left_out_lines();
            written const out = write(w, "/p/elements/k0");
            ASSERT_EQ(out.error, "");
            std::size_t const deepest = std::min(length, bound) - 1;
            EXPECT_TRUE(lists(out.text, "k" + std::to_string(deepest) + "g"));
            EXPECT_FALSE(lists(out.text, "k" + std::to_string(deepest + 1) + "g"));
            EXPECT_EQ(left_out_lines() - before, length > bound ? 1u : 0u);
        }
        if (length > bound)
            EXPECT_TRUE(log.target->contains("Left out of the answer: /p/elements/k" + std::to_string(bound - 1) +
                                             "/k" + std::to_string(bound - 1) + "r would be written inside more than " +
                                             std::to_string(bound) + " member feeds."))
                << log.text().substr(0, 2000);
    }
}

// Answers that references make far larger than the tree, each ended at
// its bound (the 500 with its text): composites each holding two references to the
// next (the answer doubles with each level; written one way, since a
// couple of hundred thousand entries are slow in a sanitized build), and
// references to a graphic whose payload is large (written every way).
TEST_F(reference_loops, answers_that_references_multiply_end_at_their_bounds) {
    std::size_t const levels = 18; // 2^18 member entries below c0
    std::string doubling;
    for (std::size_t i = 0; i < levels; ++i) {
        std::string const next = "/p/elements/c" + std::to_string(i + 1);
        doubling += composite("c" + std::to_string(i), reference("c" + std::to_string(i) + "a", next) +
                                                           reference("c" + std::to_string(i) + "b", next));
    }
    load(doubling + composite("c" + std::to_string(levels), graphic("leaf")));
    std::string const members = "The answer would write more than " +
                                std::to_string(element_walk::max_members_written) +
                                " member entries inside member feeds.";
    written const out = write(ways().at("entry in pieces"), "/p/elements/c0");
    EXPECT_EQ(out.error, members);

    std::size_t const title = 1 << 20;
    std::size_t const copies = element_walk::max_member_text_bytes / title + 1;
    std::string refs;
    for (std::size_t i = 0; i < copies; ++i) refs += reference("b" + std::to_string(i), "/p/elements/big");
    load(R"(<entry name="big" atomid="urn:big")" + stamp +
         R"(><entry name="master_template">/mt/m</entry><entry name="data"><entry name="title">)" +
         std::string(title, 'x') + "</entry></entry></entry>" + composite("many", refs));
    std::string const bytes = "The answer would write more than " +
                              std::to_string(element_walk::max_member_text_bytes) +
                              " bytes of payloads and texts inside member feeds.";
    auto all = ways();
    for (auto& [how, w] : feeds()) all[how] = [w](std::string const&) { return w("http://h/element_collection/p"); };
    for (auto const& [how, w] : all) {
        SCOPED_TRACE(how);
        EXPECT_EQ(write(w, "/p/elements/many").error, bytes);
    }
}

// A member feed inside a member (through a reference too) is written a
// member at a time like the outer one: what references make large never
// goes into one piece. The entry and the feed, a piece a member, are the
// texts written at once.
TEST_F(reference_loops, member_feeds_inside_members_are_written_in_pieces) {
    std::string members;
    for (int i = 0; i < 200; ++i) members += graphic("n" + std::to_string(i));
    load(composite("n", members) + composite("o", composite("m", reference("rn", "/p/elements/n"))));
    auto const in_pieces = [](feed_in_pieces& work) {
        std::size_t pieces = 1;
        while (!work.write_piece(std::chrono::microseconds(0)))
            if (auto const off = work.take_off_loop_work())
                off();
            else
                ++pieces;
        return pieces;
    };
    entry_in_pieces entry(d->doc, *preview, kerrow::net::URI("http://h/"), element("/p/elements/o"), true);
    EXPECT_GT(in_pieces(entry), 200u);
    std::string const text = entry.take();
    EXPECT_EQ(text, ways().at("entry at once")("/p/elements/o"));
    EXPECT_TRUE(lists(text, "n199")) << text;

    auto const req = std::make_shared<fake_request>("http://h/", "http://h/element_collection/p");
    element_collection_manager manager(req, d->doc, *preview, log.logger);
    auto const feed = manager.start_feed(0);
    EXPECT_GT(in_pieces(*feed), 2 * 200u) << "n's members, and again through rn";
    std::string const whole = feed->take();
    EXPECT_EQ(occurrences(whole, "<id>urn:n199</id>"), 2u);
    EXPECT_EQ(xmllint_errors(whole), "");
}

TEST_F(reference_loops, a_chain_of_references_is_the_entry_of_what_it_ends_at) {
    // x -> y -> the graphic; and a chain of a thousand.
    std::string chain;
    for (int i = 0; i < 1000; ++i)
        chain += reference("c" + std::to_string(i), i == 999 ? "/p/elements/1" : "/p/elements/c" + std::to_string(i + 1));
    load(reference("x", "/p/elements/y") + reference("y", "/p/elements/1") + chain + reference("rc", "/p/elements/rcc") +
         reference("rcc", "/p/elements/c"));
    for (auto const& [how, w] : ways()) {
        for (std::string const path : {"/p/elements/x", "/p/elements/c0", "/p/elements/rr"}) {
            SCOPED_TRACE(how + " of " + path);
            written const out = write(w, path);
            ASSERT_EQ(out.error, "");
            EXPECT_EQ(xmllint_errors(out.text), "") << out.text;
            // The graphic's payload (its content, inline in the entry).
            EXPECT_NE(out.text.find("Hello &amp; bye"), std::string::npos) << out.text;
            if (how.rfind("entry", 0) != 0) continue;
            // Described as the first reference of the chain, at its place.
            std::string const name = path.substr(path.rfind('/') + 1);
            EXPECT_TRUE(lists(out.text, name)) << out.text;
            EXPECT_NE(out.text.find("href=\"http://h/element_collection" + path + "\""), std::string::npos) << out.text;
        }
        // Through a chain to a composite: its member feed.
        SCOPED_TRACE(how + " through a chain to a composite");
        written const out = write(w, "/p/elements/rc");
        ASSERT_EQ(out.error, "");
        EXPECT_TRUE(lists(out.text, "ca")) << out.text;
    }
    EXPECT_EQ(left_out_lines(), 0u) << log.text();
}

// The members of a chain share what the feed resolved for it; a change
// between the feed's pieces is heard: each entry written after it shows
// the tree as it is then.
TEST_F(reference_loops, a_change_between_pieces_is_seen_by_the_chains_written_after_it) {
    // Without `updated`: the feed stamps each as it writes its entry.
    std::string chain;
    for (int i = 0; i < 10; ++i)
        chain += "<ref name=\"c" + std::to_string(i) + "\" atomid=\"urn:c" + std::to_string(i) + "\">" +
                 (i == 9 ? "/p/elements/gee" : "/p/elements/c" + std::to_string(i + 1)) + "</ref>";
    load(graphic("gee") + graphic("aitch") + chain);
    auto const req = std::make_shared<fake_request>("http://h/", "http://h/element_collection/p");
    element_collection_manager manager(req, d->doc, *preview, log.logger);
    auto const feed = manager.start_feed(0);
    bool changed = false;
    while (!feed->write_piece(std::chrono::microseconds(0))) {
        tollary::trevo::document_lock lock(d->doc);
        if (!changed && !d->at("/p/elements/c2")->get_attribute("updated").empty()) {
            tu::set_simple_text(d->at("/p/elements/c5"), "/p/elements/aitch");
            changed = true;
        }
    }
    std::string const text = feed->take();
    ASSERT_TRUE(changed) << text;
    EXPECT_EQ(xmllint_errors(text), "");
    // What each chain member's entry shows of the graphic its chain ends at.
    auto const end_of = [&](int i) {
        std::string const id = "<id>urn:c" + std::to_string(i) + "</id>";
        std::size_t const at = text.find(id);
        if (at == std::string::npos) return std::string("missing");
        std::size_t const from = text.rfind("<entry", at);
        std::string const entry = text.substr(from, text.find("</entry>", at) - from);
        bool const gee = entry.find("gee") != std::string::npos;
        bool const aitch = entry.find("aitch") != std::string::npos;
        return gee == aitch ? std::string("unclear") : gee ? std::string("gee") : std::string("aitch");
    };
    std::vector<std::string> ends;
    for (int i = 0; i < 10; ++i) ends.push_back(end_of(i));
    std::vector<std::string> const expected{"gee", "gee", "gee", "aitch", "aitch", "aitch", "gee", "gee", "gee", "gee"};
    EXPECT_EQ(ends, expected) << text;
}

} // namespace
