// The descriptions of many siblings written in pieces: the bytes of the
// descriptions sent one by one, whatever the pieces; the document lock let
// go between pieces; and a tree changed between two pieces gives the
// descriptions of the siblings as they were when the answer was made.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kerrow/async/asyncore.hpp"
#include "recording_output.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "twiglet/sibling_descriptions.hpp"
#include "twiglet/twiglet_sender.hpp"

namespace twiglet_testing {
namespace {

namespace trevo = tollary::trevo;
using tollary::plugin::parlex::sibling_descriptions;
using tollary::plugin::parlex::twiglet_sender;

// Splits at each CR LF and drops it. A rest with no line end is kept and marked, so that a missing
// last line end shows in a comparison: "a\r\nb" gives "a" and "b<unended>", "a\r\n" gives just
// "a", and an empty text gives no lines.
std::vector<std::string> lines_of(std::string const& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t const end = text.find("\r\n", at);
        if (end == std::string::npos) {
            out.push_back(text.substr(at) + "<unended>");
            break;
        }
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// Sets up one list of siblings and the two sides to compare: one_by_one() gives the expected
// bytes, and in_pieces() puts together again what the answer from from_first() wrote. one_by_one()
// and from_first() take the document lock themselves; write_pieces() is called without it.
class sibling_descriptions_test : public ::testing::Test {
protected:
    static constexpr int children = 200;
    sibling_descriptions_test() {
        trevo::document_lock lock(doc());
        parent = doc()->create_element("list");
        doc()->insert_before(parent, {});
        for (int i = 0; i < children; ++i) {
            trevo::node c = doc()->create_element("i");
            // `x` numbers the siblings from 0 to 199. The changes below find a sibling by this
            // number and not by its place, since places shift as the tree changes.
            c->set_attribute("x", std::to_string(i));
            parent->insert_before(c, {});
        }
    }
    ~sibling_descriptions_test() override {
        // The members are destroyed after this body, when the lock is gone, so the references and
        // the parent are let go here, under it.
        trevo::document_lock lock(doc());
        sender->release_references();
        parent.reset();
    }
    trevo::document& doc() { return scope_.document(); }

    // From the first child, `count` at most.
    std::shared_ptr<sibling_descriptions> from_first(std::uint32_t count = children + 5) {
        trevo::document_lock lock(doc());
        // The default count is 205, five more than the siblings, so the walk ends at the last
        // sibling and not at the count. A node wrongly taken in after a change, such as one
        // appended at the end, then shows as an extra line instead of being cut off.
        return std::make_shared<sibling_descriptions>(sender, doc(), trevo::node(parent->first_child()), count);
    }
    // The descriptions sent one by one, as twiglet_sender::send_node_description
    // puts them in its lines.
    std::string one_by_one() {
        trevo::document_lock lock(doc());
        std::string text;
        kerrow::message m;
        for (auto* c = parent->first_child(); c; c = c->next_sibling()) {
            sender->describe_node(m, trevo::node(c));
            text += m.text() + "\r\n";
        }
        return text;
    }
    // Written in pieces, the caller delivering what is left at the end.
    static std::string in_pieces(sibling_descriptions& d, recording_output& out) {
        std::string text;
        d.write_pieces(text, out);
        std::string whole;
        for (auto const& p : out.pieces) whole += p;
        // `text` holds what was made after the last piece handed on, so it belongs behind the
        // pieces.
        return whole + text;
    }

    std::shared_ptr<kerrow::asyncore> loop = std::make_shared<kerrow::asyncore>();

private:
    trevo::scoped_document scope_;

protected:
    trevo::node parent;
    // Must stay declared after `loop` and `scope_`: members are initialised in order of
    // declaration, and this one uses both. Destruction runs the other way, so the sender goes
    // before the document and the loop.
    std::shared_ptr<twiglet_sender> sender = std::make_shared<twiglet_sender>(loop, doc());
};

TEST_F(sibling_descriptions_test, the_pieces_hold_the_bytes_of_the_descriptions_sent_one_by_one) {
    std::string const expected = one_by_one();
    // Without this the comparisons below could pass on two empty texts.
    ASSERT_EQ(lines_of(expected).size(), static_cast<std::size_t>(children));
    std::ostringstream whole;
    from_first()->write(whole);
    EXPECT_EQ(whole.str(), expected) << "the one-call form";
    // Pieces of one description, of seven, and a size above the 200 siblings; only the first two
    // sizes have to give more than one piece.
    for (unsigned every : {1u, 7u, 1000u}) {
        SCOPED_TRACE(every);
        recording_output out(every);
        // A fresh answer for each size. The temporary shared_ptr lives to the end of the full
        // expression, so the reference taken from it holds for the whole of in_pieces().
        EXPECT_EQ(in_pieces(*from_first(), out), expected);
        if (every < children) {
            EXPECT_GT(out.pieces.size(), 1u);
        }
        for (bool held : out.held_lock) EXPECT_FALSE(held) << "a piece is handed on off the document lock";
    }
}

TEST_F(sibling_descriptions_test, the_count_bounds_the_walk) {
    std::ostringstream counted;
    from_first(3)->write(counted);
    std::vector<std::string> const all = lines_of(one_by_one());
    // The lines for x=0, 1 and 2. A third line without its line end would carry the "<unended>"
    // mark and fail here.
    EXPECT_EQ(lines_of(counted.str()), std::vector<std::string>(all.begin(), all.begin() + 3));
}

// Changes between two pieces, each made after the `after`-th piece of two
// descriptions (the walk then waits at x=2k): the answer is still the
// descriptions of the siblings as they were when it was made, each named
// by the node that stood there, also one that has gone since. The nodes
// are held by nothing else (as for a client without events): the
// references of those that went are written all the same.
TEST_F(sibling_descriptions_test, changes_between_pieces_leave_the_answer_as_the_tree_was_when_it_was_made) {
    // Walks the parent's children afresh at each call, so it sees the tree as it is at that
    // moment: a sibling removed, moved away or given another `x` is no longer found. That fails
    // the test with the number and gives a null node. Call it under the document lock.
    auto child = [this](int x) {
        trevo::node c(parent->first_child());
        while (c && c->get_attribute("x") != std::to_string(x)) c = trevo::node(c->next_sibling());
        EXPECT_TRUE(c) << x;
        return c;
    };
    auto element = [this](std::string const& tag) { return doc()->create_element(tag); };
    trevo::node elsewhere;
    trevo::node loose;
    struct change {
        std::size_t after; // pieces written before it
        std::function<void()> make;
    };
    struct case_t {
        char const* what;
        std::function<void()> prepare; // before the answer is made
        std::vector<change> changes;
    };
    // Built once, run later: the closures capture by reference, so `parent`, `elsewhere` and
    // `loose` mean the nodes of the case being run, not those at this point.
    std::vector<case_t> const cases{
        {"an insertion behind the walk", {}, {{1, [&] { parent->insert_before(element("new"), child(1)); }}}},
        {"an insertion where the walk waits", {}, {{1, [&] { parent->insert_before(element("new"), child(2)); }}}},
        {"insertions ahead and at the end",
         {},
         {{1,
           [&] {
               parent->insert_before(element("new"), child(50));
               parent->insert_before(element("last"), {});
           }}}},
        {"siblings removed just ahead of the walk",
         {},
         {{1,
           [&] {
               // Takes out 58 siblings, x=2 to 59, starting with the one the walk waits at. All
               // 200 lines must still come out.
               for (int x = 2; x < 60; ++x) parent->remove_child(child(x));
           }}}},
        {"the last one described removed", {}, {{1, [&] { parent->remove_child(child(1)); }}}},
        {"the last sibling removed", {}, {{1, [&] { parent->remove_child(trevo::node(parent->last_child())); }}}},
        {"a sibling ahead moved to another parent", {}, {{1, [&] { elsewhere->insert_before(child(3), {}); }}}},
        {"a sibling ahead moved into the next one", {}, {{1, [&] { child(6)->insert_before(child(5), {}); }}}},
        {"a sibling moved into the one before it", {}, {{1, [&] { child(5)->insert_before(child(6), {}); }}}},
        {"a sibling moved in from below another", {[&] { child(8)->insert_before(element("inner"), {}); }},
         {{1, [&] { parent->insert_before(trevo::node(child(8)->first_child()), child(4)); }}}},
        // Where the name is taken, a moved node is renamed: its content changes.
        {"a sibling ahead moved to another parent and renamed",
         {[&] {
             child(3)->set_attribute("name", "three");
             // Takes the name "three" in the new parent before the answer is made, so that the
             // move has to rename child 3.
             elsewhere->insert_before(element("three"), {});
         }},
         {{1, [&] { elsewhere->insert_before(child(3), {}); }}}},
        {"a sibling ahead moved out of the document and renamed",
         {[&] {
             child(3)->set_attribute("name", "three");
             loose = element("loose");
             // `loose` is never put into the document, so this move takes child 3 out of the tree
             // altogether.
             loose->insert_before(element("three"), {});
         }},
         {{1, [&] { loose->insert_before(child(3), {}); }}}},
        {"a sibling ahead moved into the next one and renamed",
         {[&] {
             child(5)->set_attribute("name", "five");
             child(6)->insert_before(element("five"), {});
         }},
         {{1, [&] { child(6)->insert_before(child(5), {}); }}}},
        {"a sibling ahead moved into the one before it and renamed",
         {[&] {
             child(6)->set_attribute("name", "six");
             child(5)->insert_before(element("six"), {});
         }},
         {{1, [&] { child(5)->insert_before(child(6), {}); }}}},
        {"a node moved from below one sibling ahead to below another",
         {[&] { child(8)->insert_before(element("inner"), {}); }},
         {{1, [&] { child(9)->insert_before(trevo::node(child(8)->first_child()), {}); }}}},
        {"a sibling ahead replaced", {}, {{1, [&] { parent->replace_child(child(4), element("other")); }}}},
        {"siblings ahead changed and renamed",
         {},
         {{1,
           [&] {
               child(3)->set_attribute("x", "changed");
               child(4)->set_attribute("name", "renamed");
           }}}},
        {"a change below a sibling's first child",
         {[&] {
             trevo::node const k = element("k");
             child(7)->insert_before(k, {});
             // Child 7 holds `k`, which holds `g`. The change is made on `g`, two levels down, and
             // leaves the sibling's own attributes alone.
             k->insert_before(element("g"), {});
         }},
         {{1, [&] { trevo::node(child(7)->first_child()->first_child())->set_attribute("y", "1"); }}}},
        {"a first child moved away",
         {[&] { child(7)->insert_before(element("k"), {}); }},
         {{1, [&] { elsewhere->insert_before(trevo::node(child(7)->first_child()), {}); }}}},
        {"a text sibling changed",
         {[&] { parent->insert_before(doc()->create_text_node("words"), child(9)); }},
         {{1, [&] { trevo::node(child(9)->previous_sibling())->value("other words"); }}}},
        {"a change elsewhere, then one ahead at a later piece",
         {},
         {{1, [&] { elsewhere->set_attribute("y", "1"); }}, {3, [&] { child(20)->set_attribute("x", "changed"); }}}},
        {"changes at two pieces",
         {},
         {{1, [&] { parent->remove_child(child(10)); }}, {2, [&] { child(11)->set_attribute("x", "changed"); }}}},
        {"the parent taken out of the tree and gone",
         {},
         {{1,
           [&] {
               trevo::node(parent->parent())->remove_child(parent);
               // Drops the test's own handle as well. The references were released before the
               // walk, so the answer has to manage without anything the test keeps.
               parent.reset();
           }}}},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.what);
        {
            trevo::document_lock lock(doc());
            sender->release_references();
            // The document's one element: the parent and another beside it.
            trevo::node const top = element("top");
            // Replaces the whole tree of the case before (the fixture's list, the first time), so
            // that no change carries over.
            doc()->replace_child(trevo::node(doc()->first_child()), top);
            parent = element("list");
            top->insert_before(parent, {});
            for (int i = 0; i < children; ++i) {
                trevo::node c = element("i");
                c->set_attribute("x", std::to_string(i));
                parent->insert_before(c, {});
            }
            elsewhere = element("elsewhere");
            top->insert_before(elsewhere, {});
            // Most cases have no preparation, and calling an empty std::function throws.
            if (k.prepare) k.prepare();
        }
        // Taken after the preparation and before any change: this is the state the answer must
        // keep to.
        std::string const expected = one_by_one();
        // The answer is made before the references are released and before the first piece, with
        // the tree still as `expected` saw it.
        auto d = from_first();
        {
            trevo::document_lock lock(doc());
            sender->release_references();
        }
        recording_output out(2);
        out.between = [&](std::size_t piece) {
            trevo::document_lock lock(doc());
            // Pieces count from 1. A change whose number is never reached is silently not made, so
            // keep `after` well below the hundred or so pieces that 200 siblings give in twos.
            for (auto const& c : k.changes)
                if (c.after == piece) c.make();
        };
        EXPECT_EQ(lines_of(in_pieces(*d, out)), lines_of(expected));
    }
    trevo::document_lock lock(doc());
    // The last case leaves `parent` null, and the fixture's helpers dereference it.
    if (!parent) parent = element("list");
    // `loose` is declared before the lock and so would outlive it; its nodes are let go here,
    // while the lock is held.
    loose.reset();
}

} // namespace
} // namespace twiglet_testing
