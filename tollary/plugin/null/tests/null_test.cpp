// The null handler: does nothing, reports itself good.

#include <gtest/gtest.h>

#include <string>

#include "sequencer/testing/plugin_test_host.hpp"

namespace tollary::schedule::testing {
namespace {

// The document is empty, so the plug-in itself must create the entry. The status is read right
// after start, without running the loop.
TEST(null_handler, its_entry_reads_good_from_start_up) {
    plugin_test_host host("<entry/>", {"null"});
    host.start();
    EXPECT_EQ(host.attribute("/scheduler/null", "status"), "good");
    EXPECT_EQ(host.attribute("/scheduler/null", "type"), "null");
}

// Having no effect is checked from several sides: no RUN line in the log, the text kept, no status
// written to the element and nothing on the error stream.
TEST(null_handler, an_item_passes_without_effect) {
    plugin_test_host host(R"(<entry><scheduler><log_level>90</log_level></scheduler>
        <logic><entry name="init"><null name="n">text</null></entry></logic></entry>)",
                          {"null"});
    host.start();
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_FALSE(host.log_contains("RUN /logic/init/n"));
    EXPECT_EQ(host.text("/logic/init/n"), "text");
    EXPECT_EQ(host.attribute("/logic/init/n", "status"), "");
    EXPECT_EQ(host.std_err(), "");
}

} // namespace
} // namespace tollary::schedule::testing
