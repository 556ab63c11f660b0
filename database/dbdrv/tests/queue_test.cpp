// The queue on both drivers: payload types, subscribers and their marks,
// rules, the wait, and messages that sqlite3 and psql put in.

#include <gtest/gtest.h>

#include <thread>

#include "dbdrv/connection.hpp"
#include "dbtest/test_database.hpp"

namespace {

using namespace dbdrv;
using namespace std::chrono_literals;
using dbtest::backend;

// Gives the error number f throws, or -1 if it throws nothing; a timeout is seen this way too, as
// code::dequeue_timeout.
template <class F> int code_of(F&& f) {
    try {
        f();
    } catch (error const& e) {
        return e.code();
    }
    return -1;
}

// Sets up a table describing the payload and a queue table with the same five columns plus msgid,
// then opens a session and reads the payload type from the first. The queue starts empty and
// without subscribers.
class dbdrv_queue : public testing::TestWithParam<backend> {
protected:
    void SetUp() override {
        db.sql("CREATE TABLE zarn_msg_type (id INTEGER, type INTEGER, msg TEXT, operation TEXT, data TEXT);\n"
               "CREATE TABLE zarn_msg (msgid INTEGER PRIMARY KEY, id INTEGER, type INTEGER, msg TEXT, "
               "operation TEXT, data TEXT);");
        c.attach(db.tnsname());
        c.begin_session("", "");
        type = c.describe_type("zarn_msg_type");
    }
    // Inserts from outside the connection under test. The id is ten times the msgid, so put(5,
    // 300) stores 5, 50, 300, 'm5', 'op' and 'd'. The data argument is SQL text, which lets a test
    // pass NULL or its own quoted literal.
    void put(int msgid, int kind, std::string const& data = "'d'") {
        db.sql("INSERT INTO zarn_msg VALUES (" + std::to_string(msgid) + ", " + std::to_string(msgid * 10) + ", " +
               std::to_string(kind) + ", 'm" + std::to_string(msgid) + "', 'op', " + data + ");");
    }
    // Waits up to 300 ms and throws if nothing comes. The message counts as taken only once the
    // caller commits on that connection.
    std::int64_t take(connection& on, std::string const& who = "gw_sub") {
        return on.dequeue("zarn_msg", who, type, 300ms).msgid;
    }

    dbtest::test_database db{GetParam()};
    connection c;
    payload_type type;
};

TEST_P(dbdrv_queue, payload_types_are_tables_of_five_columns) {
    // The attributes come in the order in which the table declares its columns.
    EXPECT_EQ(type.attributes, (std::array<std::string, 5>{"id", "type", "msg", "operation", "data"}));
    EXPECT_EQ(code_of([&] { c.describe_type("no_type"); }), code::object_missing);
    db.sql("CREATE TABLE four (a INTEGER, b INTEGER, c TEXT, d TEXT);");
    // An existing table with four columns is reported just like a missing one.
    EXPECT_EQ(code_of([&] { c.describe_type("four"); }), code::object_missing);
    EXPECT_EQ(code_of([&] { c.describe_type("x;y"); }), code::invalid_sql);
}

TEST_P(dbdrv_queue, subscribers_are_added_once_and_removed_once) {
    c.add_subscriber("zarn_msg", "gw_sub", "");
    c.commit();
    // The subscriber's name is stored in upper case, and the mark is 0 because the queue is still
    // empty.
    EXPECT_EQ(db.sql("SELECT queue, name, rule, last_msgid FROM dbdrv_subscribers;"), "zarn_msg|GW_SUB||0\n");
    // Queue and subscriber names match regardless of case. The queue has no column x, yet the
    // duplicate is what gets reported.
    EXPECT_EQ(code_of([&] { c.add_subscriber("ZARN_MSG", "GW_sub", "x = 1"); }), code::subscriber_exists);
    EXPECT_GE(c.subscriber_id("zarn_msg", "GW_SUB"), 1);
    // -1 stands for no such subscriber, and real ids start at 1.
    EXPECT_EQ(c.subscriber_id("zarn_msg", "other"), -1);
    c.add_subscriber("zarn_msg", "other", "");
    EXPECT_NE(c.subscriber_id("zarn_msg", "other"), c.subscriber_id("zarn_msg", "gw_sub"));
    c.remove_subscriber("zarn_msg", "gw_sub");
    EXPECT_EQ(code_of([&] { c.remove_subscriber("zarn_msg", "gw_sub"); }), code::not_a_subscriber);
    EXPECT_EQ(c.subscriber_id("zarn_msg", "gw_sub"), -1);
    c.commit();
    EXPECT_EQ(db.sql("SELECT name FROM dbdrv_subscribers;"), "OTHER\n");
    EXPECT_EQ(code_of([&] { c.add_subscriber("no_queue", "gw_sub", ""); }), code::queue_missing);
    // gw_sub was removed above, so the rule itself is judged now: first one with an unknown field,
    // then one with a second statement behind it.
    EXPECT_EQ(code_of([&] { c.add_subscriber("zarn_msg", "gw_sub", "tab.user_data.nosuch = 1"); }), code::bad_rule);
    EXPECT_EQ(code_of([&] { c.add_subscriber("zarn_msg", "gw_sub", "1 = 1; DELETE FROM zarn_msg"); }),
              code::bad_rule);
}

TEST_P(dbdrv_queue, a_new_subscriber_starts_at_the_newest_and_its_mark_moves_on_commit) {
    put(1, 300);
    put(2, 300);
    // Messages 1 and 2 are older than the subscriber, so its mark starts at 2 and the backlog is
    // 0.
    c.add_subscriber("zarn_msg", "gw_sub", "");
    c.commit();
    auto const id = c.subscriber_id("zarn_msg", "gw_sub");
    EXPECT_EQ(c.backlog("zarn_msg", id), 0);
    for (int m = 3; m <= 5; ++m) put(m, 300);
    EXPECT_EQ(c.backlog("zarn_msg", id), 3);
    EXPECT_EQ(take(c), 3);
    EXPECT_EQ(take(c), 4);
    // Takes 3 and 4 back together: the mark returns to 2, and the next dequeue delivers 3 again.
    c.rollback(); // the removals were not committed
    EXPECT_EQ(take(c), 3);
    c.commit();
    EXPECT_EQ(db.sql("SELECT last_msgid FROM dbdrv_subscribers;"), "3\n");
    // With the mark at 3, messages 4 and 5 remain.
    EXPECT_EQ(c.backlog("zarn_msg", id), 2);
    // Another client of the same subscriber goes on from the committed mark.
    connection other;
    other.attach(db.tnsname());
    other.begin_session("", "");
    EXPECT_EQ(take(other), 4);
    queue_message const m = other.dequeue("zarn_msg", "gw_sub", type, 300ms);
    EXPECT_EQ(m.msgid, 5);
    // The first four attributes arrive as text in declared order; the fifth is the large object in
    // data.
    EXPECT_EQ(m.fields[0], "50");
    EXPECT_EQ(m.fields[1], "300");
    EXPECT_EQ(m.fields[2], "m5");
    EXPECT_EQ(m.fields[3], "op");
    EXPECT_EQ(m.data.text(), "d");
    other.commit();
    EXPECT_EQ(code_of([&] { take(other); }), code::dequeue_timeout);
}

TEST_P(dbdrv_queue, the_rule_picks_messages) {
    // The prefix tab.user_data appears in both cases, and once inside a quoted literal, where it
    // is plain text.
    c.add_subscriber("zarn_msg", "gw_sub", "tab.user_data.type = 300 AND TAB.USER_DATA.msg <> 'tab.user_data.x'");
    c.commit();
    put(1, 301);
    put(2, 300);
    put(3, 302);
    put(4, 300);
    // Of four messages only 2 and 4 have type 300, and the backlog counts just those that match.
    EXPECT_EQ(c.backlog("zarn_msg", c.subscriber_id("zarn_msg", "gw_sub")), 2);
    EXPECT_EQ(take(c), 2);
    EXPECT_EQ(take(c), 4);
    // Message 3 does not match, and it neither blocked message 4 nor turns up later.
    EXPECT_EQ(code_of([&] { take(c); }), code::dequeue_timeout);
}

TEST_P(dbdrv_queue, large_objects_null_or_empty_and_the_failures_of_a_dequeue) {
    c.add_subscriber("zarn_msg", "gw_sub", "");
    c.commit();
    put(1, 300, "NULL");
    put(2, 300, "''");
    std::string big(100000, 'x');
    put(3, 300, "'" + big + "'");
    queue_message const null = c.dequeue("zarn_msg", "gw_sub", type, 300ms);
    // A NULL column gives an invalid lob whose length throws, whereas the empty string below is
    // valid with length 0.
    EXPECT_FALSE(null.data.valid());
    EXPECT_EQ(code_of([&] { null.data.length(); }), code::invalid_lob_locator);
    queue_message const empty = c.dequeue("zarn_msg", "gw_sub", type, 300ms);
    EXPECT_TRUE(empty.data.valid());
    EXPECT_EQ(empty.data.length(), 0u);
    EXPECT_EQ(c.dequeue("zarn_msg", "gw_sub", type, 300ms).data.length(), 100000u);
    c.commit();
    EXPECT_EQ(code_of([&] { take(c); }), code::dequeue_timeout);
    // A name that never subscribed is an error at once, not an empty queue.
    EXPECT_EQ(code_of([&] { take(c, "stranger"); }), code::not_a_subscriber);
    payload_type wrong = type;
    // Only the last attribute of the copy is changed, so the mismatch comes from a single column
    // the queue lacks.
    wrong.attributes[4] = "nosuch";
    EXPECT_EQ(code_of([&] { c.dequeue("zarn_msg", "gw_sub", wrong, 300ms); }), code::type_mismatch);
    db.sql("DROP TABLE zarn_msg;");
    // The subscriber is still registered, but the missing queue table is what gets reported.
    EXPECT_EQ(code_of([&] { take(c); }), code::queue_missing);
}

TEST_P(dbdrv_queue, a_waiting_dequeue_takes_a_message_put_meanwhile) {
    c.add_subscriber("zarn_msg", "gw_sub", "");
    c.commit();
    std::thread producer([&] {
        // The delay lets the dequeue below start waiting on an empty queue first.
        std::this_thread::sleep_for(200ms);
        if (GetParam() == backend::postgresql)
            db.sql("INSERT INTO zarn_msg VALUES (1, 10, 300, 'm', 'op', 'd'); NOTIFY zarn_msg;");
        else
            put(1, 300);
    });
    // The 20 seconds are an upper bound; the call returns once it sees the message.
    EXPECT_EQ(c.dequeue("zarn_msg", "gw_sub", type, 20s).msgid, 1);
    producer.join();
}

INSTANTIATE_TEST_SUITE_P(backends, dbdrv_queue, testing::Values(backend::sqlite, backend::postgresql),
                         dbtest::backend_names());

} // namespace
