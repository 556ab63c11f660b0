// Renderer timecode offsets: the answer's reading, the stored offset, the
// poll manager's choice between them, and the whole query through an
// engine whose stand-in renderer handler answers (or stays silent).

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "element_library/stored_tc.hpp"
#include "element_library/tc_offset_query.hpp"
#include "kerrow/time/clock.hpp"
#include "parlex_feedback/feedback_item.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "test_support.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::plexo_util {
namespace {

using kerrow::timedelta;
using schedule::item;
using schedule::testing::plugin_test_host;
using testing::memory_logger;
using testing::test_document;

// Both constants count nanoseconds, the unit of the offsets throughout these tests.
constexpr std::int64_t hour = 3600000000000;
constexpr std::int64_t ms = 1000000;

// Hours have at least two digits and grow beyond that, without wrapping at a day. The lowest
// 64-bit value is included because its magnitude does not fit the signed type: plain negation
// before splitting it into fields would overflow.
TEST(tc_offset_text, format_timedelta_pads_and_signs) {
    struct row {
        std::int64_t ns;
        char const* text;
    } const rows[] = {
        {0, "00:00:00.000"},
        {-ms, "-00:00:00.001"},
        {-(hour + 2 * 60000 * ms + 3004 * ms), "-01:02:03.004"},
        {25 * hour + 999999, "25:00:00.000"}, // whole milliseconds, truncated
        {100 * hour + 59 * 60000 * ms + 59999 * ms, "100:59:59.999"},
        {INT64_MIN, "-2562047:47:16.854"},
    };
    for (auto const& r : rows) EXPECT_EQ(format_timedelta(timedelta::nanoseconds(r.ns)), r.text) << r.ns;
}

// The range is open at the bottom and closed at the top, so exactly minus twelve hours becomes
// plus twelve. One nanosecond above plus twelve moves down by a whole day, and -22 hours moves up
// to 2.
TEST(tc_offset_text, wrap_keeps_offsets_above_minus_twelve_up_to_plus_twelve_hours) {
    struct row {
        std::int64_t in, out;
    } const rows[] = {
        {0, 0},
        {hour, hour},
        {-22 * hour, 2 * hour},
        {22 * hour, -2 * hour},
        {12 * hour, 12 * hour},
        {-12 * hour, 12 * hour},
        {12 * hour + 1, -12 * hour + 1},
        {-12 * hour - 1, 12 * hour - 1},
        {-12 * hour + 1, -12 * hour + 1},
    };
    for (auto const& r : rows) EXPECT_EQ(wrap_tc_offset(r.in), r.out) << r.in;
}

// The offset is the renderer's time of day minus the UTC one. At 23:00 UTC an answer of 01:00
// gives -22 hours, which wraps to +2: the renderer is already in the next day.
TEST(tc_offset_text, offset_of_an_answer_against_the_utc_time_of_day) {
    // 2024-01-01T09:00:00Z and 23:00Z.
    kerrow::time const nine = kerrow::time::from_seconds(1704067200 + 9 * 3600);
    kerrow::time const eleven_pm = kerrow::time::from_seconds(1704067200 + 23 * 3600);
    EXPECT_EQ(utc_time_of_day(nine), 9 * hour);
    EXPECT_EQ(wrap_tc_offset(parse_tc_get_answer("OK TC=10:00:00:00", 25) - utc_time_of_day(nine)), hour);
    EXPECT_EQ(wrap_tc_offset(parse_tc_get_answer("TC=01:00:00:00", 25) - utc_time_of_day(eleven_pm)), 2 * hour);
    // One nanosecond before the epoch belongs to the last moment of the previous day. A plain C++
    // remainder would give -1 here, so the time of day has to be brought back into the range from
    // zero up to 24 hours.
    EXPECT_EQ(utc_time_of_day(kerrow::time::from_nanoseconds(-1)), 24 * hour - 1);
}

struct answer_case {
    char const* answer;
    double rate;
    std::optional<std::int64_t> ns; // nothing: the error below
    char const* error;
};

TEST(tc_offset_text, parse_tc_get_answer_cases) {
    // An answer starting with ERROR is passed on as it is, even if it holds a timecode. Otherwise
    // "TC=" in capitals with two digits per field is looked for anywhere in the text. Frames turn
    // into time by the rate: frame 24 at 25 fps is 960 ms and frame 49 at 50 fps is 980 ms.
    // 24:00:00:00 has the right form but fails the range check, with a different message.
    answer_case const cases[] = {
        {"", 25, {}, "No replied from Plexo Engine."},
        {"ERROR no timecode", 25, {}, "ERROR no timecode"},
        {"ERROR TC=10:00:00:00", 25, {}, "ERROR TC=10:00:00:00"},
        {"OK TC=00:00:01:00 more", 25, 1000000000, nullptr},
        {"TC=1:00:00:00", 25, {}, "Plexo Engine replied unknown message: TC=1:00:00:00"},
        {"OK", 25, {}, "Plexo Engine replied unknown message: OK"},
        {"tc=10:00:00:00", 25, {}, "Plexo Engine replied unknown message: tc=10:00:00:00"},
        {"TC=23:59:59:24", 25, 86399960000000, nullptr},
        {"TC=24:00:00:00", 25, {}, "Plexo Engine replied invalid timecode: 24:00:00:00. Timecode should be less than 24:00:00:00"},
        {"TC=00:00:00:12 TC=00:00:01:00", 25, 480000000, nullptr}, // the first match
        {"TC=10:00:00:49", 50, 36000980000000, nullptr},
        {"TC=00:00:01:00", 50, 1000000000, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.answer);
        if (c.ns) {
            EXPECT_EQ(parse_tc_get_answer(c.answer, c.rate), *c.ns);
            // A row with a value has no error text, so it must not reach the part below, which
            // expects an exception.
            continue;
        }
        try {
            parse_tc_get_answer(c.answer, c.rate);
            ADD_FAILURE() << "no error";
        } catch (query_timecode_error const& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    // Frames past the rate: the timecode library's reason follows.
    try {
        // Frame 30 does not exist at 25 fps. Only the leading text is compared exactly; of the
        // reason after it the test asks merely that it is not empty, so its wording may change.
        parse_tc_get_answer("TC=10:00:00:30", 25);
        ADD_FAILURE() << "no error";
    } catch (query_timecode_error const& e) {
        std::string const what = e.what();
        std::string const prefix = "Plexo Engine replied invalid timecode: 10:00:00:30. ";
        EXPECT_EQ(what.substr(0, prefix.size()), prefix);
        EXPECT_GT(what.size(), prefix.size());
    }
    // 29.97 reads whole frames at 30 per nominal second, shorter in time.
    std::int64_t const ntsc = parse_tc_get_answer("TC=01:00:00:00", 29.97);
    EXPECT_GT(ntsc, hour);
    EXPECT_LT(ntsc, hour + 4 * 1000 * ms);
}

// Gives each test a fresh document with one handler, looked up by path on each call, and reads the
// texts stored under it directly, without going through the code under test.
class stored_offsets : public ::testing::Test {
protected:
    trevo::node handler() { return d.at("/scheduler/plexo_1"); }
    std::string stored(char const* entry) {
        return trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(handler(), std::string("stored_tc/") + entry));
    }
    test_document d{R"(<entry><scheduler><entry name="plexo_1" type="plexo"><timecode_index>2</timecode_index></entry></scheduler></entry>)"};
};

TEST_F(stored_offsets, a_first_read_leaves_empty_transient_entries_and_finds_nothing) {
    try {
        // The read both throws and creates the entries. Callers thus find the places to write to
        // after a failed first read, and the transient mark is there from the start.
        read_stored_tc_offset(handler());
        ADD_FAILURE() << "no error";
    } catch (invalid_stored_tc_offset const& e) {
        EXPECT_STREQ(e.what(), "Not found stored tc offset on plexo_1");
    }
    trevo::node const s = trevo::treeutil::get_entry(handler(), "stored_tc");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->get_attribute("backing"), "transient");
    EXPECT_TRUE(trevo::treeutil::get_entry(s, "tc_offset"));
    EXPECT_TRUE(trevo::treeutil::get_entry(s, "timestamp"));
}

TEST_F(stored_offsets, written_offsets_keep_hundredths_and_read_back) {
    kerrow::time const when = kerrow::time::from_seconds(1704067200) + timedelta::milliseconds(250);
    // -3600.123456789 seconds is stored as "-3600.12", so what comes back differs by 3456789 ns.
    // The timestamp carries 250 ms to show that its fraction of a second is not lost.
    write_stored_tc_offset(handler(), timedelta::nanoseconds(-hour - 123456789), when);
    EXPECT_EQ(stored("tc_offset"), "-3600.12");
    EXPECT_EQ(stored("timestamp"), kerrow::as_iso8601_utc(when));
    stored_tc_offset const back = read_stored_tc_offset(handler());
    EXPECT_EQ(back.offset, timedelta::nanoseconds(-hour - 120000000));
    EXPECT_EQ(back.timestamp, when);
    EXPECT_EQ(trevo::treeutil::get_entry(handler(), "stored_tc")->get_attribute("backing"), "transient");
}

TEST_F(stored_offsets, texts_that_do_not_parse_are_reported_with_both_texts) {
    struct row {
        char const* offset;
        char const* timestamp;
    } const rows[] = {{"soon", "2024-01-01T00:00:00Z"}, {"1.5", "yesterday"}};
    for (auto const& r : rows) {
        // Writing valid values first creates the entries that the next two lines overwrite. Each
        // row spoils just one of the two texts, so either alone is enough to fail, and the message
        // quotes both.
        write_stored_tc_offset(handler(), timedelta::zero(), kerrow::time::zero);
        trevo::treeutil::set_simple_text(trevo::treeutil::get_entry(handler(), "stored_tc/tc_offset"), r.offset);
        trevo::treeutil::set_simple_text(trevo::treeutil::get_entry(handler(), "stored_tc/timestamp"), r.timestamp);
        try {
            read_stored_tc_offset(handler());
            ADD_FAILURE() << "no error";
        } catch (unexpected_format_stored_tc_offset const& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Found unexpected format of stored tc offset: ") + r.offset +
                                                 ", timestamp: " + r.timestamp + " on plexo_1");
        }
    }
}

// A timer the test sets.
class fixed_timer : public schedule::moment_timer {
public:
    schedule::moment now() const override { return at; }
    std::shared_ptr<kerrow::timer> base_timer() const override { return nullptr; }
    // 09:00 UTC. The manager gets the same shared timer, so a test that changes this value moves
    // the manager's clock too.
    kerrow::time at = kerrow::time::from_seconds(1704067200 + 9 * 3600);
};

// Records what a query delivers. The callbacks hold a pointer to this object, so it must stay
// where it is, neither copied elsewhere nor destroyed, for as long as one of them may still be
// called.
struct outcome {
    std::vector<std::int64_t> offsets;
    std::vector<std::string> failures;
    tc_offset_callback on_offset() {
        return [this](timedelta d) { offsets.push_back(d.count()); };
    }
    tc_failure_callback on_failure() {
        return [this](std::string const& t) { failures.push_back(t); };
    }
};

class poll_manager : public stored_offsets {
protected:
    // Builds a manager that keeps offsets for 600 seconds and whose query function is the
    // recording one below, so nothing is sent. The lambda passes its arguments on as lvalues,
    // which copies the callbacks into the parameters of query.
    plexo_tc_offset_poll_manager make() {
        return plexo_tc_offset_poll_manager(timer, d.doc, timedelta::seconds(600), [this](auto&&... args) { query(args...); },
                                            log.logger);
    }
    void query(item const&, std::shared_ptr<kerrow::task_serializer> const&,
               std::shared_ptr<schedule::moment_timer const> const&, trevo::node const& h, double rate,
               tc_offset_callback on_offset, tc_failure_callback on_failure) {
        ++queries;
        EXPECT_EQ(h, handler());
        EXPECT_EQ(rate, 25.0);
        // Kept instead of called, so that a test decides when the renderer answers or fails, and
        // with what.
        pending_offset = std::move(on_offset);
        pending_failure = std::move(on_failure);
    }
    void ask(outcome& o) {
        item const q(kerrow::weak_task_serializer(), d.at("/scheduler/plexo_1"));
        // The manager is a temporary that is gone when this statement ends, while the tests call
        // the pending callbacks later. Those callbacks must therefore own what they use and not
        // reach back into the manager.
        make().get_tc_offset(q, handler(), 25, nullptr, o.on_offset(), o.on_failure());
    }

    std::shared_ptr<fixed_timer> timer = std::make_shared<fixed_timer>();
    memory_logger log{50};
    int queries = 0;
    tc_offset_callback pending_offset;
    tc_failure_callback pending_failure;
};

TEST_F(poll_manager, a_stored_offset_is_used_up_to_exactly_the_interval) {
    // The age is exactly 600 seconds and still counts as fresh: the stored offset is delivered
    // within the call and no query goes out. One nanosecond more, below, and it is expired.
    write_stored_tc_offset(handler(), timedelta::seconds(3600), timer->at - timedelta::seconds(600));
    outcome o;
    ask(o);
    EXPECT_EQ(o.offsets, std::vector<std::int64_t>{hour});
    EXPECT_EQ(queries, 0);

    timer->at += timedelta::nanoseconds(1);
    outcome late;
    ask(late);
    // Nothing is delivered, because the recorded query is never answered here. An expired offset
    // must not be handed out while waiting.
    EXPECT_TRUE(late.offsets.empty());
    EXPECT_EQ(queries, 1);
    EXPECT_NE(log.text().find("The stored tc offset on plexo_1 is already expired , timestamp: 2024-01-01T08:50:00"),
              std::string::npos);
}

TEST_F(poll_manager, the_first_query_cannot_compare_then_stores_and_delivers) {
    outcome o;
    ask(o);
    EXPECT_EQ(queries, 1);
    EXPECT_NE(log.text().find("Not found stored tc offset on plexo_1\n"), std::string::npos);
    // Calling an empty std::function throws, so the test stops here if no query was recorded.
    ASSERT_TRUE(pending_offset);
    pending_offset(timedelta::nanoseconds(hour + 5 * ms));
    // The caller gets the answer in full, with its 5 ms, while the stored text has only
    // hundredths: "3600.00". A later read of the stored offset can thus differ slightly from what
    // was delivered now.
    EXPECT_EQ(o.offsets, std::vector<std::int64_t>{hour + 5 * ms});
    EXPECT_NE(log.text().find("Got tc offset from plexo_1: 01:00:00.005\n"), std::string::npos);
    EXPECT_NE(log.text().find("Cannot compare to the last polled tc offset on plexo_1 since it doesn't exist or become invalid\n"),
              std::string::npos);
    EXPECT_EQ(stored("tc_offset"), "3600.00");
    EXPECT_EQ(stored("timestamp"), kerrow::as_iso8601_utc(timer->at));
}

// The comparison uses the size of the difference, so -5001 ms is reported as 5001. Exactly 5000 ms
// gives no warning.
TEST_F(poll_manager, differences_above_five_seconds_are_reported) {
    struct row {
        std::int64_t new_ms;
        char const* difference;
        bool warned;
    } const rows[] = {{5000, "Difference from the last polled: 5000 milliseconds\n", false},
                      {5001, "Difference from the last polled: 5001 milliseconds\n", true},
                      {-5001, "Difference from the last polled: 5001 milliseconds\n", true}};
    for (auto const& r : rows) {
        SCOPED_TRACE(r.new_ms);
        // The last two rows expect the same texts. Without clearing, the second row's lines would
        // satisfy the third.
        log.target->clear();
        // Stored long ago: expired, so a query goes out.
        write_stored_tc_offset(handler(), timedelta::zero(), timer->at - timedelta::seconds(3600));
        outcome o;
        ask(o);
        pending_offset(timedelta::milliseconds(r.new_ms));
        EXPECT_NE(log.text().find(r.difference), std::string::npos) << log.text();
        EXPECT_EQ(log.text().find("The difference is higher than 5 seconds\n") != std::string::npos, r.warned);
    }
}

TEST_F(poll_manager, unreadable_stored_texts_are_logged_at_thirty_and_queried) {
    // The timestamp is fresh, so the query below goes out only because the offset text cannot be
    // read. The manager is built by hand here since make() is tied to the other logger.
    write_stored_tc_offset(handler(), timedelta::zero(), timer->at);
    trevo::treeutil::set_simple_text(trevo::treeutil::get_entry(handler(), "stored_tc/tc_offset"), "x");
    memory_logger quiet{30};
    outcome o;
    item const q(kerrow::weak_task_serializer(), handler());
    plexo_tc_offset_poll_manager(timer, d.doc, timedelta::seconds(600), [this](auto&&... args) { query(args...); },
                                 quiet.logger)
        .get_tc_offset(q, handler(), 25, nullptr, o.on_offset(), o.on_failure());
    EXPECT_EQ(queries, 1);
    EXPECT_NE(quiet.text().find("Found unexpected format of stored tc offset: x, timestamp: "), std::string::npos);
    // A failed query leaves the stored texts alone.
    pending_failure("gone");
    EXPECT_EQ(o.failures, std::vector<std::string>{"gone"});
    EXPECT_EQ(stored("tc_offset"), "x");
}

// -- the whole query through an engine ----------------------------------------

// Stands in for the renderer handler: answers the `tc_get` text into the
// feedback above the item, or keeps the item (and so the answer) while
// the handler's entry is named "silent".
class answering_actor : public schedule::actor_impl {
public:
    // The vector belongs to the test fixture, which has to outlive the actor.
    answering_actor(trevo::node config, std::string answer, std::vector<item>* kept)
        : actor_impl(std::move(config)), answer_(std::move(answer)), kept_(kept) {}
    void pre(item i) override {
        // The engine creates the actor through a factory and the tests have no handle to it, so
        // what it saw goes into static members.
        seen_index = trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(i.element(), "tc_get"));
        logic = i.element()->get_attribute("logic");
        if (configuration()->get_entry_name() == "silent") {
            // The copy keeps the item alive after pre returns. As long as it is held the query has
            // no answer, and only the timeout can end it.
            kept_->push_back(i);
            return;
        }
        // Walks from the parent up to the topmost item and writes to each feedback found on the
        // way. The index is appended to the answer, so "OK TC=10:00:00:0" and index 7 give "OK
        // TC=10:00:00:07", which proves that the index reached the renderer.
        for (item a = i.parent(); a; a = a.parent())
            if (auto f = a.get_actor_data<parlex::feedback_item>()) f->result = answer_ + seen_index;
    }
    // Shared by all tests in the process: the values stay from one test to the next until pre runs
    // again.
    static inline std::string seen_index;
    static inline std::string logic;

private:
    std::string answer_;
    std::vector<item>* kept_;
};

class whole_query : public ::testing::Test {
protected:
    whole_query()
        : host(R"(<entry><scheduler><log_level>50</log_level>
                 <handler name="plexo_1" type="plexo"><timecode_index>7</timecode_index></handler>
                 <handler name="silent" type="plexo"><timecode_index>3</timecode_index></handler></scheduler>
               <element name="e"/></entry>)") {
        host.start();
        host.with_document([&](trevo::node) {
            // The factory copies the answer at the moment it makes the actor. A test that wants
            // another answer must set it before then.
            host.engine().add_actor_factory("plexo", [this](schedule::sequencer, trevo::node config) {
                return schedule::actor(new answering_actor(config, answer, &kept), config);
            });
            return 0;
        });
    }
    // Sends the query from an item on element e at the host's current time. That item ends with
    // the call, so the query cannot count on the caller keeping it.
    void ask(char const* handler_name, outcome& o) {
        host.with_document([&](trevo::node root) {
            item const q(host.engine(), trevo::treeutil::get_entry(root, "/e"), host.at(host.now()));
            send_tc_get(q, host.engine().get_io_task_serializer(), host.engine().get_timer(),
                        trevo::treeutil::get_entry(root, std::string("/scheduler/") + handler_name), 25, o.on_offset(),
                        o.on_failure());
            return 0;
        });
    }

    // Declared first and therefore destroyed last: items still held in kept are released while the
    // host exists.
    plugin_test_host host;
    std::string answer = "OK TC=10:00:00:0";
    std::vector<item> kept;
};

TEST_F(whole_query, the_answer_gives_the_offset_once_and_the_timeout_stays_silent) {
    outcome o;
    ask("plexo_1", o);
    EXPECT_TRUE(o.offsets.empty()); // never inside the call
    host.run_for(0.5);
    EXPECT_EQ(answering_actor::seen_index, "7") << host.log() << host.std_err();
    EXPECT_EQ(answering_actor::logic, "/logic/plexo/return_response");
    ASSERT_EQ(o.offsets.size(), 1u);
    // The answer is 10:00:00:07 at 25 fps; now is a moment after midnight UTC.
    std::int64_t const expected =
        wrap_tc_offset(10 * hour + 280 * ms - utc_time_of_day(host.origin() + timedelta::from_seconds(host.now())));
    EXPECT_NEAR(static_cast<double>(o.offsets[0]), static_cast<double>(expected), 1e9);
    // Passes the five-second limit, to show that the timeout of an answered query neither reports
    // a failure nor delivers again.
    host.run_for(6);
    EXPECT_EQ(o.offsets.size(), 1u);
    EXPECT_TRUE(o.failures.empty());
}

TEST_F(whole_query, silence_fails_after_five_seconds_and_a_late_answer_is_read_by_no_one) {
    outcome o;
    ask("silent", o);
    host.run_for(4.9);
    EXPECT_TRUE(o.failures.empty());
    // Brings the total to 5.1 seconds, just past the limit, after 4.9 seconds without a failure.
    host.run_for(0.2);
    EXPECT_EQ(o.failures,
              std::vector<std::string>{"On silent, Plexo Engine did not reply the timecode within the timeout period."});
    host.with_document([&](trevo::node) {
        // Letting go of the last held item is the late answer. It happens inside with_document,
        // and afterwards there must be neither a second failure nor an offset.
        kept.clear();
        return 0;
    });
    host.run_for(1);
    EXPECT_EQ(o.failures.size(), 1u);
    EXPECT_TRUE(o.offsets.empty());
}

TEST_F(whole_query, no_result_text_reads_as_no_reply) {
    // Set before ask, because the factory copies the text when the actor is made.
    answer = "";
    outcome o;
    // The stand-in writes the index alone: "7" is no timecode answer.
    ask("plexo_1", o);
    host.run_for(0.5);
    EXPECT_EQ(o.failures, std::vector<std::string>{"Plexo Engine replied unknown message: 7"});
}

} // namespace
} // namespace tollary::plugin::plexo_util
