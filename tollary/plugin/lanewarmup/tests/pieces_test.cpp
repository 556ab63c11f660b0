// The channel walk in pieces: changes to the playlist between the pieces
// end as a walk in one piece of the playlist as it is when the names are
// bound, and a playlist gone meanwhile ends the walk with an error while
// the handler's next item still runs. The handler is the one of
// lanewarmup_core, made by the test, so that the test can shrink its
// pieces.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lanewarmup.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::schedule::testing {
namespace {

namespace tu = trevo::treeutil;

char const* const tree = R"(<entry><scheduler><handler name="lanewarmup" type="lanewarmup"/></scheduler>)"
                         R"(<profiles><entry name="p"><entry name="execution_groups"><entry name="A"/>)"
                         R"(<entry name="B"/><entry name="C"/><entry name="D"/></entry></entry></profiles>)"
                         R"(<lib><element name="clip" channel="D"/></lib>)"
                         R"(<playlists><entry name="pl"><elements><element name="e1" channel="A"/>)"
                         R"(<group name="g"><element name="e2" channel="B"/><ref name="r">/lib/clip</ref></group>)"
                         R"(<element name="e3" channel="A"/><element name="e4" channel="B"/></elements></entry>)"
                         R"(<entry name="other"><elements><element name="o" channel="C"/></elements></entry>)"
                         R"(</playlists><show/><out/></entry>)";

trevo::node at(trevo::node const& root, std::string const& path) { return tu::get_entry(root, path); }

struct warmup_pieces : ::testing::Test {
    std::unique_ptr<plugin_test_host> host;
    std::map<int, std::function<void(trevo::node)>> changes;
    int made = 0;

    ~warmup_pieces() override { plugin::warmup_pieces = {}; }

    void start() {
        host.reset();
        host = std::make_unique<plugin_test_host>(tree, std::vector<std::string>{"set", "markupio"});
        host->start();
        host->engine().add_actor_factory("lanewarmup", [](sequencer engine, trevo::node settings) {
            return actor(new plugin::lanewarmup(engine, settings), settings);
        });
        host->run_until_idle();
    }
    // One node a piece; `changes[k]` after piece k.
    void small_pieces() {
        plugin::warmup_pieces.piece_time = std::chrono::microseconds(0);
        plugin::warmup_pieces.steps_per_look = 1;
        plugin::warmup_pieces.between = [this] {
            auto const c = changes.find(++made);
            if (c != changes.end()) c->second(trevo::node(host->document()->first_child()));
        };
    }
    // Warm-ups of these playlists at one moment, each writing the names it
    // handed on to /out/NAME.
    void run(std::vector<std::string> const& playlists) {
        host->with_document([&](trevo::node root) {
            std::vector<item> items;
            for (auto const& p : playlists) {
                trevo::node const e = host->insert(
                    "/show", "<lanewarmup><set><path>/out/" + p +
                                 "</path><value><markupio><varnode>channels</varnode></markupio></value></set>"
                                 "</lanewarmup>");
                item i(host->engine(), e, host->at(host->now() + 1));
                i.set_variable("playlist", "/playlists/" + p);
                i.set_variable("profile", "/profiles/p");
                items.push_back(i);
            }
            for (auto const& i : items) i.schedule();
            (void)root;
            return 0;
        });
        EXPECT_TRUE(host->run_until_idle());
    }
};

std::map<int, std::function<void(trevo::node)>> the_changes() {
    return {
        // e1 and e2 were visited: a new name for e1, one more element.
        {3, [](trevo::node r) { at(r, "/playlists/pl/elements/e1")->set_attribute("channel", "C"); }},
        {5,
         [](trevo::node r) {
             trevo::node const e = r->get_document()->create_element("element");
             e->set_attribute("name", "n");
             e->set_attribute("channel", "D");
             at(r, "/playlists/pl/elements")->insert_before(e, trevo::node());
         }},
        // The reference's target, read already.
        {7, [](trevo::node r) { at(r, "/lib/clip")->set_attribute("channel", "B"); }},
    };
}

TEST_F(warmup_pieces, changes_between_the_pieces_end_as_a_walk_in_one_piece_when_the_names_are_bound) {
    start();
    host->with_document([](trevo::node r) {
        for (auto const& [piece, change] : the_changes()) change(r);
        return 0;
    });
    run({"pl"});
    std::string const one_piece = host->text("/out/pl");
    EXPECT_NE(one_piece.find("\"C\""), std::string::npos) << one_piece;

    start();
    changes = the_changes();
    small_pieces();
    run({"pl"});
    EXPECT_GT(made, 7);
    EXPECT_EQ(host->text("/out/pl"), one_piece);
}

// A reference's target replaced, or made where the reference found none,
// once the walk has passed the reference: the names are those of the walk
// in one piece of the tree as it is then.
TEST_F(warmup_pieces, a_reference_s_target_replaced_or_made_between_the_pieces) {
    struct target_case {
        char const* what;
        char const* ref;  // the reference's text
        char const* made; // put in /lib after piece 6, replacing an entry of that name
    };
    for (target_case const& c : {
             target_case{"replaced", "/lib/clip", R"(<element name="clip" channel="C"/>)"},
             target_case{"made", "/lib/late", R"(<element name="late" channel="C"/>)"},
         }) {
        SCOPED_TRACE(c.what);
        auto const make = [&](trevo::node r) {
            trevo::node const e = tu::xml_to_element(r->get_document(), c.made);
            trevo::node const lib = at(r, "/lib");
            if (trevo::node const old = tu::find_child_element(lib, e->get_attribute("name")))
                lib->replace_child(old, e);
            else
                lib->insert_before(e, trevo::node());
        };
        auto const aim = [&](trevo::node r) { tu::set_simple_text(at(r, "/playlists/pl/elements/g/r"), c.ref); };
        start();
        host->with_document([&](trevo::node r) {
            aim(r);
            make(r);
            return 0;
        });
        run({"pl"});
        std::string const one_piece = host->text("/out/pl");
        EXPECT_NE(one_piece.find("\"C\""), std::string::npos) << one_piece;

        start();
        host->with_document([&](trevo::node r) {
            aim(r);
            return 0;
        });
        changes = {{6, make}};
        made = 0;
        small_pieces();
        run({"pl"});
        EXPECT_GT(made, 6);
        EXPECT_EQ(host->text("/out/pl"), one_piece);
    }
}

TEST_F(warmup_pieces, a_playlist_gone_between_the_pieces_ends_the_walk_and_the_next_item_runs) {
    start();
    changes[2] = [](trevo::node r) { at(r, "/playlists")->remove_child(at(r, "/playlists/pl")); };
    small_pieces();
    run({"pl", "other"});
    EXPECT_EQ(host->log_count("the playlist left the document"), 1u) << host->log();
    EXPECT_EQ(host->text("/out/pl"), "");
    EXPECT_NE(host->text("/out/other").find("\"C\""), std::string::npos) << host->text("/out/other");
}

} // namespace
} // namespace tollary::schedule::testing
