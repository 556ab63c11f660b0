/*
 * Runs the single-instance lock against real files in temporary directories. A lock object gets a
 * list of candidate paths, acquire() falls back along that list, and ensure_single_instance turns
 * the outcome into a start decision plus log messages. A lock lasts as long as its object, so the
 * inner braces in the tests decide when it is free again. The default paths are only compared, not
 * locked, so a scheduler running on the same machine does not disturb these tests.
 */
#include "scheduler/single_instance.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.hpp"

namespace {

using tollary::single_instance_lock;
using test_support::temp_dir;

std::string const already_running = "A Tollary is already running.  Will not start\n"
                                    "another instance unless an -i option is given on the command\n"
                                    "line.\n\n";
std::string const launcher_hint = "By starting the Tollary from the launcher\n"
                                  "icon from the Start Menu, you will get a GUI that can assist\n"
                                  "you in resolving this conflict.\n\n";

TEST(single_instance, defaults_are_run_lock_then_tmp) {
    EXPECT_EQ(single_instance_lock::default_lock_files(),
              (std::vector<std::filesystem::path>{"/run/lock/QTOL_SINGLETON.lock", "/tmp/QTOL_SINGLETON.lock"}));
}

TEST(single_instance, second_holder_is_refused_with_the_messages) {
    temp_dir dir;
    single_instance_lock first({dir / "QTOL_SINGLETON.lock"});
    test_support::memory_logger log1(95);
    ASSERT_TRUE(tollary::ensure_single_instance(first, false, *log1.logger));
    EXPECT_TRUE(log1.texts().empty());

    // Both objects live in one process, so a refusal needs a lock tied to the open file, as flock
    // gives. A classic fcntl record lock belongs to the process and would be granted twice.
    single_instance_lock second({dir / "QTOL_SINGLETON.lock"});
    test_support::memory_logger log(95);
    EXPECT_FALSE(tollary::ensure_single_instance(second, false, *log.logger));
    auto messages = log.target->messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].level, 10);
    EXPECT_EQ(messages[0].text, already_running);
    EXPECT_EQ(messages[1].level, 10);
    EXPECT_EQ(messages[1].text, "The lock file " + (dir / "QTOL_SINGLETON.lock").string() + " is held by process " +
                                    std::to_string(::getpid()) + ".\n\n");
    EXPECT_EQ(messages[2].level, 40);
    EXPECT_EQ(messages[2].text, launcher_hint);
    EXPECT_EQ(messages[3].level, 95);
    // rfind from position 0 is a prefix test: it yields 0 on a match at the start, else npos. The
    // error text after the prefix is left open.
    EXPECT_EQ(messages[3].text.rfind("Semaphore handler = " + (dir / "QTOL_SINGLETON.lock").string() + "\nError ", 0), 0u)
        << messages[3].text;
    EXPECT_EQ(second.error(), EWOULDBLOCK);
}

TEST(single_instance, force_multiple_runs_beside_the_first) {
    temp_dir dir;
    single_instance_lock first({dir / "QTOL_SINGLETON.lock"});
    ASSERT_TRUE(first.acquire());
    single_instance_lock second({dir / "QTOL_SINGLETON.lock"});
    test_support::memory_logger log(95);
    EXPECT_TRUE(tollary::ensure_single_instance(second, true, *log.logger));
    // Forcing permits the start without taking the lock, so the first holder keeps it.
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(log.texts().empty());
}

TEST(single_instance, another_process_is_refused_until_the_holder_ends) {
    temp_dir dir;
    auto const file = dir / "QTOL_SINGLETON.lock";
    // Forks a child that tries the lock and answers through its exit code. _exit skips the exit
    // handlers copied from the test runner.
    auto child_can_lock = [&] {
        pid_t pid = ::fork();
        if (pid == 0) {
            single_instance_lock lock({file});
            ::_exit(lock.acquire() ? 0 : 1);
        }
        // Waiting also ensures the child's inherited copy of the holder's descriptor is closed
        // before the holder's scope ends.
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    {
        single_instance_lock holder({file});
        ASSERT_TRUE(holder.acquire());
        EXPECT_FALSE(child_can_lock());
    }
    EXPECT_TRUE(child_can_lock());
}

TEST(single_instance, falls_back_when_the_first_place_cannot_be_opened) {
    temp_dir dir;
    // Opening a file does not create its missing directory, so the first candidate fails.
    single_instance_lock lock({dir / "no-such-dir" / "QTOL_SINGLETON.lock", dir / "QTOL_SINGLETON.lock"});
    ASSERT_TRUE(lock.acquire());
    EXPECT_EQ(lock.file(), dir / "QTOL_SINGLETON.lock");
}

TEST(single_instance, symlink_is_not_followed) {
    temp_dir dir;
    auto const target = dir / "elsewhere";
    test_support::write_file(target, "keep");
    std::filesystem::create_symlink(target, dir / "QTOL_SINGLETON.lock");
    single_instance_lock lock({dir / "QTOL_SINGLETON.lock"});
    EXPECT_FALSE(lock.acquire());
    // ELOOP is what open reports for a final symlink under O_NOFOLLOW.
    EXPECT_EQ(lock.error(), ELOOP);
    EXPECT_EQ(test_support::read_file(target), "keep");
}

TEST(single_instance, existing_file_is_kept_and_new_one_is_not_world_writable) {
    temp_dir dir;
    auto const existing = dir / "existing.lock";
    test_support::write_file(existing, "left by someone\n");
    {
        single_instance_lock lock({existing});
        ASSERT_TRUE(lock.acquire());
    }
    EXPECT_EQ(test_support::read_file(existing), "left by someone\n");

    // With no mask, the mode bits checked below are the ones the lock code asked for. A usual mask
    // of 022 would turn 0666 into 0644 and hide a careless mode.
    mode_t old = ::umask(0);
    {
        single_instance_lock lock({dir / "fresh.lock"});
        ASSERT_TRUE(lock.acquire());
        int flags = ::fcntl(lock.descriptor(), F_GETFD);
        // Without close-on-exec, a program started by the scheduler could inherit the descriptor
        // and keep the lock held.
        EXPECT_TRUE(flags & FD_CLOEXEC);
    }
    ::umask(old);
    struct stat st{};
    ASSERT_EQ(::stat((dir / "fresh.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
}

} // namespace
