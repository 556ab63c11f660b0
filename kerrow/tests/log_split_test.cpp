/*
 * Checks that a scoped split copies the lines of a logger and its subloggers to a second target,
 * beside the one set on the root. Lines are written at the handler, below it or above it, and the
 * texts of the in-memory targets are then compared. A split's life is its scope, so where each
 * split object ends decides which lines it sees.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "kerrow/log/logger.hpp"

namespace {

// A program logger with a handler's sub-logger below it, each target in
// memory.
struct split_fixture : testing::Test {
    split_fixture() {
        root->set_log_target(file);
        handler = root->create_line_sublogger("handler");
    }

    // Members are initialised before the constructor's body runs, so root and file exist when the
    // body links them and makes the handler from root.
    std::shared_ptr<kerrow::memory_log_target> file = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::memory_log_target> feedback = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> root = std::make_shared<kerrow::line_logger>("", 50);
    std::shared_ptr<kerrow::line_logger> handler;
};

TEST_F(split_fixture, lines_of_the_logger_and_its_subloggers_reach_the_split_while_it_lives) {
    auto detail = handler->create_line_sublogger("detail");
    {
        kerrow::scoped_log_target_split split(*handler, feedback);
        handler->write(50, "one\n");
        detail->write(40, "two\n");
        // Root stands above the split logger, so this line goes to the file only.
        root->write(50, "not the handler's\n");
    }
    handler->write(50, "after\n");
    EXPECT_EQ(feedback->text(), "one\ntwo\n");
    EXPECT_EQ(file->text(), "one\ntwo\nnot the handler's\nafter\n");
    ASSERT_EQ(feedback->messages().size(), 2u);
    EXPECT_EQ(feedback->messages()[1].labels, "handler.detail");
}

TEST_F(split_fixture, splits_nest_and_end_in_reverse_order) {
    auto inner_target = std::make_shared<kerrow::memory_log_target>();
    // The optional lets the outer split end at the reset below, between two writes, while the
    // inner one ends with its block.
    std::optional<kerrow::scoped_log_target_split> outer(std::in_place, *handler, feedback);
    {
        kerrow::scoped_log_target_split inner(*handler, inner_target);
        handler->write(50, "both\n");
    }
    handler->write(50, "outer only\n");
    outer.reset();
    handler->write(50, "none\n");
    EXPECT_EQ(feedback->text(), "both\nouter only\n");
    EXPECT_EQ(inner_target->text(), "both\n");
}

// The engine's phase splits the program logger into the work's feedback,
// the handler its own logger into the same one: each line reaches it once.
TEST_F(split_fixture, a_logger_and_one_above_it_split_to_one_target_write_each_line_there_once) {
    kerrow::scoped_log_target_split const phase(*root, feedback);
    kerrow::scoped_log_target_split const own(*handler, feedback);
    handler->write(50, "once\n");
    root->write(50, "the engine's\n");
    EXPECT_EQ(feedback->text(), "once\nthe engine's\n");
    EXPECT_EQ(file->text(), "once\nthe engine's\n");
}

TEST_F(split_fixture, a_logger_without_a_target_of_its_own_still_feeds_the_split) {
    // With the root's target gone, the split is the one place this line can arrive, so a missing
    // target above must not stop it early.
    root->set_log_target(nullptr);
    kerrow::scoped_log_target_split split(*handler, feedback);
    handler->write(20, "only here\n");
    EXPECT_EQ(feedback->text(), "only here\n");
}

} // namespace
