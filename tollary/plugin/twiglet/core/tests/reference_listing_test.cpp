// A `list_refed` answer that waits for its client: what it keeps of the
// changes made meanwhile (only what its lines can still need, counted
// against the connection's queue bound), and its lines, those of the
// instant the command was read whatever changed since.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/protocols/message.hpp"
#include "recording_output.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "twiglet/reference_listing.hpp"
#include "twiglet/twiglet_sender.hpp"

namespace twiglet_testing {
namespace {

namespace trevo = tollary::trevo;
using tollary::plugin::parlex::reference_listing;
using tollary::plugin::parlex::twiglet_sender;

// /show/many: `siblings` elements, each with a text; /other beside /show.
// The client holds a reference to every sibling, its text and /show/many.
class reference_listing_test : public ::testing::Test {
protected:
    static constexpr int siblings = 300;

    reference_listing_test() {
        trevo::document_lock lock(doc());
        trevo::node const top = element("top");
        doc()->insert_before(top, {});
        show = element("show");
        top->insert_before(show, {});
        other = element("other");
        top->insert_before(other, {});
        many = element("many");
        show->insert_before(many, {});
        for (int i = 0; i < siblings; ++i) {
            trevo::node const c = element("i");
            c->set_attribute("name", "n" + std::to_string(i));
            many->insert_before(c, {});
            c->insert_before(doc()->create_text_node("t" + std::to_string(i)), {});
        }
        sender->reference_of(many);
        for (auto* c = many->first_child(); c; c = c->next_sibling()) {
            sender->reference_of(trevo::node(c));
            sender->reference_of(trevo::node(c->first_child()));
        }
    }
    ~reference_listing_test() override {
        trevo::document_lock lock(doc());
        sender->release_references();
        show.reset();
        other.reset();
        many.reset();
        kept.clear();
    }

    trevo::document& doc() { return scope_.document(); }
    trevo::node element(std::string const& tag) { return doc()->create_element(tag); }
    trevo::node sibling(int i) {
        for (auto* c = many->first_child(); c; c = c->next_sibling())
            if (c->get_attribute("name") == "n" + std::to_string(i)) return trevo::node(c);
        return {};
    }

    // The lines a listing read now gives, made from the map and the tree
    // as they are (under the caller's lock).
    std::string lines_now() {
        std::string text;
        kerrow::message m;
        for (auto const& [ref, entry] : sender->references()) {
            m.start("*")(ref)(std::to_string(entry.count + 1))(entry.node->get_entry_name())(
                trevo::treeutil::path(entry.node));
            text += m.text() + "\r\n";
        }
        return text;
    }

    std::shared_ptr<reference_listing> listing() {
        return std::make_shared<reference_listing>(sender, doc(), reference_listing::request::all);
    }

    std::shared_ptr<kerrow::asyncore> loop = std::make_shared<kerrow::asyncore>();

private:
    trevo::scoped_document scope_;

protected:
    trevo::node show, other, many;
    std::vector<trevo::node> kept;
    std::shared_ptr<twiglet_sender> sender = std::make_shared<twiglet_sender>(loop, doc());
};

// Another hand inserts, changes and takes out nodes the listing's lines
// cannot depend on (new nodes anywhere, below the listed nodes too, values
// and attributes other than names): the waiting listing keeps nothing of
// them and counts nothing more against the bound. A rename of the listed
// nodes' parent it keeps, and counts; its lines are those of the instant
// it was read.
TEST_F(reference_listing_test, a_waiting_listing_keeps_only_what_its_lines_can_need) {
    trevo::document_lock lock(doc());
    std::string const expected = lines_now();
    auto const waiting = listing();
    std::size_t const queued = sender->queued_bytes();
    for (int i = 0; i < 2000; ++i) {
        trevo::node const e = element("e");
        e->set_attribute("name", "e" + std::to_string(i));
        other->insert_before(e, {});
        e->insert_before(element("inner"), {});
        e->set_attribute("name", "renamed" + std::to_string(i));
        if (i % 2) other->remove_child(e);
    }
    for (int i = 0; i < siblings; i += 7) {
        sibling(i)->insert_before(element("below"), {});
        sibling(i)->set_attribute("k", "v");
        many->insert_before(element("beside"), sibling(i));
        trevo::node(sibling(i)->first_child())->value("changed");
    }
    EXPECT_EQ(waiting->held_bytes(), 0u);
    EXPECT_EQ(sender->queued_bytes(), queued);
    many->set_attribute("name", "lots");
    EXPECT_GT(waiting->held_bytes(), 0u);
    EXPECT_EQ(sender->queued_bytes(), queued + waiting->held_bytes());
    std::ostringstream out;
    waiting->write(out);
    EXPECT_EQ(out.str(), expected);
    EXPECT_EQ(waiting->held_bytes(), 0u) << "let go of once written";
    EXPECT_EQ(sender->queued_bytes(), queued);
}

// What a waiting listing keeps of the changes its lines need counts
// against the connection's queue bound: a client that never reads the
// listing is dropped once that passes the bound, however few lines it
// queued besides.
TEST_F(reference_listing_test, what_a_waiting_listing_keeps_counts_against_the_queue_bound) {
    trevo::document_lock lock(doc());
    sender->set_queue_limit(16 * 1024);
    auto const waiting = listing();
    for (int i = 0; i < siblings && !sender->dropped(); ++i) sibling(i)->set_attribute("name", "r" + std::to_string(i));
    EXPECT_TRUE(sender->dropped());
    EXPECT_LE(sender->queued_bytes(), sender->queue_limit());
}

// Changes a waiting listing's lines depend on, made before it is written
// and between its pieces: the lines are those of the instant it was read.
TEST_F(reference_listing_test, the_lines_are_the_instant_it_was_read_whatever_changes_meanwhile) {
    struct case_t {
        char const* what;
        std::function<void()> prepare; // before the command
        std::function<void()> change;  // while the listing waits
    };
    trevo::node loose, holder;
    // The siblings of the first pass, then others for the second: each case
    // changes nodes of its own.
    int base = 0;
    auto at = [&](int i) { return sibling(base + i); };
    std::vector<case_t> const cases{
        {"a listed node renamed", {}, [&] { at(3)->set_attribute("name", "three"); }},
        {"a listed node moved", {}, [&] { other->insert_before(at(4), {}); }},
        {"a listed node taken out", {}, [&] { many->remove_child(at(5)); }},
        {"a listed text taken out", {}, [&] { at(6)->remove_child(trevo::node(at(6)->first_child())); }},
        {"the listed nodes' parent renamed and moved",
         {},
         [&] {
             many->set_attribute("name", "lots");
             other->insert_before(many, {});
         }},
        {"a listed node replaced", {}, [&] { many->replace_child(at(7), element("instead")); }},
        {"a listed node moved into a new node, then placed",
         {},
         [&] {
             trevo::node const fresh = element("fresh");
             fresh->insert_before(at(8), {});
             other->insert_before(fresh, {});
         }},
        {"a detached node held by a reference, placed",
         [&] {
             // A name no node where it goes has: placed, it keeps it.
             loose = element("loose");
             loose->set_attribute("name", "loose" + std::to_string(base));
             loose->insert_before(element("inside"), {});
             sender->reference_of(loose);
             sender->reference_of(trevo::node(loose->first_child()));
         },
         [&] { other->insert_before(loose, {}); }},
        {"a node of a large subtree taken out, the listed node deep inside",
         [&] {
             holder = element("holder");
             other->insert_before(holder, {});
             trevo::node at = holder;
             for (int depth = 0; depth < 3; ++depth) {
                 for (int k = 0; k < 100; ++k) at->insert_before(element("pad"), {});
                 trevo::node const down = element("down");
                 at->insert_before(down, {});
                 at = down;
             }
             sender->reference_of(at);
         },
         [&] { other->remove_child(holder); }},
    };
    for (bool between_pieces : {false, true}) {
        base = between_pieces ? 100 : 0;
        for (auto const& k : cases) {
            SCOPED_TRACE(std::string(k.what) + (between_pieces ? ", between pieces" : ", before"));
            std::string expected;
            std::shared_ptr<reference_listing> waiting;
            {
                trevo::document_lock lock(doc());
                if (k.prepare) k.prepare();
                expected = lines_now();
                waiting = listing();
                if (!between_pieces) k.change();
            }
            recording_output out(50);
            bool changed = !between_pieces;
            out.between = [&](std::size_t) {
                if (changed) return;
                changed = true;
                trevo::document_lock lock(doc());
                k.change();
            };
            std::string text;
            waiting->write_pieces(text, out);
            EXPECT_TRUE(changed) << "written in one piece";
            EXPECT_EQ(out.joined() + text, expected);
            trevo::document_lock lock(doc());
            // The next case starts from the tree it left and the references
            // held now, counted once more.
            loose.reset();
            holder.reset();
        }
    }
}

} // namespace
} // namespace twiglet_testing
