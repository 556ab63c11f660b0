/*
 * Checks the log targets that write daily files and the console, then the hijack that turns lines
 * on the standard streams into log messages. The file tests read back what a fresh temporary
 * directory holds, with time zone and clock fixed where dates matter. The stream tests put capture
 * buffers under the standard streams first, hijack after, and restore before the captures go away.
 * TZ, the umask and the stream buffers are process-wide, so tests put back what they change and
 * can't run beside one another in one process.
 */
#include "kerrow/log/standard_targets.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "kerrow/testing/captured_stream.hpp"
#include "kerrow/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

using kerrow::testing::temp_dir;

// Byte iterators take the file as it is, whitespace included. A file that can't be opened also
// reads as empty text, so an empty result alone doesn't show that the file exists.
std::string read_file(fs::path const& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> files_in(fs::path const& dir) {
    std::vector<std::string> names;
    for (auto const& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

kerrow::log_message message(kerrow::time stamp, std::string text) {
    kerrow::log_message m;
    m.timestamp = stamp;
    m.text = std::move(text);
    return m;
}

// Runs the test in a fixed zone one hour east of UTC, so local midnight is 23:00Z.
class in_zone : public testing::Test {
protected:
    // The old TZ is copied into a string at once, because setenv may invalidate the pointer that
    // getenv returned. POSIX counts zones westward, so CET-1 is UTC+1, and with no summer part it
    // stays so all year. tzset makes the C library take up the new zone.
    in_zone() {
        if (char const* tz = std::getenv("TZ")) saved_ = tz;
        ::setenv("TZ", "CET-1", 1);
        ::tzset();
    }
    ~in_zone() override {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // Empty when TZ was not set; the destructor then removes the variable again.
    std::optional<std::string> saved_;
};

// 2024-03-09T22:59:59Z is 23:59:59 in the zone; one second later is the next day.
kerrow::time const before_midnight = kerrow::time::from_seconds(1710025199);
kerrow::time const after_midnight = kerrow::time::from_seconds(1710025200);

TEST(daily_log_file_name, date_between_prefix_and_suffix) {
    std::tm date{};
    date.tm_year = 2024 - 1900;
    date.tm_mon = 2;
    date.tm_mday = 9;
    EXPECT_EQ(kerrow::daily_log_file_name("qtol-", date), "qtol-20240309.log");
    EXPECT_EQ(kerrow::daily_log_file_name("x-", date, "-b"), "x-20240309-b.log");
}

// The clock stands at 23:59:59 throughout, so the second file can come from nothing but the stamp
// of its message. The late arrival, stamped on the ninth, goes to the ninth's file though the
// tenth's has begun, so the target must be able to return to an earlier day and append there.
TEST_F(in_zone, files_roll_at_local_midnight_by_message_time) {
    temp_dir dir;
    auto clock = std::make_shared<kerrow::manual_clock>(before_midnight);
    kerrow::daily_file_log_target target("Tollary", dir.path(), "qtol-", "", false, clock);
    EXPECT_EQ(target.current_file(), dir / "qtol-20240309.log");
    target.write_message(message(before_midnight, "last of the day\n"));
    target.write_message(message(after_midnight, "first of the next\n"));
    target.write_message(message(before_midnight, "late arrival\n"));
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"qtol-20240309.log", "qtol-20240310.log"}));
    std::string day1 = read_file(dir / "qtol-20240309.log");
    std::string day2 = read_file(dir / "qtol-20240310.log");
    EXPECT_NE(day1.find("2024-03-09 23:59:59.000  50 last of the day\n"), std::string::npos) << day1;
    EXPECT_NE(day1.find("late arrival\n"), std::string::npos) << day1;
    EXPECT_EQ(day1.find("first of the next"), std::string::npos);
    EXPECT_NE(day2.find("2024-03-10 00:00:00.000  50 first of the next\n"), std::string::npos) << day2;
}

// With the UTC flag on, after_midnight is 23:00:00Z on the ninth, so the message stays in the
// ninth's file at the very second when local dates roll.
TEST_F(in_zone, utc_dates_roll_at_utc_midnight) {
    temp_dir dir;
    auto clock = std::make_shared<kerrow::manual_clock>(before_midnight);
    kerrow::daily_file_log_target target("Tollary", dir.path(), "qtol-", "", true, clock);
    target.write_message(message(after_midnight, "still the ninth in UTC\n"));
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"qtol-20240309.log"}));
}

TEST_F(in_zone, a_restart_starts_a_new_section) {
    temp_dir dir;
    auto clock = std::make_shared<kerrow::manual_clock>(before_midnight);
    kerrow::daily_file_log_target target("Tollary", dir.path(), "qtol-", "", false, clock);
    target.write_message(message(before_midnight, "old run\n"));
    kerrow::log_message m = message(before_midnight, "new run\n");
    m.restart = true;
    target.write_message(m);
    std::string const text = read_file(dir / "qtol-20240309.log");
    // The section's first line break may be the one that ends the old line, and old_line still
    // lies before it. A missing old line gives npos, the largest size_t, and fails the comparison
    // with section.
    std::size_t const old_line = text.find("old run\n");
    std::size_t const section = text.find("\n\n===== Tollary log restarted 2024-03-09 23:59:59 =====\n");
    std::size_t const new_line = text.find("new run\n");
    ASSERT_NE(section, std::string::npos) << text;
    EXPECT_LT(old_line, section);
    EXPECT_LT(section, new_line);
}

// The clock reads 00:00:00 on the tenth. A stamp of zero taken literally would fall on 1 January
// 1970 and make a second file, which the list of names at the end rules out. That list also shows
// that the file exists.
TEST_F(in_zone, stamp_zero_uses_the_timer_and_flush_markers_write_nothing) {
    temp_dir dir;
    auto clock = std::make_shared<kerrow::manual_clock>(after_midnight);
    kerrow::daily_file_log_target target("Tollary", dir.path(), "qtol-", "", false, clock);
    kerrow::log_message marker;
    marker.flush = true;
    target.write_message(marker);
    EXPECT_EQ(read_file(dir / "qtol-20240310.log"), "");
    target.write_message(message(kerrow::time::zero, "unstamped\n"));
    EXPECT_NE(read_file(dir / "qtol-20240310.log").find("unstamped\n"), std::string::npos);
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"qtol-20240310.log"}));
}

// A batch of messages (a day's end among them, a restart, a flush marker, a
// stamp of zero) writes the files, and the console, exactly what its
// messages write one by one.
TEST_F(in_zone, a_batch_writes_what_its_messages_write_one_at_a_time) {
    // The dates go ninth, tenth, ninth, then the clock's tenth for the zero stamp and the tenth
    // again, so a batch has to change files midway and can't go by the date of its first message.
    std::vector<kerrow::log_message> batch = {message(before_midnight, "last of the day\n"),
                                              message(after_midnight, "first of the next\n"),
                                              message(before_midnight, "late arrival\n"),
                                              message(kerrow::time::zero, "unstamped\n"), message(after_midnight, "")};
    batch[2].restart = true;
    batch[4].flush = true;
    temp_dir one_by_one, at_once;
    // Both members of a pair read this one manual clock, so the unstamped message gets the same
    // time in each; with a running clock the texts could differ by chance.
    auto clock = std::make_shared<kerrow::manual_clock>(after_midnight);
    kerrow::daily_file_log_target single("Tollary", one_by_one.path(), "qtol-", "", false, clock);
    kerrow::daily_file_log_target batched("Tollary", at_once.path(), "qtol-", "", false, clock);
    std::ostringstream single_console, batched_console;
    kerrow::console_log_target single_out(clock, &single_console), batched_out(clock, &batched_console);
    for (auto const& m : batch) {
        single.write_message(m);
        single_out.write_message(m);
    }
    batched.write_messages(batch);
    batched_out.write_messages(batch);
    ASSERT_EQ(files_in(at_once.path()), (std::vector<std::string>{"qtol-20240309.log", "qtol-20240310.log"}));
    EXPECT_EQ(files_in(one_by_one.path()), files_in(at_once.path()));
    for (auto const& name : files_in(at_once.path())) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_file(at_once / name), read_file(one_by_one / name));
    }
    EXPECT_NE(read_file(at_once / "qtol-20240309.log").find("log restarted"), std::string::npos);
    EXPECT_EQ(batched_console.str(), single_console.str());
    EXPECT_NE(batched_console.str().find("unstamped\n"), std::string::npos);
}

// A umask of 0 masks nothing, so the modes on disk are those the target asks for: 0664 for the
// file and 0775 for the directory, neither with the write bit for others. The directory looked at
// is a, the parent made on the way to a/b.
TEST(daily_file_log_target, missing_directories_are_made_and_nothing_is_world_writable) {
    temp_dir dir;
    mode_t old = ::umask(0);
    fs::path file;
    {
        kerrow::daily_file_log_target target("Tollary", dir / "a/b", "qtol-");
        file = target.current_file();
    }
    ::umask(old);
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0775u);
}

// Neither failure rests on file permissions, which root would pass: one is a directory wanted
// below a regular file, the other a log file whose name a directory has taken, which open refuses
// with EISDIR.
TEST(daily_file_log_target, unwritable_places_throw_with_file_and_reason) {
    temp_dir dir;
    std::ofstream(dir / "plain") << "x";
    try {
        kerrow::daily_file_log_target target("Tollary", dir / "plain" / "logs", "qtol-");
        FAIL() << "no error";
    } catch (kerrow::log_file_error const& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Tollary can't create its log directory " + (dir / "plain").string(), 0),
                  0u)
            << e.what();
    }
    auto today = kerrow::daily_log_file_name("qtol-", kerrow::localtime(kerrow::get_system_timer()->now()));
    fs::create_directory(dir / today);
    try {
        kerrow::daily_file_log_target target("Tollary", dir.path(), "qtol-");
        FAIL() << "no error";
    } catch (kerrow::log_file_error const& e) {
        EXPECT_EQ(std::string(e.what()), "Tollary can't write its log file " + (dir / today).string() + ": " +
                                             std::strerror(EISDIR));
    }
}

TEST(construct_standard_log_targets, files_and_console_when_asked) {
    for (bool console_output : {true, false}) {
        SCOPED_TRACE(console_output);
        temp_dir dir;
        auto logger = std::make_shared<kerrow::line_logger>("", 50);
        auto console = std::make_shared<kerrow::memory_log_target>();
        logger->construct_standard_log_targets("Tollary", dir.path().string(), console, false, "qtol-", console_output,
                                               "");
        logger->stream(50) << "hello\n";
        EXPECT_EQ(console->contains("hello"), console_output);
        auto names = files_in(dir.path());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_NE(read_file(dir / names[0]).find("hello\n"), std::string::npos);
    }
}

// The log directory given is a regular file, so construction throws. The last check compares
// pointers: the logger must still hold the same object, not a new or half-built one.
TEST(construct_standard_log_targets, failure_leaves_the_target_as_it_was) {
    temp_dir dir;
    std::ofstream(dir / "plain") << "x";
    auto logger = std::make_shared<kerrow::line_logger>("", 50);
    auto before = std::make_shared<kerrow::memory_log_target>();
    logger->set_log_target(before);
    EXPECT_THROW(logger->construct_standard_log_targets("Tollary", (dir / "plain").string(), nullptr, false, "qtol-",
                                                        false, ""),
                 kerrow::log_file_error);
    EXPECT_EQ(logger->shared_log_target(), before);
}

// The standard streams are process-wide: each test starts from buffers of its
// own and leaves the real ones in place.
class hijacked_streams : public testing::Test {
protected:
    hijacked_streams()
        : logger(std::make_shared<kerrow::line_logger>("", 50)), target(std::make_shared<kerrow::memory_log_target>()) {
        logger->set_log_target(target);
        logger->hijack_standard_streams();
    }
    // A destructor's body runs before the members are destroyed, so the streams go back to the
    // capture buffers while those still exist, and then the captures give back the real ones.
    ~hijacked_streams() override { kerrow::line_logger::restore_standard_streams(); }
    std::vector<std::pair<int, std::string>> lines() const {
        std::vector<std::pair<int, std::string>> out;
        for (auto const& m : target->messages()) out.emplace_back(m.level, m.text);
        return out;
    }

    // The buffers the hijack finds in place; declared first, so that they
    // are in place before it and given back after it.
    kerrow::testing::scoped_capture raw_out{std::cout}, raw_log{std::clog}, raw_err{std::cerr};
    std::shared_ptr<kerrow::line_logger> logger;
    std::shared_ptr<kerrow::memory_log_target> target;
};

using level_line = std::pair<int, std::string>;

// std::cerr flushes after each insertion and std::endl flushes too, yet the three pieces for cerr
// make one message and endl adds none: a flush must not end a line. Lines from cerr get level 20,
// those from cout and clog 50, and the text keeps its line break.
TEST_F(hijacked_streams, complete_lines_become_messages) {
    std::cout << "value " << 42 << std::endl;
    std::cerr << "Service end - [" << "normal" << "]\n";
    std::clog << "one\ntwo\npart";
    std::clog << "ial\n";
    EXPECT_EQ(lines(), (std::vector<level_line>{
                           {50, "value 42\n"}, {20, "Service end - [normal]\n"}, {50, "one\n"}, {50, "two\n"},
                           {50, "partial\n"}}));
    EXPECT_EQ(raw_out.text() + raw_log.text() + raw_err.text(), "");
}

// Lines written at once (a listing's piece) reach the target in one call,
// still one message a line, as they would line by line; a line's end
// written later sends it alone.
TEST_F(hijacked_streams, lines_written_at_once_go_as_one_batch_of_messages) {
    struct batches : kerrow::log_message_stream_base {
        void write_message(kerrow::log_message const& m) override { calls.push_back({m}); }
        void write_messages(std::vector<kerrow::log_message> const& messages) override { calls.push_back(messages); }
        std::vector<std::vector<kerrow::log_message>> calls;
    };
    auto target = std::make_shared<batches>();
    logger->set_log_target(target);
    // The fixture's member takes over the sublogger, because the streams don't keep a logger
    // alive: once it was gone, lines would pass to the old buffers. The second hijack replaces the
    // first logger.
    logger = logger->create_line_sublogger("console");
    logger->hijack_standard_streams();
    std::cout << "first\nsecond\nthird\npart";
    std::cout << "ial\n";
    ASSERT_EQ(target->calls.size(), 2u);
    std::vector<std::string> texts;
    for (auto const& m : target->calls[0]) {
        texts.push_back(m.text);
        EXPECT_EQ(m.level, 50);
        EXPECT_EQ(m.labels, "console");
        EXPECT_FALSE(m.flush);
        EXPECT_EQ(m.timestamp, target->calls[0][0].timestamp);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"first\n", "second\n", "third\n"}));
    ASSERT_EQ(target->calls[1].size(), 1u);
    EXPECT_EQ(target->calls[1][0].text, "partial\n");
    EXPECT_EQ(raw_out.text(), "");
}

// A slow flatten's report writes a result of megabytes a byte at a time:
// each byte must not search again what came before it, or the report's one
// line takes hours.
TEST_F(hijacked_streams, a_long_line_written_a_byte_at_a_time_is_one_message) {
    // 4 << 20 is 4194304 bytes. Searching the held text again at each byte would look at about
    // half the square of that, some 8.8 million million bytes, instead of 4 million.
    std::string line(4 << 20, ' ');
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
    for (char c : line) std::clog.put(c);
    std::clog << "\nnext\n";
    EXPECT_EQ(lines(), (std::vector<level_line>{{50, line + "\n"}, {50, "next\n"}}));
}

// A lower number is more urgent: with 20 accepted, cout's 50 is dropped, while cerr's 20, equal to
// the limit, passes.
TEST_F(hijacked_streams, levels_follow_the_logger) {
    logger->set_accepted_level(20);
    std::cout << "dropped\n";
    std::cerr << "kept\n";
    EXPECT_EQ(lines(), (std::vector<level_line>{{20, "kept\n"}}));
}

// The unfinished line is handed over as the thread ends, so the check comes after join. No line
// break is added to it.
TEST_F(hijacked_streams, a_thread_that_ends_mid_line_still_delivers_it) {
    std::thread([] { std::cout << "no line end"; }).join();
    EXPECT_EQ(lines(), (std::vector<level_line>{{50, "no line end"}}));
}

// The target writes to a hijacked stream while it handles a message from one. Were that text
// logged as well, write_message would call itself without end, so it must bypass the logger.
TEST_F(hijacked_streams, a_target_writing_to_cerr_reaches_the_old_buffer) {
    struct noisy : kerrow::log_message_stream_base {
        void write_message(kerrow::log_message const& m) override { std::cerr << "target saw " << m.text; }
    };
    logger->set_log_target(std::make_shared<noisy>());
    std::cout << "x\n";
    EXPECT_EQ(raw_err.text(), "target saw x\n");
}

// The streams must not own the logger, or dropping it here would change nothing. The fixture's
// destructor restores once more, so restoring twice has to work.
TEST_F(hijacked_streams, after_the_logger_and_after_restoring_lines_go_to_the_old_buffers) {
    logger.reset();
    std::cout << "orphan\n";
    EXPECT_EQ(raw_out.text(), "orphan\n");
    kerrow::line_logger::restore_standard_streams();
    std::cerr << "restored\n";
    EXPECT_EQ(raw_err.text(), "restored\n");
    EXPECT_TRUE(target->messages().empty());
}

// The program's order: buffers first, other threads next, the logger last.
// A thread writing meanwhile loses no line and meets no buffer exchange.
TEST(standard_stream_buffers, installed_early_they_pass_lines_on_until_the_logger_is_named) {
    kerrow::testing::scoped_capture raw_err{std::cerr};
    kerrow::line_logger::install_standard_stream_buffers();
    std::cerr << "before " << 1 << "\n";
    EXPECT_EQ(raw_err.text(), "before 1\n");

    auto logger = std::make_shared<kerrow::line_logger>("", 50);
    auto target = std::make_shared<kerrow::memory_log_target>();
    logger->set_log_target(target);
    constexpr int count = 200;
    std::thread writer([] {
        for (int i = 0; i < count; ++i) std::cerr << "line " << i << "\n";
    });
    logger->hijack_standard_streams();
    writer.join();
    std::cerr << "after\n";
    kerrow::line_logger::restore_standard_streams();

    std::string const raw = raw_err.text();
    std::string logged;
    for (auto const& m : target->messages()) logged += m.text;
    // Written after the hijack and after the writer had ended, so it must come last; 6 is the
    // length of the word and its line break.
    EXPECT_EQ(logged.substr(logged.size() - 6), "after\n");
    for (int i = 0; i < count; ++i) {
        std::string const line = "line " + std::to_string(i) + "\n";
        EXPECT_NE(raw.find(line) == std::string::npos, logged.find(line) == std::string::npos) << line;
    }
}

} // namespace
