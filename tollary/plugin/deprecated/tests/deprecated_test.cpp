// The deprecated handler: reports to the engine's deprecation manager.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sequencer/deprecation_manager.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer_impl.hpp"
#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

// Exercises the deprecated handler with a manager that stores each report as a pair of feature and
// description, in order of arrival. The fixture installs that manager and has the handler made
// again, then tests schedule elements below /show and compare the list at chosen moments. A last
// test runs without installing a manager.
class recording_manager : public deprecation_manager {
public:
    void report(std::string const& feature, std::string const& description) override {
        reports.emplace_back(feature, description);
    }
    std::vector<std::pair<std::string, std::string>> reports;
};

struct deprecated_handler : ::testing::Test {
    plugin_test_host host{R"(<entry><scheduler><log_level>90</log_level></scheduler><show/></entry>)", {"deprecated"}};
    // Shared with the engine, so a test can read the reports while the handler still uses the
    // manager.
    std::shared_ptr<recording_manager> manager = std::make_shared<recording_manager>();

    void SetUp() override {
        host.start();
        // The handler takes the manager when it is made: make it again.
        host.with_document([&](trevo::node) {
            host.engine().set_deprecation_manager(manager);
            // The manager has to be set before this, because a handler reads it once, in its
            // constructor.
            host.engine().reset();
            host.engine().impl().ensure_initialized();
        });
    }
    // Only queues the item; the test moves the clock itself.
    void schedule(std::string const& element_xml, double at) {
        trevo::node element = host.insert("/show", element_xml);
        host.with_document([&](trevo::node) { item(host.engine(), element, host.at(at)).schedule(); });
    }
};

TEST_F(deprecated_handler, reports_the_id_and_the_flattened_text_in_pre) {
    schedule(R"(<deprecated id="old_clock">Use <entry>timecode</entry> instead.</deprecated>)", 20);
    schedule("<deprecated>no id</deprecated>", 30);
    // The pre phases are due at 20 - 5 = 15 s and 30 - 5 = 25 s, so at 16 s just the first report
    // may be there.
    host.run_until(16);
    // Pre runs five seconds ahead of the moment, and that is all.
    using report = std::pair<std::string, std::string>;
    EXPECT_EQ(manager->reports, (std::vector<report>{{"old_clock", "Use timecode instead."}}));
    EXPECT_TRUE(host.run_until_idle());
    // A missing id does not suppress the report; the feature is then an empty text.
    EXPECT_EQ(manager->reports, (std::vector<report>{{"old_clock", "Use timecode instead."}, {"", "no id"}}));
    EXPECT_FALSE(host.log_contains("RUN /show/deprecated"));
}

// The element sits in the init logic, so it is handled without being scheduled by the test.
TEST(deprecated_without_manager, ignores_the_report) {
    plugin_test_host host(
        R"(<entry><logic><entry name="init"><deprecated id="x">text</deprecated></entry></logic></entry>)",
        {"deprecated"});
    host.start();
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.std_err(), "");
}

} // namespace
} // namespace tollary::schedule::testing
