// The logsweeper actor: which files of the two families go, the days to
// keep, and the errors that end a sweep.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "kerrow/log/logger.hpp"
#include "kerrow/time/time.hpp"
#include "remove_logs.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Sets XDG_DATA_HOME for the life of the object.
class scoped_data_home {
public:
    explicit scoped_data_home(fs::path const& dir) {
        if (char const* old = std::getenv("XDG_DATA_HOME")) old_ = old;
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    }
    ~scoped_data_home() {
        if (old_)
            ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

private:
    std::optional<std::string> old_;
};

std::set<std::string> names_in(fs::path const& dir) {
    std::set<std::string> names;
    for (auto const& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

void touch(fs::path const& file) { std::ofstream(file) << "x"; }

struct logsweeper_actor : ::testing::Test {
    std::optional<plugin_test_host> host;
    fs::path data;

    ~logsweeper_actor() override { plugin::sweep_pieces = {}; }

    // With `made_here`, the actor is the one of logsweeper_core, made by
    // the test (whose sizes of the pieces the test sets), not the module's.
    void start(std::string const& extra = "", bool made_here = false) {
        std::string const handler = made_here ? "<handler name=\"logsweeper\" type=\"logsweeper\"/>" : "";
        host.emplace("<entry><scheduler><log_level>100</log_level>" + handler + "</scheduler>" + extra +
                         "<show/></entry>",
                     made_here ? std::vector<std::string>{} : std::vector<std::string>{"logsweeper"});
        host->start();
        if (made_here)
            host->engine().add_actor_factory("logsweeper", [](sequencer engine, trevo::node settings) {
                return actor(new plugin::remove_logs(engine, settings), settings);
            });
        host->run_until_idle();
        data = host->data_directory();
        fs::create_directories(data);
        // The engine's own log of today may be there; the tests use their own names.
        for (auto const& e : fs::directory_iterator(data)) fs::remove_all(e.path());
    }

    // The local date `days` before the date of the item the next sweep runs.
    sys_days today() const {
        std::tm const tm = kerrow::localtime(host->origin() + kerrow::timedelta::seconds(
                                                                  static_cast<std::int64_t>(host->now()) + 1));
        return sys_days(year_month_day{std::chrono::year(tm.tm_year + 1900),
                                       std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                       std::chrono::day(static_cast<unsigned>(tm.tm_mday))});
    }
    std::string compact(int days_before) const {
        year_month_day const d{today() - std::chrono::days(days_before)};
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d%02u%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                      static_cast<unsigned>(d.day()));
        return buf;
    }
    std::string dashed(int days_before) const {
        std::string const c = compact(days_before);
        return c.substr(0, 4) + "-" + c.substr(4, 2) + "-" + c.substr(6, 2);
    }

    // Runs one logsweeper element 1 s ahead; returns its path.
    std::string sweep(std::string const& content) {
        trevo::node e = host->insert("/show", "<logsweeper>" + content + "</logsweeper>");
        std::string path = host->with_document([&](trevo::node) {
            item(host->engine(), e, host->at(host->now() + 1)).schedule();
            return trevo::treeutil::path(e);
        });
        EXPECT_TRUE(host->run_until_idle());
        return path;
    }
};

TEST_F(logsweeper_actor, engine_logs_by_name_and_age) {
    start();
    std::vector<std::string> const stay = {
        "qtol-" + compact(0) + ".log",   "qtol-" + compact(1) + ".log", "qtol-" + compact(7) + ".log",
        "qtol-2020xx01.log",             "qtol-20200101.txt",           "other-20200101.log",
        "qtol-2020.log",                 "qtol-20201301.log",           "qtol-20230229.log",
        "qtol-" + dashed(30) + ".log", // the old name form is not a log of this family
    };
    std::vector<std::string> const go = {"qtol-" + compact(8) + ".log", "qtol-20200101.log", "qtol-20200101_2.log",
                                         "qtol-20200229.log"};
    for (auto const& n : stay) touch(data / n);
    for (auto const& n : go) touch(data / n);
    // A link named like an old log goes; what it points at stays.
    touch(data / "target.txt");
    fs::create_symlink(data / "target.txt", data / "qtol-20191231.log");

    std::string const element = sweep("");
    std::set<std::string> expected(stay.begin(), stay.end());
    expected.insert("target.txt");
    EXPECT_EQ(names_in(data), expected);
    EXPECT_TRUE(host->log_contains("Invalid syntax for time spec, defaulting to 7 days.")) << host->log();
    EXPECT_TRUE(host->log_contains("Deleting old log-file: qtol-20200101.log"));
    // The missing type is created with its default.
    EXPECT_EQ(host->text(element + "/type"), "qor_log");
}

TEST_F(logsweeper_actor, days_to_keep) {
    struct keep_case {
        std::string older_than;
        int kept_days;      // files this many days old stay, one day older go
        bool default_message;
        bool yesterday_message;
    };
    std::vector<keep_case> const cases = {
        {"<older_than>3</older_than>", 3, false, false},
        {"<older_than>+5</older_than>", 5, false, false},
        {"<older_than>-3</older_than>", 1, false, true},
        {"<older_than>0</older_than>", 1, false, true},
        {"<older_than>5 days</older_than>", 7, true, false},
        {"<older_than> 5</older_than>", 7, true, false},
        {"<older_than></older_than>", 7, true, false},
        {"<older_than>99999999999</older_than>", 7, true, false},
    };
    start();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.older_than);
        host->clear_log();
        for (auto const& e : fs::directory_iterator(data)) fs::remove_all(e.path());
        for (int d = 0; d <= 9; ++d) touch(data / ("qtol-" + compact(d) + ".log"));
        sweep(c.older_than);
        std::set<std::string> expected;
        for (int d = 0; d <= c.kept_days; ++d) expected.insert("qtol-" + compact(d) + ".log");
        EXPECT_EQ(names_in(data), expected);
        EXPECT_EQ(host->log_contains("Invalid syntax for time spec, defaulting to 7 days."), c.default_message);
        EXPECT_EQ(host->log_contains("Will not remove yesterday's log files"), c.yesterday_message);
    }
}

TEST_F(logsweeper_actor, unknown_type_sweeps_nothing) {
    start();
    touch(data / "qtol-20200101.log");
    sweep("<older_than>7</older_than><type>Qor_log</type>");
    EXPECT_TRUE(fs::exists(data / "qtol-20200101.log"));
    EXPECT_TRUE(host->log_contains(
        "Unknow type. The type can be either \"qor_log\" or \"as_run_log\""));
}

TEST_F(logsweeper_actor, as_run_family) {
    fs::path const home = fs::temp_directory_path() / ("logsweeper_home_" + std::to_string(::getpid()));
    fs::create_directories(home);
    scoped_data_home data_home(home);
    fs::path const folder = home / "Morvane" / "Tollary";
    fs::path const absolute = home / "elsewhere";
    fs::create_directories(folder);
    fs::create_directories(absolute);

    struct as_run_case {
        std::string config;
        fs::path folder;
        std::vector<std::string> stay, go;
    };
    std::vector<as_run_case> const cases = {
        {R"(<as_run_log_file daily_log_file="yes">asrun.txt</as_run_log_file>)",
         folder,
         {"asrun.txt-2020-01-31.bak", "asrun.txt", "asrun.txt-2020-02-30", "asrun.txt-" + std::string("2020-1-31")},
         {"asrun.txt-2020-01-31"}},
        {R"(<as_run_log_file daily_log_file="yes">a.log</as_run_log_file>)", folder,
         {"aXlog-2020-01-31", "a.log-" + std::string("2020-01-31x")}, {"a.log-2020-01-31"}},
        {R"(<as_run_log_file daily_log_file="Yes">asrun.txt</as_run_log_file>)", folder, {"asrun.txt-2020-01-31"},
         {}},
        {R"(<as_run_log_file>asrun.txt</as_run_log_file>)", folder, {"asrun.txt-2020-01-31"}, {}},
        {R"(<as_run_log_file daily_log_file="yes"></as_run_log_file>)", folder, {"asrun.txt-2020-01-31"}, {}},
        {"<as_run_log_file daily_log_file=\"yes\">" + (absolute / "run.json").string() + "</as_run_log_file>",
         absolute,
         {"run.json"},
         {"run.json-2020-01-31"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.config);
        host.reset();
        start("<config>" + c.config + "</config>");
        for (auto const& e : fs::directory_iterator(c.folder)) fs::remove_all(e.path());
        for (auto const& n : c.stay) touch(c.folder / n);
        for (auto const& n : c.go) touch(c.folder / n);
        // A fresh file of the family stays.
        std::string const base = c.go.empty() ? "" : c.go.front().substr(0, c.go.front().size() - 11);
        if (!base.empty()) touch(c.folder / (base + "-" + dashed(0)));
        sweep("<type>as_run_log</type>");
        std::set<std::string> expected(c.stay.begin(), c.stay.end());
        if (!base.empty()) expected.insert(base + "-" + dashed(0));
        EXPECT_EQ(names_in(c.folder), expected);
    }
    host.reset();
    fs::remove_all(home);
}

TEST_F(logsweeper_actor, a_removal_that_fails_ends_the_sweep) {
    start();
    fs::create_directories(data / "qtol-20200101.log" / "inside");
    sweep("");
    EXPECT_TRUE(host->log_contains("unable to remove old logfiles, ")) << host->log();
    EXPECT_TRUE(fs::exists(data / "qtol-20200101.log" / "inside"));
}

TEST_F(logsweeper_actor, a_missing_data_directory_is_logged) {
    start();
    fs::remove_all(data);
    sweep("<older_than>7</older_than>");
    EXPECT_TRUE(host->log_contains("unable to remove old logfiles, ")) << host->log();
    fs::create_directories(data);
}

TEST_F(logsweeper_actor, ten_thousand_files) {
    start();
    for (int n = 0; n < 10000; ++n) touch(data / ("qtol-20200101_" + std::to_string(n) + ".log"));
    touch(data / ("qtol-" + compact(0) + ".log"));
    sweep("<older_than>7</older_than>");
    EXPECT_EQ(names_in(data), (std::set<std::string>{"qtol-" + compact(0) + ".log"}));
}

// Counts the files the sweep logs as it deletes them; at the first, posts
// a handler to the engine's event loop that notes how many had gone by the
// time the loop came back to it.
class deletion_target final : public kerrow::log_message_stream_base {
public:
    explicit deletion_target(boost::asio::io_context& loop) : loop_(loop) {}
    void write_message(kerrow::log_message const& m) override {
        if (m.text.rfind("Deleting old log-file: ", 0) != 0) return;
        std::lock_guard lock(mutex_);
        if (deleted_++ > 0) return;
        boost::asio::post(loop_, [this] {
            std::lock_guard lock(mutex_);
            deleted_when_the_loop_turned_ = deleted_;
        });
    }
    int deleted_when_the_loop_turned() const {
        std::lock_guard lock(mutex_);
        return deleted_when_the_loop_turned_;
    }

private:
    boost::asio::io_context& loop_;
    mutable std::mutex mutex_;
    int deleted_ = 0, deleted_when_the_loop_turned_ = -1;
};

// A sweep of many files lets the event loop have its turns while it goes:
// a handler posted at its first deletion runs long before its last. The
// files it leaves are the same.
TEST_F(logsweeper_actor, a_large_sweep_lets_the_loop_turn_and_removes_what_it_did) {
    start();
    int const old_files = 1000;
    for (int n = 0; n < old_files; ++n) touch(data / ("qtol-20200101_" + std::to_string(n) + ".log"));
    touch(data / ("qtol-" + compact(0) + ".log"));
    touch(data / ("qtol-" + compact(3) + ".log"));
    auto const target = std::make_shared<deletion_target>(host->engine().asio());
    kerrow::scoped_log_target_split const split(*host->logger(), target);
    sweep("<older_than>7</older_than>");
    EXPECT_EQ(names_in(data), (std::set<std::string>{"qtol-" + compact(0) + ".log", "qtol-" + compact(3) + ".log"}));
    EXPECT_GE(target->deleted_when_the_loop_turned(), 1);
    EXPECT_LT(target->deleted_when_the_loop_turned(), old_files / 2) << "the sweep held the loop to its end";
}

// A piece that fails (its `between` throwing after the first piece) ends
// its sweep, logged once, with the files it had not reached still there;
// the next sweep still runs, and removes them.
TEST_F(logsweeper_actor, a_failed_piece_ends_its_sweep_and_the_next_sweep_runs) {
    start("", true);
    for (int n = 0; n < 5; ++n) touch(data / ("qtol-20200101_" + std::to_string(n) + ".log"));
    touch(data / ("qtol-" + compact(0) + ".log"));
    std::set<std::string> const all = names_in(data);
    int pieces = 0;
    plugin::sweep_pieces.steps_per_look = 1;
    plugin::sweep_pieces.piece_time = std::chrono::microseconds(0);
    plugin::sweep_pieces.between = [&] {
        if (++pieces == 1) throw std::runtime_error("the piece failed");
    };
    sweep("<older_than>7</older_than>");
    EXPECT_EQ(pieces, 1);
    EXPECT_EQ(names_in(data), all) << "the first piece only listed";
    EXPECT_TRUE(host->log_contains("Exception in a piece of a sweep of old log files in pieces: the piece failed"))
        << host->log();

    sweep("<older_than>7</older_than>");
    EXPECT_EQ(names_in(data), (std::set<std::string>{"qtol-" + compact(0) + ".log"}));
    EXPECT_GT(pieces, 1);
    std::string const log = host->log();
    EXPECT_EQ(log.find("the piece failed"), log.rfind("the piece failed")) << "logged once";
}

// The handler disabled while a sweep goes on in pieces: the actor goes,
// the sweep ends, and its end, called once the actor is gone, touches
// nothing of it; the files it had not reached stay.
TEST_F(logsweeper_actor, the_actor_gone_between_the_pieces_of_a_sweep_ends_it) {
    start("", true);
    for (int n = 0; n < 5; ++n) touch(data / ("qtol-20200101_" + std::to_string(n) + ".log"));
    std::set<std::string> const all = names_in(data);
    int pieces = 0;
    plugin::sweep_pieces.steps_per_look = 1;
    plugin::sweep_pieces.piece_time = std::chrono::microseconds(0);
    plugin::sweep_pieces.between = [&] {
        if (++pieces != 1) return;
        host->with_document([&](trevo::node root) {
            trevo::treeutil::get_entry(root, "/scheduler/logsweeper")->set_attribute("mode", "disabled");
            return 0;
        });
    };
    sweep("<older_than>7</older_than>");
    EXPECT_EQ(pieces, 1);
    EXPECT_EQ(names_in(data), all);
}

} // namespace
} // namespace tollary::schedule::testing
