// rundown_boot in pieces, one node or item a piece: another client
// changing the playlist between two pieces, the item waiting in its place
// meanwhile, a piece that fails. The actor is the test's own
// (rundown_boot_core), so that its sizes can be shrunk.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "rundown_boot/rundown_boot.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

namespace tu = trevo::treeutil;
using plugin::boot_pieces;

// e0 ... e9, a group g of g0 ... g4 after e2.
std::string document() {
    std::string s = R"(<entry><scheduler><log_level>100</log_level></scheduler><show><entry name="pl"><elements>)";
    for (int i = 0; i < 10; ++i) {
        s += "<element name=\"e" + std::to_string(i) + "\" kind=\"clip\"/>";
        if (i == 2) {
            s += R"(<group name="g">)";
            for (int k = 0; k < 5; ++k) s += "<element name=\"g" + std::to_string(k) + "\" kind=\"clip\"/>";
            s += "</group>";
        }
    }
    return s + R"(</elements></entry><aside/></show><ops/></entry>)";
}

std::string const boot = R"(<rundown_boot playlist="/show/pl" item_type="kind" attribute="state" value="ready"/>)";

struct boot_in_pieces : ::testing::Test {
    plugin_test_host host{document(), {"set"}};
    boot_in_pieces() {
        host.link_plugin(plugin::rundown_boot_plugin());
        boot_pieces = kerrow::piece_sizes{.steps_per_look = 1, .piece_time = std::chrono::microseconds(0)};
        host.start();
        host.run_until_idle();
        host.clear_log();
    }
    ~boot_in_pieces() override { boot_pieces = kerrow::piece_sizes{.steps_per_look = 64}; }

    // Runs the logic (below /ops); `between` gets the count of pieces so
    // far after each piece that leaves work.
    void run(std::string const& logic, std::function<void(int, trevo::node const& root)> between = {}) {
        int pieces = 0;
        if (between)
            boot_pieces.between = [&] { host.with_document([&](trevo::node root) { between(++pieces, root); }); };
        trevo::node element = host.insert("/ops", logic);
        host.with_document([&](trevo::node) { item(host.engine(), element, host.at(host.now() + 1)).schedule(); });
        EXPECT_TRUE(host.run_until_idle());
        boot_pieces.between = nullptr;
    }
    std::string state(std::string const& path) { return host.attribute(path, "state"); }
    static void remove(trevo::node const& root, std::string const& path) {
        trevo::node const n = tu::get_entry(root, path);
        n->parent()->remove_child(n);
    }
};

// While the walk goes on: each group's children are those it had when the
// walk entered it, each looked at once while it is still that group's
// child. An item taken out before its turn, and one that came after the
// walk entered its group, are not set; a group moved while the walk is in
// it is walked once.
TEST_F(boot_in_pieces, the_playlist_changed_during_the_walk) {
    run(boot, [](int piece, trevo::node const& root) {
        if (piece == 1) {
            tu::get_entry(root, "/show/aside")
                ->insert_before(tu::get_entry(root, "/show/pl/elements/e9"), trevo::node::null);
            tu::acquire_entry(root, "/show/pl/elements/late")->set_attribute("kind", "clip");
        }
        // Standing on g1: the group goes to the end of the playlist.
        if (piece == 6) {
            trevo::node const g = tu::get_entry(root, "/show/pl/elements/g");
            tu::get_entry(root, "/show/pl/elements")->insert_before(g, trevo::node::null);
        }
    });
    for (std::string const set : {"e0", "e2", "g/g0", "g/g4", "e3", "e8"})
        EXPECT_EQ(state("/show/pl/elements/" + set), "ready") << set;
    EXPECT_EQ(state("/show/pl/elements/late"), "");
    EXPECT_EQ(state("/show/aside/e9"), "");
    EXPECT_EQ(host.log_count("Setting attribute on "), 14u) << host.log();
}

// While the changes go on: an item taken out before its turn is left as
// it is; the playlist taken out ends the run with a line.
TEST_F(boot_in_pieces, the_playlist_changed_during_the_changes) {
    // 16 nodes walked (and the end), then the changes.
    run(boot, [](int piece, trevo::node const& root) {
        if (piece == 18) remove(root, "/show/pl/elements/e8");
    });
    EXPECT_EQ(state("/show/pl/elements/e7"), "ready");
    EXPECT_EQ(host.log_count("Setting attribute on "), 14u);

    host.clear_log();
    run(R"(<rundown_boot playlist="/show/pl" item_type="kind" attribute="state" value="again"/>)",
        [](int piece, trevo::node const& root) {
            if (piece == 19) {
                trevo::node const pl = tu::get_entry(root, "/show/pl");
                tu::get_entry(root, "/show/aside")->insert_before(pl, trevo::node::null);
                remove(root, "/show/aside");
            }
        });
    EXPECT_EQ(host.log_count("Setting attribute on "), 3u);
    EXPECT_TRUE(
        host.log_contains("The playlist at /show/pl left the document; 11 of its items are left as they are.\n"))
        << host.log();
}

// Another client's write of the attribute after the run began stands, as
// after the run done in one piece: on an item not yet changed (e9) and on
// one changed already (e0), the first seen changed before the client
// writes; a write of another attribute does not keep an item from it.
TEST_F(boot_in_pieces, a_client_write_meanwhile_stands) {
    bool first_seen = false;
    // 16 nodes walked (and the end), then the changes.
    run(boot, [&](int piece, trevo::node const& root) {
        if (piece != 19) return;
        first_seen = tu::get_entry(root, "/show/pl/elements/e0")->get_attribute("state") == "ready";
        for (char const* item : {"e0", "e9"})
            tu::get_entry(root, std::string("/show/pl/elements/") + item)->set_attribute("state", "client");
        tu::get_entry(root, "/show/pl/elements/e8")->set_attribute("other", "client");
    });
    EXPECT_TRUE(first_seen);
    EXPECT_EQ(state("/show/pl/elements/e0"), "client");
    EXPECT_EQ(state("/show/pl/elements/e9"), "client");
    EXPECT_EQ(state("/show/pl/elements/e8"), "ready");
    EXPECT_TRUE(host.log_contains("1 items of /show/pl whose state another writer set meanwhile are left as they are.\n"))
        << host.log();
}

// Logic behind the run at its moment waits for it: a set of the same
// attribute right behind it comes after every change of the run.
TEST_F(boot_in_pieces, the_item_keeps_its_place_in_the_run_queue) {
    run(R"(<entry name="both">)" + boot +
        R"(<set><path>/show/pl/elements/e9</path><attribute>state</attribute><value>second</value></set></entry>)");
    EXPECT_EQ(state("/show/pl/elements/e9"), "second");
    EXPECT_EQ(state("/show/pl/elements/e8"), "ready");
}

// A piece that fails ends the run as a run phase that threw: the first,
// within the phase, and a later one, while the item waits in its place.
TEST_F(boot_in_pieces, a_failing_piece_fails_the_item) {
    for (int const failing : {1, 3}) {
        SCOPED_TRACE(failing);
        run(boot, [failing](int piece, trevo::node const&) {
            if (piece == failing) throw std::runtime_error("made to fail");
        });
        EXPECT_EQ(state("/show/pl/elements/e0"), "");
        EXPECT_EQ(host.attribute("/scheduler/rundown_boot", "status"), "fail: made to fail");
        EXPECT_EQ(host.attribute("/ops/rundown_boot", "status"), "");
        host.with_document([](trevo::node root) {
            tu::get_entry(root, "/scheduler/rundown_boot")->set_attribute("status", "");
            remove(root, "/ops/rundown_boot");
        });
    }
}

} // namespace
} // namespace tollary::schedule::testing
