#pragma once

// An itemdriver in the plug-in test host: the handler entry's settings, the
// itemdriver element in /logic/init (its item runs at 1 s), command items
// scheduled by the test, and the probes' stamps read back.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::testing {

using schedule::testing::plugin_test_host;

inline std::vector<std::string> const itemdriver_plugins = {"itemdriver", "callback", "set",      "varprobe",
                                                            "sequence",   "timealign", "section"};

// The handler entry /scheduler/itemdriver with `settings` (at log level
// 100), `init` below /logic/init and `rest` below the document root.
inline std::string itemdriver_document(std::string const& settings, std::string const& init,
                                       std::string const& rest = "") {
    return "<entry><scheduler><handler type=\"itemdriver\" name=\"itemdriver\"><log_level>100</log_level>" + settings +
           "</handler></scheduler><logic><entry name=\"init\">" + init + "</entry></logic><work/><state/>" + rest +
           "</entry>";
}

// The schedule player and nothing else.
inline std::string const schedule_player = "<player><schedule/></player>";

class itemdriver_test : public ::testing::Test {
protected:
    void start(std::string const& document, std::vector<std::string> plugins = itemdriver_plugins) {
        host = std::make_unique<plugin_test_host>(document, plugins);
        host->start();
    }

    // The element made from `xml` below /work, run as an item at `seconds`.
    void run_at(std::string const& xml, double seconds) {
        trevo::node const n = host->insert("/work", xml);
        host->with_document([&](trevo::node const&) { schedule::item(host->engine(), n, host->at(seconds)).schedule(); });
    }
    // A command item of the itemdriver at `seconds`, e.g. "<start/>".
    void command(std::string const& children, double seconds) {
        run_at("<itemdriver name=\"cmd\">" + children + "</itemdriver>", seconds);
    }

    // The run moments a varprobe stamped, in seconds since the start.
    std::vector<double> runs_of(std::string const& path) {
        std::vector<double> out;
        std::string const stamps = host->attribute(path, "run_at");
        double const origin = static_cast<double>(host->origin().count()) / 1e9;
        std::size_t at = 0;
        while (at < stamps.size()) {
            std::size_t const end = stamps.find(' ', at);
            out.push_back(std::stod(stamps.substr(at, end - at)) - origin);
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return out;
    }
    std::string runs(std::string const& path) { return host->attribute(path, "run"); }

    // Where `needle` first appears in the log, npos when it does not.
    std::size_t log_at(std::string const& needle, std::size_t from = 0) const { return host->log().find(needle, from); }

    std::unique_ptr<plugin_test_host> host;
};

// Runs of probes, compared with a tolerance of a millisecond.
#define EXPECT_RUNS(actual, ...)                                                                                      \
    do {                                                                                                               \
        std::vector<double> const expected_runs = __VA_ARGS__;                                                        \
        std::vector<double> const actual_runs = (actual);                                                             \
        ASSERT_EQ(actual_runs.size(), expected_runs.size()) << ::testing::PrintToString(actual_runs);                 \
        for (std::size_t k = 0; k < expected_runs.size(); ++k)                                                         \
            EXPECT_NEAR(actual_runs[k], expected_runs[k], 0.001) << "run " << k;                                      \
    } while (false)

} // namespace tollary::plugin::testing
