#include "kerrow/crashtrail/stack_list.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

namespace stack_list_test {

[[gnu::noinline]] void park_in_known_function(int ready_fd) {
    char const ready = 'r';
    ssize_t ignored = ::write(ready_fd, &ready, 1);
    (void)ignored;
    for (;;) ::pause();
}

namespace {

using kerrow::crashtrail::crashtrail_error;
using kerrow::crashtrail::stack_list;

// A child of the test parked in a known function; its only thread has the
// child's pid as its id. A parent may trace its child under every Yama mode
// short of "no attach".
class parked_child : public testing::Test {
protected:
    void SetUp() override {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::close(ready[0]);
            park_in_known_function(ready[1]);
        }
        ::close(ready[1]);
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

    pid_t pid_ = -1;
};

TEST_F(parked_child, lists_the_known_function_and_leaves_the_thread_running) {
    stack_list list(pid(), pid());
    std::ostringstream out;
    out << list;
    std::string const text = out.str();
    EXPECT_NE(text.find("stack_list_test::park_in_known_function(int)"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("#0 ", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');
    // Listing twice works: the first listing detached again.
    EXPECT_NO_THROW(stack_list(pid(), pid()));
    // And the child still runs (is not left stopped or traced).
    EXPECT_EQ(::kill(pid_, 0), 0);
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, WNOHANG | WUNTRACED), 0);
}

TEST_F(parked_child, refuses_threads_of_other_processes) {
    struct bad_case {
        std::uint32_t thread_id;
        std::uint32_t process_id;
        std::string message;
    };
    std::uint32_t const self = static_cast<std::uint32_t>(::getpid());
    bad_case const cases[] = {
        {self, pid(), "cannot list thread " + std::to_string(self) + " of process " + std::to_string(pid()) +
                          ": no such thread in the process"},
        {0, pid(), "cannot list thread 0 of process " + std::to_string(pid()) + ": no such thread in the process"},
        {pid(), 0, "cannot list thread " + std::to_string(pid()) + " of process 0: no such process"},
        {4294967295u, 4294967295u, "cannot list thread 4294967295 of process 4294967295: no such process"},
    };
    for (auto const& c : cases) {
        try {
            stack_list list(c.thread_id, c.process_id);
            ADD_FAILURE() << "listed thread " << c.thread_id << " of " << c.process_id;
        } catch (crashtrail_error const& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

} // namespace
} // namespace stack_list_test
