/*
 * Checks how feedback objects report into the document tree, and how failures and log lines find
 * them from an item. A feedback object writes its state and log below its node while it lives; its
 * destructor settles the final status and queues a cleanup item holding that node. Items carry
 * feedback as actor data, and both declare_failure and scoped_item_logger start at an item and
 * look up its parents for it. The fixture holds the document lock throughout each test, so the
 * bodies read and change the tree directly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "kerrow/core/body.hpp"
#include "sequencer/feedback.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule::testing {
namespace {

// Feedback nodes below /state/feedback and items for elements below /logic.
class feedback : public engine_fixture {
protected:
    feedback() {
        lock.emplace(doc());
        logic = add(root, "logic");
    }
    // Handler data goes with tasks of the engine's serializer.
    ~feedback() override {
        // Must come before the reset, so that these tasks run with the document still locked.
        run_ready();
        lock.reset();
    }

    trevo::node feedback_node(std::string const& name) {
        return trevo::treeutil::acquire_entry(root, "/state/feedback/" + name);
    }
    std::string status_of(trevo::node const& n) {
        trevo::node state = trevo::treeutil::get_entry(n, "state");
        // "(none)" tells a node without a state entry from one whose status has an unexpected
        // value.
        return state ? state->get_attribute("status") : "(none)";
    }
    // A top-level item, a child and a grandchild, each on its own element.
    std::vector<item> chain() {
        item top(seq, add(logic, "top"), at(0));
        item child(top, add(logic, "child"));
        item grandchild(child, add(logic, "grandchild"));
        // The vector holds copies, yet feedback attached to items[0] is found from items[2]:
        // copies of an item share its data and parent chain.
        return {top, child, grandchild};
    }
    std::shared_ptr<trevo_feedback> attach(item const& i, std::string const& name) {
        auto f = std::make_shared<trevo_feedback>(seq, feedback_node(name), 50);
        i.set_actor_data(f);
        return f;
    }

    std::optional<trevo::document_lock> lock;
    trevo::node logic;
};

TEST_F(feedback, state_reads_running_then_success_and_the_janitor_gets_the_node) {
    trevo::node n = feedback_node("a");
    {
        // The inner block ends f's life before the final status is read, since the destructor is
        // what writes it.
        trevo_feedback f(seq, n, 50);
        EXPECT_EQ(status_of(n), "running");
        EXPECT_TRUE(trevo::treeutil::get_entry(n, "log"));
        EXPECT_TRUE(engine->pre_queue().empty());
    }
    EXPECT_EQ(status_of(n), "success");
    // ASSERT, because front() on an empty queue would be undefined.
    ASSERT_EQ(engine->pre_queue().size(), 1u);
    item cleanup = engine->pre_queue().front();
    EXPECT_EQ(cleanup.element()->name(), "janitor");
    auto shell = cleanup.get_actor_data<kerrow::body_shell<trevo::node>>();
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->value, n);
}

TEST_F(feedback, a_declared_failure_reads_failure) {
    trevo::node n = feedback_node("a");
    {
        trevo_feedback f(seq, n, 50);
        f.declare_failure();
        // A declared failure is only remembered at first; the status changes when f is destroyed.
        EXPECT_EQ(status_of(n), "running");
    }
    EXPECT_EQ(status_of(n), "failure");
}

TEST_F(feedback, every_line_becomes_an_entry_of_log_in_order) {
    trevo::node n = feedback_node("a");
    auto f = std::make_shared<trevo_feedback>(seq, n, 50);
    f->write(50, "first\n");
    // Levels 20 and 40 are below the 50 given to the constructor, yet both lines are expected in
    // the log. The sublogger writes to the same log, adding its name as label.
    f->create_line_sublogger("sub")->write(20, "second\n");
    f->write(40, "third\n");
    f->flush(); // a flush marker is no line
    trevo::node log = trevo::treeutil::get_entry(n, "log");
    ASSERT_TRUE(log);
    std::vector<std::string> texts, levels, labels;
    for (trevo::node e = log->first_child(); e; e = e->next_sibling()) {
        EXPECT_EQ(e->name(), "entry");
        texts.push_back(trevo::treeutil::simple_flatten(e));
        levels.push_back(e->get_attribute("log_level"));
        labels.push_back(e->get_attribute("labels"));
        // The time differs with each run, so only its format is checked.
        EXPECT_NO_THROW(kerrow::from_iso8601(e->get_attribute("timestamp")));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"first\n", "second\n", "third\n"}));
    EXPECT_EQ(levels, (std::vector<std::string>{"50", "20", "40"}));
    EXPECT_EQ(labels, (std::vector<std::string>{"", "sub", ""}));
}

TEST_F(feedback, declare_failure_marks_the_item_and_every_ancestor_that_has_feedback) {
    auto items = chain();
    auto top = attach(items[0], "top");
    auto own = attach(items[2], "own");
    // items[1] has no feedback, so marking "top" shows that the walk passes over gaps and goes on
    // after the first feedback it meets.
    declare_failure(items[2]);
    EXPECT_TRUE(own->failed());
    EXPECT_TRUE(top->failed());
}

TEST_F(feedback, declare_failure_without_feedback_above_does_nothing) {
    auto items = chain();
    EXPECT_NO_THROW(declare_failure(items[2]));
    auto top = attach(items[0], "top");
    declare_failure(items[0].parent()); // the null item
    EXPECT_FALSE(top->failed());
}

TEST_F(feedback, scoped_item_logger_sends_a_handlers_lines_to_the_feedback_log) {
    auto items = chain();
    auto top = attach(items[0], "top");
    auto handler_log = std::make_shared<kerrow::memory_log_target>();
    auto handler = std::make_shared<kerrow::line_logger>("handler", 50);
    handler->set_log_target(handler_log);
    {
        // The logger is found two levels up, on items[0]; until the scope ends, lines go there as
        // well as to the handler's own target.
        scoped_item_logger scope(*handler, items[2]);
        handler->write(50, "during\n");
    }
    handler->write(50, "after\n");
    trevo::node log = trevo::treeutil::get_entry(top->feedback_node(), "log");
    ASSERT_EQ(log->number_of_children(), 1u);
    EXPECT_EQ(trevo::treeutil::simple_flatten(log->first_child()), "during\n");
    EXPECT_EQ(handler_log->text(), "during\nafter\n");
}

TEST_F(feedback, scoped_item_logger_without_a_logger_on_the_chain_changes_nothing) {
    auto items = chain();
    auto handler_log = std::make_shared<kerrow::memory_log_target>();
    auto handler = std::make_shared<kerrow::line_logger>("handler", 50);
    handler->set_log_target(handler_log);
    scoped_item_logger scope(*handler, items[2]);
    handler->write(50, "line\n");
    EXPECT_EQ(handler_log->text(), "line\n");
    // The exchange returns the previous split target; null, with the scope still open, shows that
    // none was installed.
    EXPECT_EQ(handler->exchange_split_target(nullptr), nullptr);
}

} // namespace
} // namespace tollary::schedule::testing
