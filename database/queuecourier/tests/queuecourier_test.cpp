// The queue client as its users load it, and its notifier on a clock of
// the test's own, on SQLite and PostgreSQL queues that sqlite3 and psql
// fill and read.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "dbapi/loaders.hpp"
#include "dbtest/test_database.hpp"
#include "kerrow/testing/captured_stream.hpp"
#include "queuecourier/db_event_notifier.hpp"

namespace {

using namespace tollary::storeback::queuecourier;
using dbtest::backend;
using namespace std::chrono_literals;

// Every callback as one line: "connected", "disconnected", "error: TEXT",
// "message: TYPE|ID|MSG|OPERATION|DATA".
class recording_consumer : public dbmessage_consumer {
public:
    // Data of more than 100 bytes is recorded by its size, to keep failure output readable. The
    // no_message suffix would expose an empty result that was delivered by mistake.
    void message(std::shared_ptr<mqmessage_impl> m) override {
        add("message: " + std::to_string(m->type) + "|" + std::to_string(m->id) + "|" + m->msg + "|" + m->operation +
            "|" + (m->data.size() > 100 ? "<" + std::to_string(m->data.size()) + " bytes>" : m->data) +
            (m->no_message ? "|no_message" : ""));
    }
    void error(std::string const& text) override { add("error: " + text); }
    void connected() override {
        connected_on = std::this_thread::get_id();
        add("connected");
    }
    void disconnected() override { add("disconnected"); }

    // Returns a copy, so a test can walk through the events while the notifier's thread adds more.
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t count(std::string const& prefix) const {
        std::size_t n = 0;
        for (auto const& e : events())
            if (e.rfind(prefix, 0) == 0) ++n;
        return n;
    }
    std::vector<std::string> starting(std::string const& prefix) const {
        std::vector<std::string> out;
        for (auto const& e : events())
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
    // Counts all events since the consumer was made, not just new ones, so waiting for a second
    // "connected" means two in total. The prefix must stand at the start, which keeps
    // "disconnected" from counting as "connected". Returns false if the limit passes first.
    bool wait_for(std::string const& prefix, std::size_t times = 1, std::chrono::seconds limit = 60s) const {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] {
            std::size_t n = 0;
            for (auto const& e : events_)
                if (e.rfind(prefix, 0) == 0) ++n;
            return n >= times;
        });
    }
    std::string all() const {
        std::string out;
        for (auto const& e : events()) out += e + "\n";
        return out;
    }
    std::thread::id connected_on;

private:
    void add(std::string e) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
        }
        // Notified after the lock is released, so that the woken waiter does not block on it
        // straight away.
        cv_.notify_all();
    }
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<std::string> events_;
};

// Gives each test a fresh database with an empty queue table and settings that a test may change
// before it calls client(). The same tests run on both backends.
class queuecourier_client : public testing::TestWithParam<backend> {
protected:
    void SetUp() override {
        tollary::plugin::zarn_oci::set_library_folder(TOLLARY_BIN_DIR);
        if (pg()) db.sql("CREATE SCHEMA zarn;");
        // The type table has the columns of the payload; the queue table adds msgid, the key that
        // put() sets.
        q("CREATE TABLE zarn_msg_type (id INTEGER, type INTEGER, msg TEXT, operation TEXT, data TEXT);\n"
          "CREATE TABLE zarn_msg (msgid INTEGER PRIMARY KEY, id INTEGER, type INTEGER, msg TEXT, operation TEXT, "
          "data TEXT);");
        settings = {{"tnsname", db.tnsname()},  {"schemaname", pg() ? "zarn" : "ZARN"},
                    {"queuename", "ZARN_MSG"},  {"messagetype", "ZARN_MSG_TYPE"},
                    {"subscribername", "GW_test"}, {"identifier", "t1"}};
    }
    void TearDown() override { tollary::plugin::zarn_oci::set_library_folder({}); }
    bool pg() const { return GetParam() == backend::postgresql; }
    std::string q(std::string const& script) { return db.sql((pg() ? "SET search_path TO zarn;\n" : "") + script); }
    // The values are raw SQL in the order id, type, msg, operation, data. Recorded events show
    // type before id, so "11, 300, ..." comes back as "message: 300|11|...".
    void put(int msgid, std::string const& values) {
        q("INSERT INTO zarn_msg VALUES (" + std::to_string(msgid) + ", " + values + ");");
    }
    // Goes through the loader like a real user of the library. The unique_ptr takes over the new
    // object, and resetting it runs the whole shutdown before returning.
    std::unique_ptr<queuecourier> client(std::shared_ptr<dbmessage_consumer> c) {
        return std::unique_ptr<queuecourier>(
            tollary::plugin::zarn_oci::load_queuecourier({}, settings, std::move(c), false, {}));
    }

    // The captures are declared before the database and the consumer, so they are destroyed after
    // them and still catch what those write while being torn down.
    kerrow::testing::scoped_capture err{std::cerr};
    kerrow::testing::scoped_capture out{std::cout};
    kerrow::testing::scoped_capture log{std::clog};
    dbtest::test_database db{GetParam()};
    std::map<std::string, std::string> settings;
    std::shared_ptr<recording_consumer> consumer = std::make_shared<recording_consumer>();
};

TEST_P(queuecourier_client, messages_reach_the_consumer_in_order_and_their_removal_is_committed) {
    auto c = client(consumer);
    ASSERT_NE(c, nullptr);
    // No waiting is needed: the first connection is made inside the constructor, before the
    // notifier's thread has anything to report.
    EXPECT_EQ(consumer->events(), std::vector<std::string>{"connected"}) << err.text();
    EXPECT_EQ(consumer->connected_on, std::this_thread::get_id()) << "the first connected comes from the creation";
    put(1, "11, 300, 'first', 'U', '<a/>'");
    put(2, "12, 301, 'second', 'I', NULL");
    put(3, "13, 302, 'third', 'D', ''");
    // With msg NULL the notifier takes over neither id, type nor operation, which is why the
    // expected line is "0|0|||only data" although the row holds 14, 303 and 'D'.
    put(4, "14, 303, NULL, 'D', 'only data'");
    // Larger than the 32768 read at a time, so the value has to be put together from four pieces.
    put(5, "15, 300, 'big', 'U', '" + std::string(100000, 'b') + "'");
    ASSERT_TRUE(consumer->wait_for("message: ", 5)) << consumer->all() << err.text();
    EXPECT_EQ(consumer->starting("message: "),
              (std::vector<std::string>{"message: 300|11|first|U|<a/>", "message: 301|12|second|I|",
                                        "message: 302|13|third|D|", "message: 0|0|||only data",
                                        "message: 300|15|big|U|<100000 bytes>"}));
    EXPECT_NE(out.text().find("Received NULL CLOB\n"), std::string::npos);
    c.reset();
    // The reset has joined the notifier's thread, so the last event is already there and can be
    // checked without waiting.
    EXPECT_EQ(consumer->events().back(), "disconnected");
    EXPECT_EQ(consumer->count("error: "), 0u) << consumer->all();
    EXPECT_EQ(q("SELECT COUNT(*) FROM dbdrv_subscribers;"), "0\n") << "the subscriber is removed at the end";
    EXPECT_NE(log.text().find("Thread \"messagequeue [t1]: notifier\" started.\n"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Queuecourier OCI [t1] charset_id: '0'.\n"), std::string::npos);
}

// Unlike an unreachable database, a missing type is thrown out of the creation, and the caller
// gets the mqerror with the driver's code.
TEST_P(queuecourier_client, a_missing_payload_type_fails_the_creation) {
    settings["messagetype"] = "NO_SUCH_TYPE";
    try {
        client(consumer);
        ADD_FAILURE() << "created";
    } catch (mqerror const& e) {
        EXPECT_EQ(e.code(), 4043);
        EXPECT_NE(std::string(e.what()).find("queuecourier [t1]: Failed to obtain TDO of message type.Details: \n"),
                  std::string::npos)
            << e.what();
    }
}

TEST_P(queuecourier_client, without_the_database_the_client_works_and_keeps_trying) {
    db.stop();
    auto c = client(consumer);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(consumer->count("connected"), 0u);
    ASSERT_GE(consumer->count("error: queuecourier [t1]: Failed to "), 1u) << consumer->all();
    std::string const first = consumer->events().front();
    // The backends fail at different steps: SQLite when attaching to the data source, PostgreSQL
    // when the session begins.
    EXPECT_TRUE(first.find(pg() ? "Failed to begin session." : "Failed to create an access path to the data source") !=
                std::string::npos)
        << first;
    // The first error comes from the creation, the second from an attempt on the notifier's
    // thread.
    ASSERT_TRUE(consumer->wait_for("error: ", 2)) << "retried";
    c.reset(); // in a pause between attempts: returns at once
    EXPECT_EQ(consumer->count("connected"), 0u);
}

// Without a consumer there is no event to wait for, so progress is read from the subscriber's
// last_msgid in the database. The loop sleeps at most 600 times 50 ms, about 30 seconds, and the
// check after it decides.
TEST_P(queuecourier_client, a_null_consumer_is_a_working_client) {
    auto c = client(nullptr);
    put(1, "1, 300, 'm', 'U', 'd'");
    for (int i = 0; i < 600 && q("SELECT last_msgid FROM dbdrv_subscribers;") != "1\n"; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(q("SELECT last_msgid FROM dbdrv_subscribers;"), "1\n");
}

// Each round leaves a subscription behind, queues messages while no client runs, then starts a
// client that has to drop them. With 25 messages a line is due at every second one, 13 lines from
// 0% to 96%; with 5 each message gets its own, 20% apart.
TEST_P(queuecourier_client, a_kept_subscription_discards_the_backlog_at_the_next_start) {
    for (auto const& [kept, backlog, lines] :
         {std::tuple{"yes", 25, std::vector<int>{0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96}},
          std::tuple{"yes", 5, std::vector<int>{0, 20, 40, 60, 80}}}) {
        settings["keep_subscription_on_exit"] = kept;
        // Created and ended at once, just to leave the subscriber in the database.
        client(consumer).reset();
        EXPECT_EQ(q("SELECT name FROM dbdrv_subscribers;"), "GW_TEST\n");
        // Numbering goes on after the highest msgid still in the table, as msgid is a primary key
        // and both rounds share one database.
        int const base = std::stoi(q("SELECT COALESCE(MAX(msgid), 0) FROM zarn_msg;"));
        for (int i = 1; i <= backlog; ++i) put(base + i, "1, 300, 'old', 'U', 'd'");
        // Drops the output of the client above, so the text checked below belongs to the second
        // one alone.
        log.clear();
        // The consumer is shared by the rounds, so the wait below needs the count so far as its
        // base.
        auto before = consumer->count("message: ");
        auto c = client(consumer);
        // Complete at this point, since the backlog is discarded during the creation.
        std::string const text = log.text();
        std::string expected;
        for (int p : lines)
            expected += "queuecourier [t1]: removing old messages, " + std::to_string(p) + "% of " +
                        std::to_string(backlog) + " messages.\n";
        EXPECT_NE(text.find(expected), std::string::npos) << text;
        EXPECT_EQ(text.find("ended unexpectedly"), std::string::npos);
        put(base + backlog + 1, "2, 300, 'new', 'U', 'd'");
        ASSERT_TRUE(consumer->wait_for("message: ", before + 1)) << consumer->all();
        EXPECT_EQ(consumer->starting("message: ").back(), "message: 300|2|new|U|d") << "the old ones were discarded";
        c.reset();
    }
    // Only the exact text "yes" keeps the subscription; another case, a trailing space or an empty
    // value removes it. The first pass also removes the one left over from the loop above.
    for (char const* removed : {"Yes", "yes ", "no", ""}) {
        settings["keep_subscription_on_exit"] = removed;
        client(consumer).reset();
        EXPECT_EQ(q("SELECT COUNT(*) FROM dbdrv_subscribers;"), "0\n") << removed;
    }
}

// Both clients use the same subscriber name, so the second is told that it exists and must treat
// that as success. Keeping the subscription stops the one that ends first from removing it while
// the other still runs.
TEST_P(queuecourier_client, a_subscriber_that_exists_already_is_no_failure) {
    settings["keep_subscription_on_exit"] = "yes";
    auto first = client(consumer);
    auto second = client(consumer);
    EXPECT_EQ(consumer->count("connected"), 2u);
    EXPECT_EQ(consumer->count("error: "), 0u) << consumer->all();
}

// A failed subscription does not fail the creation: the client exists and connects, and the
// consumer gets the error. The "ERROR: " in front is written to std::cerr only.
TEST_P(queuecourier_client, a_rule_that_does_not_compile_is_reported) {
    settings["rule"] = "tab.user_data.nosuch = 1";
    auto c = client(consumer);
    ASSERT_TRUE(consumer->wait_for("error: Failed to subscribe.\n")) << consumer->all();
    EXPECT_NE(err.text().find("ERROR: Failed to subscribe.\n"), std::string::npos);
    settings["rule"] = "tab.user_data.type = 300";
}

TEST_P(queuecourier_client, the_rule_picks_the_messages_delivered) {
    settings["rule"] = "tab.user_data.type = 300";
    auto c = client(consumer);
    put(1, "1, 301, 'a', 'U', 'd'");
    put(2, "2, 300, 'b', 'U', 'd'");
    put(3, "3, 302, 'c', 'U', 'd'");
    put(4, "4, 300, 'd', 'U', 'd'");
    // Messages 1 and 3 do not match the rule. Had one been delivered, it would stand before
    // message 4 in the exact list compared below.
    ASSERT_TRUE(consumer->wait_for("message: ", 2)) << consumer->all();
    EXPECT_EQ(consumer->starting("message: "),
              (std::vector<std::string>{"message: 300|2|b|U|d", "message: 300|4|d|U|d"}));
}

TEST_P(queuecourier_client, settings_the_client_reads_its_own_way) {
    // A target that cannot work: the single "connected" below shows that the one in connect_string
    // took its place.
    settings["tnsname"] = "sqlite:/nowhere";
    settings["connect_string"] = "tollary/none@" + db.tnsname();
    settings["charset_id"] = "abc";
    client(consumer).reset();
    EXPECT_EQ(consumer->count("connected"), 1u) << consumer->all();
    EXPECT_NE(log.text().find("charset_id: '0'."), std::string::npos);
    // 70000 is beyond the 16-bit limit of 65535 and -1 has a sign that an unsigned number cannot
    // take, so both are read as 0.
    for (auto const& [given, read] : {std::pair{"873", "873"}, std::pair{"70000", "0"}, std::pair{"-1", "0"}}) {
        log.clear();
        settings["charset_id"] = given;
        client(consumer).reset();
        EXPECT_NE(log.text().find(std::string("charset_id: '") + read + "'."), std::string::npos) << given;
    }
}

TEST_P(queuecourier_client, a_database_that_goes_away_and_comes_back) {
    auto c = client(consumer);
    ASSERT_EQ(consumer->count("connected"), 1u);
    db.stop();
    ASSERT_TRUE(consumer->wait_for("disconnected")) << consumer->all();
    // By now at least one reconnection attempt has had its chance to repeat "disconnected", which
    // gives the count below its meaning.
    ASSERT_TRUE(consumer->wait_for("error: ", 2)) << consumer->all();
    EXPECT_EQ(consumer->count("disconnected"), 1u) << "once, at the first attempt";
    db.start();
    // Two in total: the one from the creation and the one after the restart. The message is put in
    // only then, so it has to come over the new connection.
    ASSERT_TRUE(consumer->wait_for("connected", 2)) << consumer->all();
    put(1, "1, 300, 'after', 'U', 'd'");
    ASSERT_TRUE(consumer->wait_for("message: ")) << consumer->all();
    EXPECT_EQ(consumer->starting("message: ").back(), "message: 300|1|after|U|d");
}

INSTANTIATE_TEST_SUITE_P(backends, queuecourier_client, testing::Values(backend::sqlite, backend::postgresql),
                         dbtest::backend_names());

// The notifier on a clock whose pauses pass at once.
class manual_clock : public notifier_clock {
public:
    // Time stands still except when wait_until() moves it, which makes the differences measured in
    // the tests exact.
    time_point now() override { return t; }
    // Leaves the lock and the condition variable alone, since these tests call the notifier from a
    // single thread. Like the real clock it looks at the stop flag first, and then neither moves
    // the time nor counts a wait.
    void wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, time_point until,
                    std::function<bool()> const& stopped) override {
        if (stopped()) return;
        t = until;
        ++waits;
    }
    time_point t{};
    int waits = 0;
};

// A suite name of its own over the same fixture, so that the tests of queuecourier_client are not
// run again with these.
class queuecourier_notifier : public queuecourier_client {};

TEST_P(queuecourier_notifier, reconnects_after_growing_pauses_and_a_stop_ends_the_pause) {
    db.stop();
    auto clock = std::make_shared<manual_clock>();
    // No runner and no thread here: the test itself calls iterate(), so each step happens exactly
    // when it asks for it.
    db_event_notifier n(settings, consumer, clock);
    EXPECT_FALSE(n.is_connected());
    std::vector<double> delays;
    int attempts = n.timer().attempts();
    // Pauses take up calls of their own, and a delay of 1.2 seconds needs two pauses of one
    // second. Five attempts therefore take more than five calls, and 50 is just an upper bound.
    for (int i = 0; i < 50 && delays.size() < 5; ++i) {
        n.iterate();
        // Only a call that made an attempt changes the count; calls that paused are skipped.
        if (n.timer().attempts() != attempts) {
            attempts = n.timer().attempts();
            delays.push_back(std::chrono::duration<double>(n.timer().next_attempt() - clock->now()).count());
        }
    }
    ASSERT_EQ(delays.size(), 5u);
    // The first two delays are 1 second, and from then on each is 1.2 times the one before: 1.2,
    // 1.44, 1.728.
    EXPECT_NEAR(delays[0], 1.0, 1e-6);
    EXPECT_NEAR(delays[1], 1.0, 1e-6);
    EXPECT_NEAR(delays[2], 1.2, 1e-6);
    EXPECT_NEAR(delays[3], 1.44, 1e-6);
    EXPECT_NEAR(delays[4], 1.728, 1e-6);
    EXPECT_EQ(consumer->count("connected"), 0u);
    // Each failed attempt reports one error. The one in the constructor is not counted by the
    // timer, hence six errors for five recorded delays.
    EXPECT_EQ(consumer->count("error: "), 6u) << "the creation's attempt and five more";

    db.start();
    // The timer may not be due yet, so some calls are spent on pauses before the attempt that
    // succeeds.
    for (int i = 0; i < 20 && !n.is_connected(); ++i) n.iterate();
    EXPECT_TRUE(n.is_connected());
    EXPECT_EQ(consumer->count("connected"), 1u);
    EXPECT_EQ(consumer->count("disconnected"), 0u) << "it never was connected";
    n.end();
    EXPECT_EQ(consumer->events().back(), "disconnected");
}

// The flag is set while nobody waits, so the notification itself reaches no one; the pause has to
// notice the flag when it begins.
TEST_P(queuecourier_notifier, a_stop_that_comes_before_the_pause_ends_it_all_the_same) {
    db.stop();
    auto clock = std::make_shared<manual_clock>();
    db_event_notifier n(settings, consumer, clock);
    n.iterate(); // an attempt: the next one is a second away
    ASSERT_EQ(n.timer().attempts(), 1);
    n.stop();
    auto const before = clock->t;
    // Not due yet, so this call takes the pause branch. Time, waits and attempts stay as they
    // were, which shows that it neither slept nor tried to connect.
    n.iterate();
    EXPECT_EQ(clock->t, before) << "no pause was slept";
    EXPECT_EQ(clock->waits, 0);
    EXPECT_EQ(n.timer().attempts(), 1);
}

INSTANTIATE_TEST_SUITE_P(backends, queuecourier_notifier, testing::Values(backend::sqlite, backend::postgresql),
                         dbtest::backend_names());

} // namespace
