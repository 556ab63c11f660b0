// The callback handler: a callpack attached to an item is called at the
// item's run moment.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "callpack/callpack.hpp"
#include "kerrow/core/body.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

// Records the engine clock (seconds since the host's start) at each call.
class clock_callpack : public plugin::callpack {
public:
    // Keeps references only: the host and the vector must outlive the last call. The test ensures
    // this by running until idle while `calls` is still in scope.
    clock_callpack(plugin_test_host& host, std::vector<double>& calls) : host_(host), calls_(calls) {}
    void call() override { calls_.push_back(host_.now()); }

private:
    plugin_test_host& host_;
    std::vector<double>& calls_;
};

// Valid as actor data but not a callpack, so the actor's typed lookup comes back empty.
class other_data : public kerrow::body {};

struct callback_handler : ::testing::Test {
    // 85 is the level at which the actor logs; the checks on its log lines need it set here.
    plugin_test_host host{R"(<entry><scheduler><log_level>85</log_level></scheduler><show/></entry>)", {"callback"}};
    void SetUp() override { host.start(); }

    // A null `data` leaves the item without actor data. Otherwise the data is attached before the
    // item is scheduled, so the actor finds it at the run.
    void schedule(double at, std::shared_ptr<kerrow::body> data) {
        trevo::node element = host.insert("/show", "<callback/>");
        host.with_document([&](trevo::node) {
            item i(host.engine(), element, host.at(at));
            if (data) i.set_actor_data(std::move(data));
            i.schedule();
        });
    }
};

TEST_F(callback_handler, calls_the_attached_callpack_at_the_run_moment) {
    EXPECT_TRUE(host.log_contains("Callback actor created.\n"));
    std::vector<double> calls;
    // The later item is scheduled first, so the expected order 12.5, 30 shows that calls follow
    // the run moments and not the order of scheduling.
    schedule(30, std::make_shared<clock_callpack>(host, calls));
    schedule(12.5, std::make_shared<clock_callpack>(host, calls));
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(calls, (std::vector<double>{12.5, 30}));
    EXPECT_EQ(host.log_count("Moving item to run queue.\n"), 2u);
    EXPECT_EQ(host.log_count("Calling callback.\n"), 2u);
}

TEST_F(callback_handler, without_a_callpack_it_only_logs) {
    schedule(5, nullptr);
    // Data of the wrong type ends in the same branch as no data at all, hence two equal log lines.
    schedule(6, std::make_shared<other_data>());
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.log_count("No callable actor data attached to item.\n"), 2u);
    EXPECT_FALSE(host.log_contains("Calling callback."));
}

} // namespace
} // namespace tollary::schedule::testing
