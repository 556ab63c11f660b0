// make_runnable in pieces: changes to the entry between the pieces end as
// the subcommand in one piece of the tree as it is when the element takes
// the entry's place; an entry gone meanwhile is logged as a subcommand
// arriving then would find it, nothing changed; a failing piece leaves the
// entry as it was and the handler's next item runs. The handler is the one
// of upgrade_core, made by the test, so that the test can shrink its
// pieces.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../core/src/make_runnable.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "upgrade/upgrade.hpp"

namespace tollary::schedule::testing {
namespace {

namespace tu = trevo::treeutil;

std::string document() {
    std::string rows;
    for (int k = 0; k < 8; ++k)
        rows += "<entry name=\"r" + std::to_string(k) + "\" k=\"" + std::to_string(k) + "\"><v>" + std::to_string(k) +
                "</v></entry>";
    return "<entry><scheduler><handler name=\"upgrade\" type=\"upgrade\"/></scheduler><show><entry name=\"a\"/>"
           "<entry name=\"cue\" mode=\"live\">" +
           rows + "</entry><entry name=\"z\"/></show><logic/></entry>";
}

trevo::node at(trevo::node const& root, std::string const& path) { return tu::get_entry(root, path); }

struct runnable_pieces : ::testing::Test {
    std::unique_ptr<plugin_test_host> host;
    std::map<int, std::function<void(trevo::node)>> changes;
    int made = 0;

    ~runnable_pieces() override { runnable_pieces_reset(); }
    static void runnable_pieces_reset() { schedule::runnable_pieces = {}; }

    void start() {
        host.reset();
        host = std::make_unique<plugin_test_host>(document());
        host->start();
        host->engine().add_actor_factory("upgrade", [](sequencer engine, trevo::node settings) {
            return actor(new upgrade(engine, settings), settings);
        });
        host->run_until_idle();
    }
    // One child a piece; `changes[k]` after piece k.
    void small_pieces() {
        made = 0;
        schedule::runnable_pieces.piece_time = std::chrono::microseconds(0);
        schedule::runnable_pieces.steps_per_look = 1;
        schedule::runnable_pieces.between = [this] {
            auto const c = changes.find(++made);
            if (c != changes.end()) c->second(trevo::node(host->document()->first_child()));
        };
    }
    // Upgrade elements with these subcommands, run at one moment in order.
    void run(std::vector<std::string> const& upgrades) {
        host->with_document([&](trevo::node) {
            std::vector<trevo::node> elements;
            for (auto const& commands : upgrades)
                elements.push_back(host->insert("/logic", "<upgrade>" + commands + "</upgrade>"));
            for (auto const& e : elements) item(host->engine(), e, host->at(host->now() + 1)).schedule();
            return 0;
        });
        EXPECT_TRUE(host->run_until_idle());
    }
};

std::map<int, std::function<void(trevo::node)>> the_changes() {
    return {
        {2, [](trevo::node r) { at(r, "/show/cue/r5")->set_attribute("k", "changed"); }},
        {3,
         [](trevo::node r) {
             trevo::node const e = r->get_document()->create_element("entry");
             e->set_attribute("name", "n");
             at(r, "/show/cue")->insert_before(e, at(r, "/show/cue/r3"));
         }},
        {5, [](trevo::node r) { at(r, "/show/cue")->remove_child(at(r, "/show/cue/r1")); }},
    };
}

std::string const cue = "<make_runnable>/show/cue</make_runnable>";

TEST_F(runnable_pieces, changes_between_the_pieces_end_as_the_subcommand_in_one_piece) {
    start();
    host->with_document([](trevo::node r) {
        for (auto const& [piece, change] : the_changes()) change(r);
        return 0;
    });
    run({cue});
    std::string const one_piece = host->xml("/show");
    EXPECT_NE(one_piece.find("<element mode=\"live\" name=\"cue\"><entry k=\"0\" name=\"r0\">"), std::string::npos)
        << one_piece;

    start();
    changes = the_changes();
    small_pieces();
    run({cue});
    // Each change starts the copy again; the third start copies to the end.
    EXPECT_EQ(made, 5);
    EXPECT_EQ(host->xml("/show"), one_piece);
}

// The entry moved elsewhere, or gone, when the copy ends: what a subcommand
// arriving then finds.
TEST_F(runnable_pieces, the_entry_is_found_again_by_its_path_when_its_element_takes_its_place) {
    start();
    changes[3] = [](trevo::node r) { at(r, "/show")->insert_before(at(r, "/show/cue"), trevo::node::null); };
    small_pieces();
    run({cue});
    std::string const xml = host->xml("/show");
    EXPECT_NE(xml.find("<entry name=\"z\"/><element mode=\"live\" name=\"cue\">"), std::string::npos) << xml;

    start();
    changes[3] = [](trevo::node r) { at(r, "/show")->remove_child(at(r, "/show/cue")); };
    small_pieces();
    run({cue});
    EXPECT_EQ(host->log_count("The specified node does not exist: /show/cue cannot perform upgrade/make_runnable."), 1u)
        << host->log();
    EXPECT_EQ(host->xml("/show"), "<show><entry name=\"a\"/><entry name=\"z\"/></show>");
}

TEST_F(runnable_pieces, a_failing_piece_leaves_the_entry_and_the_next_item_runs) {
    start();
    std::string const before = host->xml("/show");
    changes[2] = [](trevo::node) { throw std::runtime_error("refused between"); };
    small_pieces();
    run({cue, "<make_runnable>/show/z</make_runnable>"});
    EXPECT_EQ(host->log_count("refused between"), 1u) << host->log();
    std::string const after = host->xml("/show");
    EXPECT_EQ(after.substr(0, after.find("<element name=\"z\"/>")),
              before.substr(0, before.find("<entry name=\"z\"/>")));
    EXPECT_NE(after.find("<element name=\"z\"/>"), std::string::npos) << after;
}

// Two upgrades at one moment: the second finds what the first made (its
// rows are the new element's), as in one piece each.
TEST_F(runnable_pieces, a_later_item_of_the_handler_waits_for_the_one_before) {
    std::vector<std::string> const both{cue, "<make_runnable>/show/cue/r6</make_runnable>"};
    start();
    run(both);
    std::string const one_piece = host->xml("/show");
    EXPECT_NE(one_piece.find("<element k=\"6\" name=\"r6\">"), std::string::npos) << one_piece;

    start();
    small_pieces();
    run(both);
    EXPECT_EQ(host->xml("/show"), one_piece);
}

} // namespace
} // namespace tollary::schedule::testing
