// The return handler: the outcome it hands back (result, transient or
// permanent error), the phase it does so in, and which items receive it.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "parlex_feedback/action_errors.hpp"
#include "parlex_feedback/feedback_item.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

using plugin::parlex::feedback_item;
using plugin::parlex::permanent_action_error;
using plugin::parlex::transient_action_error;

// Level 90 shows the engine's "RUN " and "POST " lines of each item.
char const* const document = R"(<entry><scheduler><log_level>90</log_level></scheduler><show>
  <return name="value">the answer</return>
  <return name="run" phase="run">early</return>
  <return name="capital" phase="Run">late</return>
  <return name="post" phase="post">late</return>
  <return name="both"><transient_error>busy</transient_error><permanent_error>gone</permanent_error></return>
  <return name="permanent">ignored<permanent_error>gone</permanent_error></return>
  <return name="empty_transient"><transient_error/><permanent_error>gone</permanent_error></return>
</show></entry>)";

// Runs single return elements below chains of items and looks at what the feedback carriers on
// those items hold afterwards. run() builds the chain, queues the return's item, lets the engine
// go idle and gives back the carriers it attached, topmost first. The carrier `unrelated` sits on
// an item outside the chain, so a test can tell that an outcome travels through parents alone. The
// parameterized classes below add a table to this fixture, while the plain tests use the host
// directly.
class return_handler : public ::testing::Test {
protected:
    return_handler() : host(document, {"return"}) { host.start(); }

    // A carrier holding an earlier outcome, which a return replaces in part.
    static std::shared_ptr<feedback_item> carrier() {
        // Both fields start filled because a return writes one of them: after a plain value the
        // error still reads "before", and after an error the result does.
        auto c = std::make_shared<feedback_item>();
        c->result = "before";
        c->error = std::make_shared<std::runtime_error>("before");
        return c;
    }
    // Runs the return element at `path` below a chain of items: a carrier,
    // an item without data, a second carrier (when `carriers` is 2), then
    // the return's own item. Also runs an unrelated carrier beside it.
    std::vector<std::shared_ptr<feedback_item>> run(std::string const& path, int carriers = 1) {
        // Shared with the items' actor data, so the tests can still read the carriers after the
        // engine has gone idle.
        std::vector<std::shared_ptr<feedback_item>> found;
        host.with_document([&](trevo::node root) {
            trevo::node show = trevo::treeutil::get_entry(root, "/show");
            item top(host.engine(), show, host.at(host.now()));
            top.set_actor_data(found.emplace_back(carrier()));
            // The inner item gets no data, so the outcome has to pass an ancestor without a
            // carrier to reach the top. With one carrier `below` has none either, and two such
            // items are passed.
            item below = item(item(top, show), show);
            if (carriers == 2) below.set_actor_data(found.emplace_back(carrier()));
            item(below, trevo::treeutil::get_entry(root, path)).move_to_pre_queue();
            // Made without a parent item, so the walk up from the return never meets it, although
            // it stands on the same element as the chain.
            item beside(host.engine(), show, host.at(host.now()));
            beside.set_actor_data(unrelated);
        });
        EXPECT_TRUE(host.run_until_idle());
        return found;
    }

    plugin_test_host host;
    // A fresh carrier for each test, as the fixture is constructed anew.
    std::shared_ptr<feedback_item> unrelated = carrier();
};

// One element below /show and what each carrier must hold after it ran; `error_kind` is a word
// that kind_of() returns.
struct outcome_case {
    char const* path;
    char const* result;
    char const* error_kind; // "plain": the carrier's earlier error stays
    char const* error_text;
};

// WithParamInterface is used because return_handler already derives from ::testing::Test;
// TestWithParam would bring in that base a second time.
class outcomes : public return_handler, public ::testing::WithParamInterface<outcome_case> {};

// Tells the errors apart by their dynamic type, as the carrier holds them through a base pointer.
// The earlier std::runtime_error is neither action error and so gives "plain".
std::string kind_of(std::shared_ptr<std::runtime_error> const& e) {
    if (!e) return "none";
    if (dynamic_cast<transient_action_error*>(e.get())) return "transient";
    if (dynamic_cast<permanent_action_error*>(e.get())) return "permanent";
    return "plain";
}

TEST_P(outcomes, every_carrier_above_gets_the_same_outcome_each_its_own_error) {
    outcome_case const& c = GetParam();
    auto carriers = run(std::string("/show/") + c.path, 2);
    // Fatal, because the carriers are indexed below.
    ASSERT_EQ(carriers.size(), 2u);
    for (auto const& carrier : carriers) {
        EXPECT_EQ(carrier->result, c.result);
        EXPECT_EQ(kind_of(carrier->error), c.error_kind);
        // Fatal as well: what() is called through this pointer next.
        ASSERT_TRUE(carrier->error);
        EXPECT_STREQ(carrier->error->what(), c.error_text);
    }
    // Under "plain" both carriers keep the errors that carrier() made separately, so comparing
    // them would say nothing about the handler.
    if (std::string(c.error_kind) != "plain") {
        // Compares the pointers, not the texts: both errors read the same but must be two objects.
        EXPECT_NE(carriers[0]->error, carriers[1]->error);
    }
    EXPECT_EQ(unrelated->result, "before");
    EXPECT_EQ(kind_of(unrelated->error), "plain");
    EXPECT_EQ(host.std_err(), "");
}

// In "both" the transient entry is found first and "gone" is never read. In "empty_transient" the
// entry exists but flattens to "", so no error is made and the result becomes the empty value,
// replacing "before".
INSTANTIATE_TEST_SUITE_P(
    elements, outcomes,
    ::testing::Values(outcome_case{"value", "the answer", "plain", "before"},
                      outcome_case{"both", "before", "transient", "busy"},
                      outcome_case{"permanent", "before", "permanent", "gone"},
                      // A present but empty transient error skips the other lookups.
                      outcome_case{"empty_transient", "", "plain", "before"}));

// The two strings are the starts of log lines, completed with the element's path, as in "RUN
// /show/run"; the first must appear and the second must not.
struct phase_case {
    char const* path;
    char const* phase_line;
    char const* other_line;
};

class phases : public return_handler, public ::testing::WithParamInterface<phase_case> {};

TEST_P(phases, only_phase_run_returns_in_the_run_phase) {
    phase_case const& c = GetParam();
    std::string const path = std::string("/show/") + c.path;
    auto carriers = run(path);
    EXPECT_TRUE(host.log_contains(c.phase_line + path)) << host.log();
    EXPECT_FALSE(host.log_contains(c.other_line + path)) << host.log();
    // The log shows the phase alone; this shows that the return also handed its text back in it.
    EXPECT_EQ(carriers.at(0)->result, host.text(path));
}

// "Run" differs from "run" in case, and "value" has no phase attribute; both end up in the post
// phase.
INSTANTIATE_TEST_SUITE_P(attribute, phases,
                         ::testing::Values(phase_case{"run", "RUN ", "POST "}, phase_case{"capital", "POST ", "RUN "},
                                           phase_case{"post", "POST ", "RUN "},
                                           phase_case{"value", "POST ", "RUN "}));

// The return's item has no parent here, so the loop over ancestors ends before its first step.
TEST_F(return_handler, without_a_carrier_above_nothing_changes) {
    host.with_document([&](trevo::node root) {
        item(host.engine(), trevo::treeutil::get_entry(root, "/show/both"), host.at(host.now())).move_to_pre_queue();
        item beside(host.engine(), trevo::treeutil::get_entry(root, "/show"), host.at(host.now()));
        beside.set_actor_data(unrelated);
    });
    EXPECT_TRUE(host.run_until_idle());
    // Proves that the handler's phase was reached, so the unchanged carrier is not just the effect
    // of an item that never ran.
    EXPECT_TRUE(host.log_contains("POST /show/both"));
    EXPECT_EQ(unrelated->result, "before");
    EXPECT_EQ(kind_of(unrelated->error), "plain");
    EXPECT_EQ(host.xml("/error").find("failure"), std::string::npos) << host.xml("/error");
    EXPECT_EQ(host.std_err(), "");
}

// No return element is run here: the fixture has only started the engine.
TEST_F(return_handler, its_entry_exists_from_start_up) {
    EXPECT_EQ(host.attribute("/scheduler/return", "type"), "return");
    EXPECT_EQ(host.attribute("/scheduler/return", "status"), "");
}

} // namespace
} // namespace tollary::schedule::testing
