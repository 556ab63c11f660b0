/*
 * Checks how snapshots of a document get to disk: how requests are batched, spaced out and
 * retried, how a written file is verified, and what the background thread leaves behind. The loop
 * tests run in one thread on a clock they set themselves: a test queues snapshots with persist or
 * persist_now, then calls iterate, flush or end, and a recording writer shows what was written and
 * in which order. The wait before a batch grows with the length of the last write, so a test that
 * wants a request held back first has to simulate a slow write.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "sequencer/background_persister.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/node_data.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/snapshot.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule::testing {
namespace {

namespace fs = std::filesystem;

std::string read_file(fs::path const& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A document "entry" with a text entry `value`, a memory log and a folder
// for the files.
class persister_test : public ::testing::Test {
protected:
    persister_test() {
        root = doc()->create_element("entry");
        doc()->insert_before(root, trevo::node::null);
        set_value("first");
        log_target = std::make_shared<kerrow::memory_log_target>();
        logger = std::make_shared<kerrow::line_logger>("", 100);
        logger->set_log_target(log_target);
        dir = fs::temp_directory_path() / ("persister_test_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~persister_test() override { fs::remove_all(dir); }

    trevo::document& doc() { return scope_.document(); }
    void set_value(std::string const& text) {
        trevo::document_lock lock(doc());
        trevo::treeutil::set_simple_text(trevo::treeutil::acquire_entry(root, "value"), text);
    }
    // The lock is held while the snapshot is made. A later set_value does not change it, so a test
    // can queue "first", set "second" and still find "first" written.
    trevo::subtree_location snapshot() {
        trevo::document_lock lock(doc());
        return trevo::subtree_location{"/", root->create_snapshot()};
    }
    std::string file(std::string const& name) const { return (dir / name).string(); }

private:
    // Declared before root, so the document exists when the constructor creates nodes in it and is
    // destroyed after root has let go of its node.
    trevo::scoped_document scope_;

protected:
    trevo::node root;
    std::shared_ptr<kerrow::memory_log_target> log_target;
    std::shared_ptr<kerrow::line_logger> logger;
    fs::path dir;
};

// The text below "value" in a snapshot.
std::string value_of(trevo::subtree_location const& l) {
    return trevo::treeutil::snapshot::simple_flatten(trevo::treeutil::snapshot::get_entry(l.snapshot, "value"));
}

using clock = persist_loop::clock;

// A loop on a clock the test sets, with a writer that records and can
// take time or fail.
class loop_fixture : public persister_test {
protected:
    loop_fixture()
        : loop(logger, [this] { return now; },
               [this](trevo::subtree_location const& l, std::string const& f) {
                   // Recorded before the failure below, so a write that throws shows up in
                   // `written` too; the retry tests count on seeing both attempts.
                   written.push_back(f + "=" + value_of(l));
                   // Moving the clock inside the writer is what makes a write last: the loop sees
                   // a later time once the writer has returned.
                   now += write_takes;
                   if (during_write) during_write(f);
                   if (fail_next > 0) {
                       --fail_next;
                       throw std::runtime_error("disk went away");
                   }
               }) {}

    // A batch whose write takes `took`; forgotten afterwards.
    void batch_taking(clock::duration took) {
        loop.persist(snapshot(), "setup.xml");
        write_takes = took;
        loop.flush();
        write_takes = {};
        written.clear();
        log_target->clear();
    }

    clock::time_point start = clock::time_point(std::chrono::seconds(1000000));
    clock::time_point now = start;
    clock::duration write_takes{};
    int fail_next = 0;
    std::function<void(std::string const&)> during_write;
    std::vector<std::string> written;
    // Has to stay the last member: its callbacks use the clock, the counter and the vector above,
    // which are therefore built before it and destroyed after it.
    persist_loop loop;
};

using strings = std::vector<std::string>;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST_F(loop_fixture, batched_requests_for_one_file_coalesce_to_the_latest) {
    loop.persist(snapshot(), "a.xml");
    set_value("second");
    loop.persist(snapshot(), "a.xml");
    // Due at once, because no earlier write has set a delay. Both requests are for "a.xml", so a
    // single write with the later snapshot remains.
    loop.iterate();
    EXPECT_EQ(written, strings{"a.xml=second"});
    EXPECT_EQ(loop.pending_count(), 0u);
}

TEST_F(loop_fixture, pending_files_are_written_in_name_order) {
    loop.persist(snapshot(), "b.xml");
    loop.persist(snapshot(), "a.xml");
    loop.persist(snapshot(), "c.xml");
    loop.flush();
    EXPECT_EQ(written, (strings{"a.xml=first", "b.xml=first", "c.xml=first"}));
}

TEST_F(loop_fixture, immediate_requests_go_first_in_queue_order_and_leave_the_batch_pending) {
    batch_taking(seconds(1)); // the next batch is due ten seconds later

    loop.persist(snapshot(), "a.xml");
    // The immediate queue keeps z before a instead of sorting by name as the batch does. The
    // immediate write of a.xml does not cancel the batched request for the same file: one stays
    // pending, and the batch later writes its own, older snapshot.
    loop.persist_now(snapshot(), "z.xml");
    set_value("second");
    loop.persist_now(snapshot(), "a.xml");
    loop.iterate();
    EXPECT_EQ(written, (strings{"z.xml=first", "a.xml=second"}));
    EXPECT_EQ(loop.pending_count(), 1u);

    now = loop.next_due_time();
    loop.iterate();
    EXPECT_EQ(written, (strings{"z.xml=first", "a.xml=second", "a.xml=first"}));
}

// A row gives the length of a write, the delay it has to cause and the end of the log line. The
// rows pin three rules: ten times the length (2.5 ms gives 25 ms), a cap of one hour (500 s would
// give 5000 s but gives 3600 s), and a log line at 65 s but none at 60 s or below.
struct backoff_case {
    clock::duration takes;
    clock::duration delay;
    char const* logged; // the delay as the line says it; empty: no line
};

class backoff : public loop_fixture, public ::testing::WithParamInterface<backoff_case> {};

// Measured below the second: a 0.12 s write that crosses a second of the
// calendar waits 1.2 s, not ten.
TEST_P(backoff, the_next_batch_waits_ten_times_as_long_as_the_last_took_at_most_an_hour) {
    auto const& c = GetParam();
    now = start + milliseconds(950);
    loop.persist(snapshot(), "a.xml");
    write_takes = c.takes;
    loop.iterate();
    EXPECT_EQ(persist_loop::batch_delay(c.takes), c.delay);
    EXPECT_EQ(loop.last_write_time(), start + milliseconds(950) + c.takes);
    EXPECT_EQ(loop.next_due_time(), loop.last_write_time() + c.delay);
    // For a row without a line this is just the common beginning of the message, so the check
    // below then shows that no delay was logged at all.
    std::string const line = std::string("Will continue processing non-immediate persists in ") + c.logged;
    EXPECT_EQ(log_target->contains(line), *c.logged != '\0') << log_target->text();

    // Without a delay the due time is the end of the last write, and a millisecond before it would
    // be a clock set back, not a wait.
    if (c.delay == clock::duration::zero()) return;
    // Nothing more is written until the batch is due.
    written.clear();
    write_takes = {};
    loop.persist(snapshot(), "a.xml");
    now = loop.next_due_time() - milliseconds(1);
    loop.iterate();
    EXPECT_TRUE(written.empty());
    now += milliseconds(1);
    loop.iterate();
    EXPECT_EQ(written, strings{"a.xml=first"});
}

INSTANTIATE_TEST_SUITE_P(
    delays, backoff,
    ::testing::Values(backoff_case{clock::duration::zero(), clock::duration::zero(), ""},
                      backoff_case{milliseconds(120), milliseconds(1200), ""},
                      backoff_case{std::chrono::microseconds(2500), milliseconds(25), ""},
                      backoff_case{seconds(5), seconds(50), ""}, backoff_case{seconds(6), seconds(60), ""},
                      backoff_case{milliseconds(6500), seconds(65), "65 seconds.\n"},
                      backoff_case{seconds(500), std::chrono::hours(1), "3600 seconds.\n"}),
    [](auto const& info) {
        return "takes_" +
               std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(info.param.takes).count()) +
               "us";
    });

TEST_F(loop_fixture, a_clock_set_back_flushes_at_once) {
    batch_taking(seconds(2)); // the next batch is due 20 seconds on
    loop.persist(snapshot(), "a.xml");
    // The last write ended at start + 2 s, so the clock now stands 30 s before it. Compared
    // plainly with the 20 s delay, -30 would mean waiting another 50 s; the loop treats a negative
    // time as due instead.
    now -= seconds(30);
    loop.iterate();
    EXPECT_TRUE(log_target->contains("Bad time since last persist (negative): -30\n  Persisting immediately.\n"))
        << log_target->text();
    EXPECT_EQ(written, strings{"a.xml=first"});
}

TEST_F(loop_fixture, a_failed_write_is_logged_and_tried_again_with_the_next_batch) {
    batch_taking(seconds(1));
    fail_next = 1;
    loop.persist_now(snapshot(), "a.xml");
    loop.iterate(); // the immediate write fails; the next batch is not due yet
    EXPECT_TRUE(log_target->contains("Persist to a.xml aborted\n  disk went away\n")) << log_target->text();
    // The failed immediate request has moved to the batch: it is not lost, but not repeated before
    // the batch is due either.
    EXPECT_EQ(loop.pending_count(), 1u);
    now = loop.next_due_time();
    loop.iterate();
    EXPECT_EQ(written, (strings{"a.xml=first", "a.xml=first"}));
    EXPECT_EQ(loop.pending_count(), 0u);
}

TEST_F(loop_fixture, a_newer_request_replaces_the_one_that_failed) {
    fail_next = 1;
    loop.persist(snapshot(), "a.xml");
    during_write = [this](std::string const&) {
        during_write = nullptr;
        set_value("second");
        // Arrives while the older snapshot is being written, and that write then fails. Putting
        // the failed request back must not overwrite this one: one request stays pending, and the
        // retry writes "second".
        loop.persist(snapshot(), "a.xml"); // made while the batch is written
    };
    loop.iterate();
    EXPECT_EQ(loop.pending_count(), 1u);
    now = loop.next_due_time();
    loop.iterate();
    EXPECT_EQ(written, (strings{"a.xml=first", "a.xml=second"}));
}

TEST_F(loop_fixture, the_end_step_writes_what_is_queued_and_pending_regardless_of_the_due_time) {
    batch_taking(seconds(360)); // the next batch an hour away
    loop.persist(snapshot(), "b.xml");
    loop.persist_now(snapshot(), "a.xml");
    loop.end();
    EXPECT_EQ(written, (strings{"a.xml=first", "b.xml=first"}));
}

// -- the validator -------------------------------------------------------------

struct validator_case {
    char const* label;
    // A std::string, because a case may contain a zero byte. That case passes its length, 3 + 1 +
    // 4 = 8, since the literal alone would end at the zero and leave three bytes.
    std::string bytes;
    char const* error; // empty: accepted
};

class validator : public persister_test, public ::testing::WithParamInterface<validator_case> {};

TEST_P(validator, checks_the_written_file) {
    auto const& c = GetParam();
    std::istringstream in(c.bytes);
    if (std::string(c.error).empty()) {
        validate_persisted_file(in, logger);
        EXPECT_TRUE(log_target->contains("Persist completed (" + std::to_string(c.bytes.size()) + " bytes verified)\n"))
            << log_target->text();
    } else {
        try {
            validate_persisted_file(in, logger);
            FAIL() << "accepted";
        } catch (std::runtime_error const& e) {
            // Compared as a whole, so a row also fixes which check rejects the input: a character
            // cut off at the end gives "Incomplete file written.", not the UTF-8 message.
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    files, validator,
    ::testing::Values(validator_case{"plain", "<a>text</a>\n", ""},
                      validator_case{"multibyte", "<a>gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x8E\xAC</a>", ""},
                      validator_case{"empty", "", "Empty file written."},
                      validator_case{"stray_byte", "<a>\xFF</a>", "Bad UTF-8 in written file."},
                      validator_case{"overlong", "<a>\xC0\xAF</a>", "Bad UTF-8 in written file."},
                      validator_case{"surrogate", "<a>\xED\xA0\x80</a>", "Bad UTF-8 in written file."},
                      validator_case{"control_character", std::string("<a>\x01</a>"), "Bad UTF-8 in written file."},
                      validator_case{"above_the_last_character", "<a>\xF4\x90\x80\x80</a>",
                                     "Bad UTF-8 in written file."},
                      validator_case{"not_a_character", "<a>\xEF\xBF\xBE</a>", "Bad UTF-8 in written file."},
                      validator_case{"zero_byte", std::string("<a>\0</a>", 8), "Bad UTF-8 in written file."},
                      validator_case{"cut_in_a_character", "<a>\xE2\x82", "Incomplete file written."}),
    [](auto const& info) { return std::string(info.param.label); });

// A stream that fails after some bytes, as a disk that stops answering.
class failing_buffer : public std::streambuf {
public:
    int_type underflow() override {
        // The second call fails. The read functions of std::istream catch an exception from the
        // buffer and set badbit, so a validator that just looked for the end of input would take
        // the three bytes for the whole file.
        if (served_) throw std::runtime_error("read error");
        served_ = true;
        setg(text_, text_, text_ + 3);
        return traits_type::to_int_type(text_[0]);
    }

private:
    char text_[4] = "<a>";
    bool served_ = false;
};

TEST_F(persister_test, a_file_that_cannot_be_read_to_its_end_is_rejected) {
    failing_buffer buffer;
    std::istream in(&buffer);
    EXPECT_THROW(
        {
            try {
                validate_persisted_file(in, logger);
            } catch (std::runtime_error const& e) {
                EXPECT_STREQ(e.what(), "Couldn't verify whole file.");
                throw;
            }
        },
        std::runtime_error);
}

// -- with real files -----------------------------------------------------------

TEST_F(persister_test, destroying_the_persister_writes_what_was_asked_before) {
    std::string const f = file("doc.xml");
    {
        background_persister p(doc(), logger);
        p.persist("/", f);
        set_value("second"); // after the request: not in the file
    }
    std::string const text = read_file(f);
    EXPECT_NE(text.find("<entry name=\"value\">first</entry>"), std::string::npos) << text;
    EXPECT_TRUE(log_target->contains("Persisting TREVO path /\n"));
    EXPECT_FALSE(fs::exists(f + ".part"));
}

TEST_F(persister_test, persist_now_is_written_while_the_thread_runs) {
    std::string const f = file("now.xml");
    background_persister p(doc(), logger);
    p.persist_now("/value", f);
    // The bound is only how long a loaded machine may take.
    for (int i = 0; i < 6000 && !fs::exists(f); ++i) ::usleep(10000);
    // Checked while p is alive, since its destructor would write the request too and hide a thread
    // that does nothing until then. The loop above allows 6000 waits of 10 ms, about a minute.
    ASSERT_TRUE(fs::exists(f));
}

TEST_F(persister_test, a_missing_path_is_logged_and_nothing_is_written) {
    std::string const f = file("never.xml");
    {
        background_persister p(doc(), logger);
        p.persist("/nowhere", f);
        p.persist_now("/nowhere/either", f);
    }
    EXPECT_TRUE(log_target->contains("Path /nowhere not found. Cannot persist!\n")) << log_target->text();
    EXPECT_TRUE(log_target->contains("Path /nowhere/either not found. Cannot persist now!\n"));
    EXPECT_FALSE(fs::exists(f));
}

// Writes that end early (the file-size limit stands for a full disk) leave
// the good file as it was; the next batch writes it once it can.
TEST_F(persister_test, a_short_write_never_replaces_the_good_file_and_is_tried_again) {
    std::string const f = file("doc.xml");
    auto now = persist_loop::clock::time_point(std::chrono::seconds(5000));
    // No writer is passed, so the loop's own one works on real files. The clock stands still
    // during a write, which makes the delay zero, and a step of one second is enough to reach the
    // next batch.
    persist_loop loop(logger, [&] { return now; });
    loop.persist(snapshot(), f);
    loop.iterate();
    std::string const good = read_file(f);
    ASSERT_NE(good.find(">first<"), std::string::npos);

    set_value(std::string(200000, 'x'));
    loop.persist(snapshot(), f);
    // Going over the limit raises SIGXFSZ, which by default ends the process; with the signal
    // ignored, the write fails with an error the loop can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Just the soft limit is lowered, to less than the 200000 characters of the text. The hard
    // limit stays, so the old value can be set again without privileges.
    rlimit small = old;
    small.rlim_cur = 65536;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    now += std::chrono::seconds(1);
    loop.iterate();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);

    EXPECT_TRUE(log_target->contains("Persist to " + f + " aborted\n"))
        << log_target->text();
    EXPECT_EQ(read_file(f), good);
    EXPECT_FALSE(fs::exists(f + ".part"));
    EXPECT_EQ(loop.pending_count(), 1u);

    now += std::chrono::seconds(1);
    loop.iterate();
    EXPECT_NE(read_file(f).find(std::string(200000, 'x')), std::string::npos);
    // The replaced version is kept under the suffix .1. It is still the first good file, so the
    // failed attempt did not push anything into that place.
    EXPECT_EQ(read_file(f + ".1"), good);
}

} // namespace
} // namespace tollary::schedule::testing
