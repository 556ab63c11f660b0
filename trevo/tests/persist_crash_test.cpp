// A process that persists is killed at random moments; whatever moment it
// dies at, the document must still read back whole, as one of the versions
// that were written.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "helpers/persist_versions.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/xml/persist.hpp"

namespace {

using namespace tollary::trevo;
namespace fs = std::filesystem;

// Lanes of their own (folder, document, child) run side by side to keep
// the wall time down; every lane kills its children one after the other.
constexpr int lanes = 4;
constexpr int kills_per_lane = 50;
constexpr std::uint64_t versions_per_child = 1000000;

// The child persisting version after version, with its standard output.
class persisting_child {
public:
    persisting_child(std::string const& file, std::uint64_t first_version) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::string const program = TREVO_PERSIST_CRASH_CHILD;
        std::string const first = std::to_string(first_version);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(file.c_str()),
                        const_cast<char*>(first.c_str()), nullptr};
        // posix_spawn: no copy of this (sanitized, large) process is made.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO); // clears close-on-exec
        int const rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("posix_spawn: " + std::string(std::strerror(rc)));
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~persisting_child() {
        if (pid_ > 0) kill_now();
        if (out_ >= 0) ::close(out_);
    }
    persisting_child(persisting_child const&) = delete;
    persisting_child& operator=(persisting_child const&) = delete;

    // The next line the child printed; empty when it died.
    std::string next_line() {
        std::string line;
        char c;
        while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    // True when SIGKILL is what ended it.
    bool kill_now() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

struct temp_folder {
    fs::path dir;
    temp_folder() {
        std::string pattern = (fs::temp_directory_path() / "trevo_persist_crash_XXXXXX").string();
        if (char* made = mkdtemp(pattern.data())) dir = made;
    }
    ~temp_folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

struct lane_result {
    std::string failure; // empty: every kill left a complete document
    int file_missing = 0, part_left = 0;
};

lane_result run_lane(int lane, unsigned seed) {
    lane_result result;
    temp_folder folder;
    std::string const f = (folder.dir / "doc.xml").string();
    auto log = std::make_shared<kerrow::memory_log_target>();
    auto logger = std::make_shared<kerrow::line_logger>("crash", 50);
    logger->set_log_target(log);
    std::mt19937 random(seed + static_cast<unsigned>(lane));
    scoped_document scope;
    document doc = scope.document();
    long long version_time = 0; // microseconds, from the lane's first child

    for (int k = 0; k < kills_per_lane; ++k) {
        std::string const at = "lane " + std::to_string(lane) + ", kill " + std::to_string(k) + ": ";
        std::uint64_t const first = static_cast<std::uint64_t>(lane * kills_per_lane + k) * versions_per_child;
        {
            persisting_child child(f, first);
            if (child.next_line() != "started") return result.failure = at + "the child did not start", result;
            if (version_time == 0) {
                // One whole version first, so that there is a file to fall
                // back to, and the time one version takes.
                std::string const line = child.next_line();
                if (line.rfind("version ", 0) != 0) return result.failure = at + "no first version", result;
                version_time = std::max(1LL, std::stoll(line.substr(8)));
            }
            // Anywhere within about two versions' writing, the first
            // version of this child included.
            std::uniform_int_distribution<long long> delay(0, 2 * version_time);
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            if (!child.kill_now()) return result.failure = at + "the child ended by itself", result;
        }
        bool const had_file = fs::exists(f);
        result.file_missing += !had_file;
        result.part_left += fs::exists(f + ".part");
        if (!had_file && !fs::exists(f + ".1")) return result.failure = at + "neither the file nor its older copy", result;

        log->clear();
        document_lock lock(doc);
        node back;
        try {
            back = read_and_backup(f, doc, logger);
        } catch (std::exception const& e) {
            return result.failure = at + e.what() + "\n" + log->text(), result;
        }
        // The file, or between the renames its older copy, read whole: no
        // attempt failed on the way.
        if (log->contains("Failed to read file")) return result.failure = at + log->text(), result;
        std::uint64_t v = 0;
        std::string const difference = persist_versions::difference_from_its_version(back, v);
        if (!difference.empty()) return result.failure = at + difference, result;
        if (v >= first + versions_per_child) return result.failure = at + "version " + std::to_string(v) + " was never written", result;
    }
    return result;
}

TEST(persist_crash, a_kill_at_any_moment_leaves_a_complete_file) {
    unsigned const seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<lane_result> results(lanes);
    {
        std::vector<std::thread> threads;
        for (int lane = 0; lane < lanes; ++lane)
            threads.emplace_back([&, lane] { results[static_cast<std::size_t>(lane)] = run_lane(lane, seed); });
        for (auto& t : threads) t.join();
    }
    int file_missing = 0, part_left = 0;
    for (auto const& r : results) {
        EXPECT_EQ(r.failure, "");
        file_missing += r.file_missing;
        part_left += r.part_left;
    }
    std::cout << lanes * kills_per_lane << " kills: the file was missing after " << file_missing
              << " (between the renames), a .part file was left after " << part_left << "\n";
}

} // namespace
