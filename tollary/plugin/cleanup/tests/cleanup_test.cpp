// The on_cleanup handler in a running engine: the `then` work runs when
// everything started by `exec` is over. The children are varprobe elements;
// `hold` keeps one active for that many seconds after its run.

#include <gtest/gtest.h>

#include <string>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

struct cleanup_handler : ::testing::Test {
    plugin_test_host host{"<entry><scheduler><log_level>80</log_level></scheduler><show/></entry>",
                          {"cleanup", "varprobe"}};
    void SetUp() override { host.start(); }

    // Schedules a new on_cleanup element at `at` with the variable v = 1;
    // the test keeps only a weak handle, so the item can go.
    weak_item start(std::string const& content, double at = 2) {
        trevo::node e = host.insert("/show", "<on_cleanup name=\"c\">" + content + "</on_cleanup>");
        return host.with_document([&](trevo::node) {
            item i(host.engine(), e, host.at(at));
            i.set_variable("v", "1");
            i.schedule();
            return weak_item(i);
        });
    }
    std::string at(std::string const& path, std::string const& name) { return host.attribute("/show/c/" + path, name); }
    // Seconds after the host's start of the first stamp in the attribute
    // (pre_at: the clock at its pre; when: its item's moment).
    double pre_at(std::string const& path, std::string const& attribute = "pre_at") {
        std::string const stamps = at(path, attribute);
        if (stamps.empty()) return -1;
        return std::stod(stamps) - static_cast<double>(host.origin().count()) / 1e9;
    }
};

TEST_F(cleanup_handler, then_runs_after_the_exec_work_has_finished) {
    start(R"(<entry name="exec"><varprobe name="w" hold="10"/></entry>
             <entry name="then"><varprobe name="t1" vars="v"/><varprobe name="t2"/></entry>)");
    host.run_until(8);
    EXPECT_EQ(at("exec/w", "run"), "1");
    EXPECT_EQ(at("then/t1", "pre"), "");
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(at("exec/w", "post"), "1");
    EXPECT_EQ(at("then/t1", "run"), "1");
    EXPECT_EQ(at("then/t2", "run"), "1");
    EXPECT_GE(pre_at("then/t1"), 12);
    EXPECT_EQ(at("then/t1", "seen"), "{v=1}");
    // In document order: t1's first change is logged before t2's.
    std::string const log = host.log();
    EXPECT_LT(log.find("/show/c/then/t1"), log.find("/show/c/then/t2"));
}

TEST_F(cleanup_handler, an_empty_exec_lets_then_run_at_once) {
    start(R"(<entry name="exec"/><entry name="then"><varprobe name="t1"/></entry>)");
    host.run_until(3);
    EXPECT_EQ(at("then/t1", "run"), "1");
    // Due at once: the parked item keeps the on_cleanup item's moment.
    EXPECT_DOUBLE_EQ(pre_at("then/t1", "when"), 2);
}

TEST_F(cleanup_handler, an_entry_in_exec_runs_its_children_and_then_waits_for_them) {
    start(R"(<entry name="exec"><entry name="block"><varprobe name="w1" hold="5"/><varprobe name="w2" hold="20"/>
               <entry name="settings"><varprobe name="never"/></entry></entry></entry>
             <entry name="then"><varprobe name="t1"/></entry>)");
    host.run_until(10);
    EXPECT_EQ(at("exec/block/w1", "post"), "1");
    EXPECT_EQ(at("exec/block/w2", "run"), "1");
    EXPECT_EQ(at("then/t1", "pre"), "");
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(at("then/t1", "run"), "1");
    EXPECT_GE(pre_at("then/t1"), 22);
}

TEST_F(cleanup_handler, then_sees_the_variables_of_pre_time_only) {
    weak_item w = start(R"(<entry name="exec"><varprobe name="w" hold="10"/></entry>
                           <entry name="then"><varprobe name="t1" vars="v"/></entry>)");
    host.run_until(5);
    host.with_document([&](trevo::node) {
        item i = w.lock();
        ASSERT_TRUE(i);
        i.set_variable("v", "2");
    });
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(at("then/t1", "seen"), "{v=1}");
    EXPECT_TRUE(w.expired());
}

TEST_F(cleanup_handler, deactivating_the_item_ends_exec_and_still_runs_then) {
    weak_item w = start(R"(<entry name="exec"><varprobe name="w" hold="100"/></entry>
                           <entry name="then"><varprobe name="t1"/></entry>)");
    host.run_until(5);
    EXPECT_EQ(at("exec/w", "run"), "1");
    host.with_document([&](trevo::node) {
        item i = w.lock();
        ASSERT_TRUE(i);
        i.deactivate();
    });
    host.run_until(10);
    EXPECT_EQ(at("then/t1", "run"), "1");
    EXPECT_EQ(at("exec/w", "post"), "");
}

TEST_F(cleanup_handler, then_without_exec_runs_nothing) {
    host.clear_log();
    start(R"(<entry name="then"><varprobe name="t1"/></entry>)");
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(at("then/t1", "pre"), "");
    EXPECT_TRUE(host.log_contains("Missing exec. Ignoring.\n"));
    EXPECT_FALSE(host.log_contains("Missing then.\n"));
}

TEST_F(cleanup_handler, exec_without_then_runs_alone) {
    start(R"(<entry name="exec"><varprobe name="w"/></entry>)");
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(at("exec/w", "run"), "1");
    EXPECT_TRUE(host.log_contains("Missing then.\n"));
}

} // namespace
} // namespace tollary::schedule::testing
