/*
 * Checks which deprecation manager each mode text selects and what the managers write to a log
 * kept in memory. make_deprecation_manager() takes the mode and a logger; a mode it does not know
 * still yields a manager, the one for assert, and a warning through that logger. The tests call
 * report() on the manager and read the lines back from the fixture's log.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <typeinfo>

#include "kerrow/log/logger.hpp"
#include "sequencer/deprecation_managers.hpp"

namespace tollary::schedule::testing {
namespace {

struct deprecation_fixture : ::testing::Test {
    // Members are initialised before the constructor's body runs, so log and logger exist here
    // although they are declared below.
    deprecation_fixture() { logger->set_log_target(log); }

    std::shared_ptr<kerrow::memory_log_target> log = std::make_shared<kerrow::memory_log_target>();
    // A line passes if its level is not above the accepted one: level 20 is kept at 50 and dropped
    // at 10.
    std::shared_ptr<kerrow::line_logger> logger = std::make_shared<kerrow::line_logger>("", 50);
};

struct mode_case {
    char const* mode;
    std::type_info const* type;
    bool warns; // the mode is not one of the four
};

class deprecation_mode : public deprecation_fixture, public ::testing::WithParamInterface<mode_case> {};

TEST_P(deprecation_mode, selects_its_manager) {
    auto const& c = GetParam();
    auto manager = make_deprecation_manager(c.mode, logger);
    ASSERT_TRUE(manager);
    // typeid of the object gives its dynamic type, so a class derived from the expected one would
    // not pass.
    EXPECT_EQ(typeid(*manager), *c.type);
    std::string const warning = "Invalid deprecation parameter: " + std::string(c.mode) + ". Falling back to 'assert'\n";
    EXPECT_EQ(log->contains(warning), c.warns) << log->text();
}

// Modes are matched exactly: "Log" with a capital and "assert " with a trailing space both fall
// back with a warning.
INSTANTIATE_TEST_SUITE_P(
    modes, deprecation_mode,
    ::testing::Values(mode_case{"assert", &typeid(deprecation_manager_default_impl), false},
                      mode_case{"log", &typeid(deprecation_manager_logger_impl), false},
                      mode_case{"debugbreak", &typeid(deprecation_manager_debug_break_impl), false},
                      mode_case{"null", &typeid(deprecation_manager_null_impl), false},
                      mode_case{"Log", &typeid(deprecation_manager_default_impl), true},
                      mode_case{"assert ", &typeid(deprecation_manager_default_impl), true},
                      mode_case{"", &typeid(deprecation_manager_default_impl), true}),
    [](auto const& info) {
        std::string name;
        // Test names may hold only letters, digits and underscores, and must differ. The index
        // keeps them apart: "assert" becomes mode_assert0 and "assert " becomes mode_assert_5.
        for (char ch : std::string(info.param.mode)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return "mode_" + name + std::to_string(info.index);
    });

class logging_mode : public deprecation_fixture, public ::testing::WithParamInterface<char const*> {};

// Under a test run no debugger is attached, so "debugbreak" only logs.
TEST_P(logging_mode, logs_each_feature_once_with_its_first_description) {
    auto manager = make_deprecation_manager(GetParam(), logger);
    manager->report("entry tag", "Please use element.");
    // Features are told apart by name alone, so another description for the same name adds no
    // line.
    manager->report("entry tag", "Another text.");
    manager->report("old handler", "Gone soon.");
    auto messages = log->messages();
    ASSERT_EQ(messages.size(), 2u) << log->text();
    EXPECT_EQ(messages[0].text, "Using deprecated feature 'entry tag': Please use element.\n");
    EXPECT_EQ(messages[0].level, 20);
    EXPECT_EQ(messages[0].labels, "deprecation");
    EXPECT_EQ(messages[1].text, "Using deprecated feature 'old handler': Gone soon.\n");
}

INSTANTIATE_TEST_SUITE_P(modes, logging_mode, ::testing::Values("assert", "log", "debugbreak"));

TEST_F(deprecation_fixture, null_mode_logs_nothing) {
    auto manager = make_deprecation_manager("null", logger);
    manager->report("entry tag", "Please use element.");
    EXPECT_TRUE(log->messages().empty());
}

TEST_F(deprecation_fixture, a_logger_above_level_20_drops_the_line_but_counts_the_feature) {
    logger->set_accepted_level(10);
    auto manager = make_deprecation_manager("log", logger);
    manager->report("entry tag", "first");
    logger->set_accepted_level(50);
    // The dropped first report already marked the feature as seen, so raising the level again
    // brings no line for it.
    manager->report("entry tag", "second");
    EXPECT_TRUE(log->messages().empty());
}

} // namespace
} // namespace tollary::schedule::testing
