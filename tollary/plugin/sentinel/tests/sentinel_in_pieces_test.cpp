// The hooks for the children there when a sentinel is made, one a piece:
// those of the one-piece form, at start and after a reinitialisation; the
// hooks of changes made between two pieces behind them, in order; the
// work ending with its sentinel. The actor is the test's own
// (sentinel_core), so that its sizes can be shrunk.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "sentinel/sentinel.hpp"
#include "sentinel_testing.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

namespace tu = trevo::treeutil;
using plugin::existing_hook_pieces;

std::string const found_and_all =
    R"(<entry name="on_existing_children"><hookprobe name="found" vars="child_name"/></entry>)" + all_hooks;

std::string const list = R"(<entry name="list"><entry name="a"/><entry name="b" x="1"/><entry name="c"/></entry>)";

std::string const found_abc = R"(<seen by="found" child_name="a"/><seen by="found" child_name="b"/>)"
                              R"(<seen by="found" child_name="c"/>)";

// A host of the linked sentinel, one hook a piece; `between` gets the
// count of pieces so far after each piece that leaves work.
struct existing_in_pieces : ::testing::Test {
    plugin_test_host host{document("/show/list", found_and_all, list, "<log_level>100</log_level>"), {"hookprobe"}};
    int pieces = 0;
    std::function<void(int, trevo::node const&)> between;

    existing_in_pieces() {
        host.link_plugin(plugin::sentinel_plugin());
        existing_hook_pieces =
            kerrow::piece_sizes{.steps_per_look = 1, .piece_time = std::chrono::microseconds(0), .between = [this] {
                                    if (between) host.with_document([&](trevo::node root) { between(++pieces, root); });
                                }};
    }
    ~existing_in_pieces() override { existing_hook_pieces = kerrow::piece_sizes{.steps_per_look = 32}; }
};

TEST_F(existing_in_pieces, each_child_there_runs_its_hook_once_in_order) {
    host.start();
    host.run_until_idle();
    EXPECT_EQ(records(host), "<entry name=\"probe\">" + found_abc + "</entry>");
}

// Changes between two pieces run their hooks after those of the children
// there at the start (which are the children as they were then), as when
// the changes come after the watcher was made.
TEST_F(existing_in_pieces, changes_meanwhile_run_their_hooks_behind) {
    between = [](int piece, trevo::node const& root) {
        if (piece != 1) return;
        trevo::node const l = tu::get_entry(root, "/show/list");
        tu::acquire_entry(l, "d");
        l->remove_child(tu::get_entry(l, "a"));
        tu::get_entry(l, "b")->set_attribute("x", "2");
    };
    host.start();
    host.run_until_idle();
    EXPECT_EQ(records(host), "<entry name=\"probe\">" + found_abc +
                                 R"(<seen by="inserted" child_name="d"/><seen by="removed" child_name="a"/>)"
                                 R"(<seen attribute_name="x" attribute_old="1" attribute_path="/show/list/b" )"
                                 R"(attribute_value="2" by="changed" child_name="b"/></entry>)");
    // Done: later changes run theirs at once.
    host.insert("/show/list", R"(<entry name="e"/>)");
    host.run_until_idle();
    EXPECT_NE(records(host).find(R"(<seen by="inserted" child_name="e"/></entry>)"), std::string::npos);
}

// A reinitialisation makes the sentinel anew, which runs the hooks of the
// children there then; the one it replaced, cut short, schedules nothing
// more.
TEST_F(existing_in_pieces, a_reinitialisation_runs_them_again) {
    host.start();
    host.run_until_idle();
    between = [this](int piece, trevo::node const&) {
        if (piece == 1) host.engine().reinitialize_later();
    };
    host.clear_log();
    host.engine().reinitialize_later();
    host.run_until_idle();
    // The walk cut short by the second reset scheduled one or two, the
    // last all three.
    EXPECT_GE(host.log_count("\tScheduling child : "), 4u) << host.log();
    EXPECT_LT(host.log_count("\tScheduling child : "), 6u) << host.log();
    std::string const seen = records(host);
    EXPECT_EQ(seen.substr(seen.size() - found_abc.size() - 8), found_abc + "</entry>");
}

// The handler disabled between two pieces: the rest is not scheduled.
TEST_F(existing_in_pieces, the_work_ends_with_its_sentinel) {
    between = [](int piece, trevo::node const& root) {
        if (piece == 1) tu::get_entry(root, "/scheduler/watch")->set_attribute("mode", "disabled");
    };
    host.start();
    host.run_until_idle();
    EXPECT_LE(host.log_count("\tScheduling child : "), 2u) << host.log();
    EXPECT_EQ(records(host).find(R"(child_name="c")"), std::string::npos);
}

} // namespace
} // namespace tollary::schedule::testing
