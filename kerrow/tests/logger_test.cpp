/*
 * Checks how a tree of line loggers shares levels, labels, a target and a restart mark, and how
 * each thread finds its current logger. Lines written to subloggers end in the memory target set
 * on the root, where the tests read back text, level and labels. The context tests compare what a
 * thread sees with its own scoped logger, with the fallback and with neither.
 */
#include "kerrow/log/logger.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(line_logger, sublogger_inherits_level_and_labels) {
    auto root = std::make_shared<kerrow::line_logger>("", 50);
    auto mem = std::make_shared<kerrow::memory_log_target>();
    root->set_log_target(mem);
    auto sub = root->create_line_sublogger("engine");
    // This one has its own level, 95, while "engine" is given none and follows the root, at 50 and
    // later at 20.
    auto subsub = sub->create_line_sublogger("curl", 95);
    EXPECT_TRUE(sub->should_log(50));
    EXPECT_FALSE(sub->should_log(51));
    EXPECT_TRUE(subsub->should_log(95));
    root->set_accepted_level(20);
    EXPECT_FALSE(sub->should_log(21)); // follows the root
    sub->stream(10) << "value " << 42 << "\n";
    // Level 90 passes although the root now accepts only 20: the level of the logger written to
    // decides, and the root does not filter the line again on its way up.
    subsub->stream(90) << "detail\n";
    auto msgs = mem->messages();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0].labels, "engine");
    EXPECT_EQ(msgs[0].text, "value 42\n");
    EXPECT_EQ(msgs[0].level, 10);
    EXPECT_EQ(msgs[1].labels, "engine.curl");
}

TEST(logger_context, scoped_context_nests_per_thread) {
    auto a = std::make_shared<kerrow::line_logger>("a");
    auto b = std::make_shared<kerrow::line_logger>("b");
    // The context found at the start is kept and compared at the end, so the test does not depend
    // on what it was.
    auto outer = kerrow::get_logger_context();
    {
        kerrow::scoped_logger_context ca(a);
        EXPECT_EQ(kerrow::get_logger_context(), a);
        {
            kerrow::scoped_logger_context cb(b);
            EXPECT_EQ(kerrow::get_logger_context(), b);
        }
        EXPECT_EQ(kerrow::get_logger_context(), a);
    }
    EXPECT_EQ(kerrow::get_logger_context(), outer);
}

// A thread without a context of its own logs to the fallback (the
// program's logger) while one is set, else to the default.
TEST(logger_context, threads_without_a_context_use_the_fallback) {
    auto program = std::make_shared<kerrow::line_logger>("program");
    auto own = std::make_shared<kerrow::line_logger>("own");
    kerrow::set_fallback_logger_context(program);
    kerrow::logger_ptr seen, seen_with_own;
    std::thread([&] {
        seen = kerrow::get_logger_context();
        kerrow::scoped_logger_context c(own);
        seen_with_own = kerrow::get_logger_context();
    }).join();
    // The fallback is shared by all threads, so it must be cleared for the last check here and for
    // tests that run later in this process.
    kerrow::set_fallback_logger_context(nullptr);
    EXPECT_EQ(seen, program);
    EXPECT_EQ(seen_with_own, own);
    std::thread([&] { seen = kerrow::get_logger_context(); }).join();
    EXPECT_EQ(seen, kerrow::get_default_logger());
}

TEST(line_logger, restart_marks_the_next_line_of_the_whole_tree) {
    auto root = std::make_shared<kerrow::line_logger>("", 50);
    auto mem = std::make_shared<kerrow::memory_log_target>();
    root->set_log_target(mem);
    auto handler = root->create_line_sublogger("log");
    root->stream(50) << "before\n";
    handler->restart_before_next_message();
    handler->restart_before_next_message(); // asking twice gives one section
    root->flush();                          // a flush marker carries no line and keeps the mark
    // Level 60 is above the accepted 50, so this line is dropped and must not use up the mark; the
    // next accepted line, written through the root, takes it.
    handler->log(60, "filtered out\n");
    root->stream(20) << "from another logger of the tree\n";
    root->stream(50) << "after\n";
    auto msgs = mem->messages();
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_FALSE(msgs[0].restart);
    EXPECT_TRUE(msgs[1].restart);
    EXPECT_EQ(msgs[1].text, "from another logger of the tree\n");
    EXPECT_FALSE(msgs[2].restart);
}

} // namespace
