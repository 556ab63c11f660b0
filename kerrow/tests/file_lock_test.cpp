/*
 * Takes one lock file through two lock objects in a single process, to show refusal, the holder's
 * pid, release and taking over. Another test puts a symlink at the lock path. Both work in a
 * directory that carries the process id in its name and goes away with the test.
 */
#include "kerrow/os/file_lock.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

struct temp_dir {
    fs::path path = fs::temp_directory_path() / ("file_lock_" + std::to_string(::getpid()));
    temp_dir() { fs::create_directories(path); }
    ~temp_dir() { fs::remove_all(path); }
};

// A second open description of the file (as another process has) is
// refused while the first holds the lock, and the kernel names the holder.
TEST(exclusive_file_lock, one_holder_at_a_time_and_the_holder_is_named) {
    temp_dir dir;
    fs::path const file = dir.path / "doc.xml.lock";
    EXPECT_FALSE(kerrow::flock_holder(file));
    kerrow::exclusive_file_lock first(file), second(file);
    ASSERT_TRUE(first.try_lock());
    EXPECT_TRUE(first.try_lock()) << "held already";
    EXPECT_FALSE(second.try_lock());
    EXPECT_EQ(second.error(), EWOULDBLOCK);
    EXPECT_EQ(kerrow::flock_holder(file), ::getpid());
    first.unlock();
    EXPECT_FALSE(kerrow::flock_holder(file));
    EXPECT_FALSE(fs::exists(file)) << "no lock file stays once it is let go";
    // The file was just removed, so this lock has to create it again at the same path.
    EXPECT_TRUE(second.try_lock());
    EXPECT_EQ(kerrow::flock_holder(file), ::getpid());
    EXPECT_FALSE(kerrow::flock_holder(dir.path / "missing"));
}

TEST(exclusive_file_lock, a_planted_symlink_is_refused) {
    temp_dir dir;
    // The target does not exist: a lock that followed the link would create it.
    fs::create_symlink(dir.path / "elsewhere", dir.path / "doc.xml.lock");
    kerrow::exclusive_file_lock lock(dir.path / "doc.xml.lock");
    EXPECT_FALSE(lock.try_lock());
    EXPECT_EQ(lock.error(), ELOOP);
    EXPECT_FALSE(fs::exists(dir.path / "elsewhere"));
}

} // namespace
