// A large copy, made on the thread pool from the source's snapshot and
// placed in one insertion: the copy of the one-piece form, node for node;
// the item waiting in its place meanwhile; the tree changed by someone
// else between the snapshot and the placement; what it replaced let go of
// in pieces. The actor is the test's own (copy_core), so that its sizes
// can be shrunk.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "copy/copy_actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/release_in_pieces.hpp"

namespace tollary::schedule::testing {
namespace {

namespace tu = trevo::treeutil;
using plugin::copy::copy_pieces;

// A source of 61 nodes: attributes, texts, names made unique, a status, a
// reference and nesting.
std::string source() {
    std::string s = R"(<entry name="src" style="bold" status="done"><ref name="r">/show/slot</ref>)";
    for (int i = 0; i < 8; ++i)
        s += R"(<line n=")" + std::to_string(i) + R"(">text )" + std::to_string(i) +
             R"(<b/><entry name="x"/><entry name="x"/></line>)";
    return s + "tail</entry>";
}

std::string document(std::string const& logic) {
    return R"(<entry><scheduler/><templates>)" + source() +
           R"(</templates><show><entry name="slot" old="yes"><stale/></entry></show><ops>)" + logic + "</ops></entry>";
}

std::string const copy_to_slot = "<copy><from>/templates/src</from><to>/show/slot</to></copy>";

struct copy_in_pieces : ::testing::Test {
    plugin_test_host host{document(""), {"set"}};
    copy_in_pieces() {
        host.link_plugin(plugin::copy::copy_plugin());
        host.start();
        host.run_until_idle();
    }
    ~copy_in_pieces() override {
        copy_pieces = kerrow::piece_sizes{.at_once = 2000};
        trevo::treeutil::release_pieces = trevo::treeutil::release_piece_sizes();
    }

    // Every copy in pieces (or none), with `between` after the piece that
    // sent it to the pool.
    void in_pieces(bool yes, std::function<void()> between = {}) {
        copy_pieces.at_once = yes ? 0 : 1000000;
        copy_pieces.between = std::move(between);
    }
    // Runs the logic (inserted below /ops) to its end.
    void run(std::string const& logic) {
        trevo::node element = host.insert("/ops", logic);
        host.with_document([&](trevo::node) { item(host.engine(), element, host.at(host.now() + 1)).schedule(); });
        EXPECT_TRUE(host.run_until_idle());
    }
    trevo::node at(std::string const& path) {
        return host.with_document([&](trevo::node root) { return tu::get_entry(root, path); });
    }
};

TEST_F(copy_in_pieces, the_copy_is_that_of_the_one_piece_form_node_for_node) {
    in_pieces(false);
    run(copy_to_slot);
    std::string const at_once = host.xml("/show");
    host.with_document([&](trevo::node root) {
        tu::get_entry(root, "/show")
            ->replace_child(tu::get_entry(root, "/show/slot"), tu::acquire_entry(root, "/spare/slot"));
    });
    in_pieces(true);
    run(copy_to_slot);
    EXPECT_EQ(host.xml("/show"), at_once);
    EXPECT_NE(at_once.find(R"(status="done")"), std::string::npos);
    EXPECT_TRUE(host.log_contains("Copied from: /templates/src to: /show/slot\n"));
}

// The copy is of the source as it was when the post phase began; the
// destination is found again when the copy is placed. Another writer's
// change of the destination meanwhile (below it, or of where it is)
// stands, as after a copy made at once: the copy is not placed.
TEST_F(copy_in_pieces, changes_between_the_snapshot_and_the_placement) {
    struct change_case {
        char const* name;
        std::function<void(trevo::node const& root)> change;
        char const* slot;  // the slot's attributes and first child after the copy ("": no slot)
        char const* moved; // the same of /show/moved ("": none)
        bool placed = true;
    };
    char const* const copied = R"(style="bold" name="slot"><ref name="r">/show/slot</ref><line n="0">)";
    for (change_case const& c : {
             change_case{"source changed",
                         [](trevo::node const& root) {
                             tu::get_entry(root, "/templates/src")->set_attribute("style", "thin");
                             tu::get_entry(root, "/templates/src/line")->set_attribute("n", "changed");
                         },
                         copied, ""},
             change_case{"destination deleted",
                         [](trevo::node const& root) {
                             trevo::node const slot = tu::get_entry(root, "/show/slot");
                             slot->parent()->remove_child(slot);
                         },
                         "", "", false},
             change_case{
                 "destination renamed",
                 [](trevo::node const& root) { tu::get_entry(root, "/show/slot")->set_attribute("name", "moved"); },
                 "", R"(old="yes")", false},
             change_case{"destination written",
                         [](trevo::node const& root) {
                             tu::get_entry(root, "/show/slot")->set_attribute("client", "yes");
                         },
                         R"(client="yes" old="yes")", "", false},
             change_case{"below the destination written",
                         [](trevo::node const& root) { tu::acquire_entry(root, "/show/slot/mine"); },
                         R"(old="yes" name="slot"><entry name="mine"/>)", "", false},
             change_case{"beside the destination written",
                         [](trevo::node const& root) { tu::acquire_entry(root, "/show/beside"); }, copied, ""},
         }) {
        SCOPED_TRACE(c.name);
        host.with_document([&](trevo::node root) {
            for (char const* gone : {"/show/slot", "/show/moved", "/show/beside"})
                if (trevo::node n = tu::get_entry(root, gone)) n->parent()->remove_child(n);
            tu::acquire_entry(root, "/show/slot")->set_attribute("old", "yes");
        });
        host.clear_log();
        int betweens = 0;
        in_pieces(true, [&] {
            ++betweens;
            host.with_document([&](trevo::node root) { c.change(root); });
        });
        run(copy_to_slot);
        EXPECT_EQ(betweens, 1);
        std::string const slot = host.exists("/show/slot") ? host.xml("/show/slot") : "";
        if (*c.slot) {
            EXPECT_NE(slot.find(c.slot), std::string::npos) << slot;
        } else {
            EXPECT_EQ(slot, "");
        }
        if (c.placed) {
            EXPECT_EQ(slot.find("old="), std::string::npos) << slot;
        }
        std::string const moved = host.exists("/show/moved") ? host.xml("/show/moved") : "";
        if (*c.moved) {
            EXPECT_NE(moved.find(c.moved), std::string::npos) << moved;
        } else {
            EXPECT_EQ(moved, "");
        }
        EXPECT_EQ(host.log_contains("copy: /show/slot was changed by another writer meanwhile; left as it is\n"),
                  !c.placed)
            << host.log();
        host.with_document([](trevo::node root) {
            trevo::node const src = tu::get_entry(root, "/templates/src");
            src->parent()->remove_child(src);
        });
        host.insert("/templates", source());
    }
}

// A destination missing when the copy began is made when the copy is
// placed, as the copy made at once: nobody sees it empty meanwhile (a
// write to it then finds no entry), and one inside the source is in the
// copy as an empty entry. One another writer made meanwhile is that
// writer's.
TEST_F(copy_in_pieces, a_new_destination_appears_with_the_copy) {
    auto const fresh = [&] {
        host.with_document([&](trevo::node root) {
            for (char const* gone : {"/templates/src", "/show"})
                if (trevo::node n = tu::get_entry(root, gone)) n->parent()->remove_child(n);
        });
        host.insert("/templates", source());
        host.insert("/", "<show/>");
    };
    for (char const* to : {"/show/fresh", "/show/deep/er/fresh", "/show//fresh/", "/templates/src/fresh",
                           "/templates/src/in/fresh", "/templates/src/line/x/fresh"}) {
        SCOPED_TRACE(to);
        std::string const logic = std::string("<copy><from>/templates/src</from><to>") + to + "</to></copy>";
        fresh();
        in_pieces(false);
        run(logic);
        std::string const at_once = host.xml("/templates") + host.xml("/show");
        fresh();
        bool seen = false;
        int betweens = 0;
        in_pieces(true, [&] {
            ++betweens;
            seen = host.with_document([&](trevo::node root) { return static_cast<bool>(tu::get_entry(root, to)); });
        });
        run(logic);
        EXPECT_EQ(betweens, 1);
        EXPECT_FALSE(seen);
        EXPECT_EQ(host.xml("/templates") + host.xml("/show"), at_once);
    }

    fresh();
    host.clear_log();
    in_pieces(true, [&] {
        host.with_document(
            [&](trevo::node root) { tu::acquire_entry(root, "/show/fresh")->set_attribute("mine", "yes"); });
    });
    run("<copy><from>/templates/src</from><to>/show/fresh</to></copy>");
    EXPECT_EQ(host.xml("/show/fresh"), R"(<entry mine="yes" name="fresh"/>)");
    EXPECT_TRUE(host.log_contains("copy: /show/fresh was changed by another writer meanwhile; left as it is\n"))
        << host.log();
}

// Logic behind the copy at its moment waits for the copy to be placed: a
// set in the post phase right after it changes the copy, not the entry
// the copy replaces.
TEST_F(copy_in_pieces, the_item_keeps_its_place_while_the_copy_is_made) {
    for (bool const pieces : {false, true}) {
        SCOPED_TRACE(pieces ? "in pieces" : "at once");
        in_pieces(pieces);
        run(R"(<entry name="both">)" + copy_to_slot +
            R"(<set phase="post"><path>/show/slot</path><attribute>after</attribute><value>yes</value></set></entry>)");
        EXPECT_EQ(host.attribute("/show/slot", "after"), "yes");
        EXPECT_EQ(host.attribute("/show/slot", "style"), "bold");
        host.with_document([](trevo::node root) { tu::get_entry(root, "/show/slot")->set_attribute("after", ""); });
    }
}

// The copy's item deactivated while the copy is made: nothing is placed.
TEST_F(copy_in_pieces, an_item_gone_meanwhile_places_nothing) {
    in_pieces(true, [&] {
        host.with_document([&](trevo::node root) { host.engine().deactivate(tu::get_entry(root, "/ops/copy")); });
    });
    run(copy_to_slot);
    EXPECT_EQ(host.attribute("/show/slot", "old"), "yes");
    EXPECT_FALSE(host.log_contains("Copied from:"));
}

// A piece that fails ends the copy as a post phase that threw: the item
// and the handler fail, nothing is placed.
TEST_F(copy_in_pieces, a_failing_piece_fails_the_item) {
    in_pieces(true, [] { throw std::runtime_error("made to fail"); });
    run(copy_to_slot);
    EXPECT_EQ(host.attribute("/show/slot", "old"), "yes");
    EXPECT_EQ(host.attribute("/scheduler/copy", "status"), "fail: made to fail");
    EXPECT_TRUE(host.exists("/error"));
}

// A large entry the copy replaces goes in pieces: the copy onto an
// earlier copy of the same source.
TEST_F(copy_in_pieces, what_a_copy_replaces_goes_in_pieces) {
    for (bool const pieces : {false, true}) {
        SCOPED_TRACE(pieces ? "in pieces" : "at once");
        in_pieces(pieces);
        run(copy_to_slot);
        trevo::treeutil::release_pieces.at_once = 10;
        trevo::treeutil::release_pieces.steps_per_look = 1;
        trevo::treeutil::release_pieces.piece_time = std::chrono::microseconds(0);
        int releases = 0;
        trevo::treeutil::release_pieces.between = [&] { ++releases; };
        host.with_document([](trevo::node root) { tu::get_entry(root, "/templates/src")->set_attribute("k", "2"); });
        run(copy_to_slot);
        EXPECT_EQ(host.attribute("/show/slot", "k"), "2");
        EXPECT_GT(releases, 10);
        trevo::treeutil::release_pieces = trevo::treeutil::release_piece_sizes();
    }
}

} // namespace
} // namespace tollary::schedule::testing
