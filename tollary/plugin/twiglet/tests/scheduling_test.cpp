// The scheduling routine shared by the control protocols, in a real engine:
// entries against single actions, the base item with its environment and
// variables, the feedback entry and the states it goes through, and the
// quoting of values in the routine's log lines.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "sequencer/engine_core.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer_impl.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"
#include "twiglet/scheduling.hpp"

namespace twiglet_testing {
namespace {

using tollary::plugin::parlex::make_variable_list;
using tollary::plugin::parlex::quote_for_log;
using tollary::plugin::parlex::variable_list;
using tollary::schedule::item;
using tollary::schedule::testing::plugin_test_host;
namespace parlex = tollary::plugin::parlex;
namespace trevo = tollary::trevo;

// testplug counts the phases of every item on its element. `every="x"`
// makes its post fail (the interval is no number), which fails the item.
char const* const document = R"(<entry>
  <state><feedback><entry name="older"/></feedback></state>
  <show>
    <testplug name="single"/>
    <testplug name="talker" say="Cue one"/>
    <testplug name="broken" every="x" times="2"/>
    <entry name="block"><testplug name="one"/><testplug name="two"/></entry>
    <entry name="blank" instance=""><testplug name="one"/></entry>
    <entry name="named" instance="testplug"><testplug name="one"/></entry>
  </show>
  <env name="studio" colour="red"/>
</entry>)";

class scheduling : public ::testing::Test {
protected:
    scheduling() : host(document, {"testplug"}) {
        host.start();
        logger->set_log_target(lines);
    }

    trevo::node at(trevo::node const& root, std::string const& path) {
        return path.empty() ? trevo::node() : trevo::treeutil::get_entry(root, path);
    }
    // Schedules without feedback, with the routine's lines in `lines`.
    void schedule(std::string const& path, std::string const& environment = "", variable_list const& variables = {}) {
        host.with_document([&](trevo::node root) {
            parlex::schedule_in_context(logger, host.engine(), at(root, path), at(root, environment), variables,
                                        "client 7", nullptr);
        });
    }
    // The feedback entry's path (empty for none).
    std::string schedule_with_feedback(std::string const& path, std::string const& base,
                                       std::string const& description) {
        return host.with_document([&](trevo::node root) {
            trevo::node entry = parlex::schedule_with_feedback(logger, host.engine(), at(root, path), at(root, base),
                                                               description, 50, {}, trevo::node(), "client 7");
            return entry ? trevo::treeutil::path(entry) : std::string();
        });
    }
    // The one queued item of the run, before the engine has taken it.
    item queued() {
        auto& queue = host.engine().impl().pre_queue();
        EXPECT_EQ(queue.size(), 1u);
        return queue.empty() ? item() : queue.front();
    }
    std::string routine_lines() const { return lines->text(); }

    plugin_test_host host;
    std::shared_ptr<kerrow::memory_log_target> lines = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger = std::make_shared<kerrow::line_logger>("", 85);
};

struct entry_case {
    char const* path;
    bool children_run;
    char const* line;
};

class entry_forms : public scheduling, public ::testing::WithParamInterface<entry_case> {};

TEST_P(entry_forms, an_entry_without_instance_runs_its_children_else_it_is_one_action) {
    entry_case const& c = GetParam();
    schedule(c.path);
    EXPECT_TRUE(host.run_until_idle());
    std::string const child = std::string(c.path) + "/one";
    EXPECT_EQ(host.attribute(child, "run"), c.children_run ? "1" : "");
    EXPECT_NE(routine_lines().find(std::string(c.line) + c.path + "\n"), std::string::npos) << routine_lines();
}

INSTANTIATE_TEST_SUITE_P(instance_attribute, entry_forms,
                         ::testing::Values(entry_case{"/show/block", true, "Scheduling children of entry "},
                                           entry_case{"/show/blank", true, "Scheduling children of entry "},
                                           entry_case{"/show/named", false, "Scheduling action "}));

TEST_F(scheduling, both_children_of_an_entry_run_under_the_base_item) {
    schedule("/show/block");
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.attribute("/show/block/one", "post"), "1");
    EXPECT_EQ(host.attribute("/show/block/two", "post"), "1");
    EXPECT_EQ(host.attribute("/show/block", "run"), "");
}

TEST_F(scheduling, the_base_item_carries_environment_variables_and_transport_label) {
    schedule("/show/single", "/studio", make_variable_list(std::vector<std::string>{"k", "v\t1", "second", "2"}));
    item action = queued();
    ASSERT_TRUE(action);
    host.with_document([&](trevo::node root) {
        EXPECT_EQ(action.element(), at(root, "/show/single"));
        EXPECT_EQ(action.parent().element(), at(root, "/studio"));
        EXPECT_EQ(action.variable("k"), "v\t1");
        EXPECT_EQ(action.variable("second"), "2");
        EXPECT_EQ(action.variable("__protocol_transport_label__"), "client 7");
    });
    EXPECT_EQ(routine_lines(), "Building context from /studio\n"
                               "Adding context variable k=\"v\\t1\"\n"
                               "Adding context variable second=\"2\"\n"
                               "Scheduling action /show/single\n");
    action = item();
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.attribute("/show/single", "run"), "1");
}

TEST_F(scheduling, without_environment_the_base_item_is_for_the_node) {
    schedule("/show/single");
    item action = queued();
    ASSERT_TRUE(action);
    host.with_document([&](trevo::node root) { EXPECT_EQ(action.parent().element(), at(root, "/show/single")); });
    EXPECT_EQ(routine_lines().find("Building context from "), std::string::npos);
}

TEST_F(scheduling, a_logger_below_level_85_or_none_gets_no_lines) {
    logger->set_accepted_level(80);
    schedule("/show/single", "/studio", {{"k", "v"}});
    EXPECT_EQ(routine_lines(), "");
    host.with_document([&](trevo::node root) {
        parlex::schedule_in_context(nullptr, host.engine(), at(root, "/show/block"), trevo::node(), {}, "", nullptr);
    });
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.attribute("/show/block/one", "run"), "1");
}

TEST_F(scheduling, the_feedback_entry_follows_the_run_to_success) {
    std::string const entry = schedule_with_feedback("/show/block", "/state/feedback", "news/late");
    EXPECT_EQ(entry, "/state/feedback/news_late");
    EXPECT_EQ(host.attribute(entry, "description"), "news/late");
    EXPECT_EQ(host.attribute(entry, "backing"), "transient");
    EXPECT_EQ(host.attribute(entry + "/state", "status"), "running");
    host.with_document([&](trevo::node root) {
        trevo::node base = at(root, "/state/feedback");
        ASSERT_EQ(base->number_of_children(), 2u);
        EXPECT_EQ(base->first_child()->get_attribute("name"), "older");
        EXPECT_EQ(trevo::node(base->last_child()), at(root, entry));
    });
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.attribute("/show/block/two", "post"), "1");
    EXPECT_EQ(host.attribute(entry + "/state", "status"), "success");
}

TEST_F(scheduling, lines_the_run_logs_reach_the_feedback_log) {
    std::string const entry = schedule_with_feedback("/show/talker", "/state/feedback", "talk");
    EXPECT_TRUE(host.run_until_idle());
    std::string const log = host.xml(entry + "/log");
    EXPECT_NE(log.find("Cue one"), std::string::npos) << log;
    EXPECT_NE(log.find("log_level=\"20\""), std::string::npos) << log;
}

TEST_F(scheduling, a_failing_item_leaves_the_entry_at_failure) {
    std::string const entry = schedule_with_feedback("/show/broken", "/state/feedback", "broken run");
    EXPECT_EQ(entry, "/state/feedback/broken run");
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_NE(host.xml("/error").find("Handler failure: testplug"), std::string::npos) << host.xml("/error");
    EXPECT_EQ(host.attribute(entry + "/state", "status"), "failure");
}

TEST_F(scheduling, without_a_feedback_base_no_entry_is_made_and_the_run_goes_on) {
    EXPECT_EQ(schedule_with_feedback("/show/single", "", "news"), "");
    EXPECT_EQ(host.xml("/state/feedback"), R"(<feedback><entry name="older"/></feedback>)");
    EXPECT_TRUE(host.run_until_idle());
    EXPECT_EQ(host.attribute("/show/single", "run"), "1");
}

TEST(variable_list_building, fields_pair_up_in_order) {
    using fields = std::vector<std::string>;
    EXPECT_EQ(make_variable_list(fields{}), variable_list{});
    EXPECT_EQ(make_variable_list(fields{"b", "2", "a", "1"}), (variable_list{{"b", "2"}, {"a", "1"}}));
    EXPECT_EQ(make_variable_list(fields{"b", "2", "lone"}), (variable_list{{"b", "2"}}));
}

struct quote_case {
    std::string value;
    std::string logged;
};

class quoting : public ::testing::TestWithParam<quote_case> {};

TEST_P(quoting, values_are_quoted_escaped_and_cut_past_1000_bytes) {
    std::ostringstream out;
    quote_for_log(out, GetParam().value);
    EXPECT_EQ(out.str(), GetParam().logged);
}

std::string const a1000(1000, 'a');
std::string const head40 = "\t" + std::string(39, 'h');
std::string const tail40 = std::string(39, 't') + "\xe9";

INSTANTIATE_TEST_SUITE_P(
    table, quoting,
    ::testing::Values(quote_case{"plain text", "\"plain text\""}, quote_case{"", "\"\""},
                      quote_case{"a\tb", "\"a\\tb\""}, quote_case{"\x7f\xe9", "\"\\x7f\\xe9\""},
                      quote_case{std::string("\0\n\r\x01", 4), "\"\\0\\n\\r\\x01\""},
                      quote_case{"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
                      quote_case{"~ !", "\"~ !\""}, quote_case{a1000, "\"" + a1000 + "\""},
                      quote_case{head40 + std::string(921, 'm') + tail40,
                                 "\"\\t" + std::string(39, 'h') + "\"...921 bytes...\"" + std::string(39, 't') +
                                     "\\xe9\""}));

} // namespace
} // namespace twiglet_testing
