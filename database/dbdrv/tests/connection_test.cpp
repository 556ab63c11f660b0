// A connection's life, statements, transactions and stored-function calls
// on both drivers, filled and read by sqlite3 and psql.

#include <gtest/gtest.h>

#include <thread>

#include "dbdrv/connection.hpp"
#include "dbtest/test_database.hpp"

namespace {

using namespace dbdrv;
using dbtest::backend;

// Returns the error number f throws, or -1 when it throws nothing, so EXPECT_NE with -1 means that
// some database error came. Other exception types pass through and fail the test.
template <class F> int code_of(F&& f) {
    try {
        f();
    } catch (error const& e) {
        return e.code();
    }
    return -1;
}

// Runs against a fresh database with four items, three of whose names start with "a"; the expected
// counts below rest on this.
class dbdrv_connection : public testing::TestWithParam<backend> {
protected:
    void SetUp() override {
        db.sql("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, v TEXT);\n"
               "INSERT INTO items VALUES (1, 'a1', 'o'), (2, 'a2', 'o'), (3, 'b3', 'o'), (4, 'a4', 'o');");
    }
    void open() {
        c.attach(db.tnsname());
        c.begin_session("", "");
    }
    // Takes the result by value, reads it to the end and drops it, so nothing stays open on the
    // connection. Columns are joined with "|", and a NULL shows as empty text.
    std::vector<std::string> rows(result r) {
        std::vector<std::string> out;
        row x;
        while (r.next(x)) {
            std::string line;
            for (std::size_t i = 0; i < x.size(); ++i) line += (i ? "|" : "") + x.get_text(i);
            out.push_back(line);
        }
        return out;
    }

    // Declared before the connection, so the connection is destroyed first and the database
    // second.
    dbtest::test_database db{GetParam()};
    connection c;
};

TEST_P(dbdrv_connection, attach_picks_the_driver_and_names_what_is_missing) {
    // Unusable names are refused by attach itself, and a refused attach leaves the connection
    // unattached.
    EXPECT_EQ(code_of([&] { c.attach("oracle://host/service"); }), code::unresolved_name);
    EXPECT_EQ(code_of([&] { c.attach(""); }), code::unresolved_name);
    EXPECT_FALSE(c.attached());
    if (GetParam() == backend::sqlite) {
        // The file must exist: nothing is created.
        EXPECT_EQ(code_of([&] { c.attach(db.missing_tnsname()); }), code::unreachable);
        EXPECT_FALSE(std::filesystem::exists(db.dir() / "missing.sqlite"));
    } else {
        EXPECT_EQ(code_of([&] { c.attach("postgresql://[bad"); }), code::unresolved_name);
        // For PostgreSQL a well-formed name attaches without contact; a missing database or an
        // unreachable server shows when the session begins. SQLite, above, already checks its file
        // in attach.
        c.attach(db.missing_tnsname());
        EXPECT_EQ(code_of([&] { c.begin_session("", ""); }), code::unreachable);
        c.attach("postgresql://tollary@127.0.0.1:1/none");
        EXPECT_EQ(code_of([&] { c.begin_session("", ""); }), code::unreachable);
    }
    // The failures above must not spoil the object: the same connection now attaches and logs on.
    open();
    EXPECT_TRUE(c.attached());
    EXPECT_TRUE(c.in_session());
}

TEST_P(dbdrv_connection, sessions_are_begun_ended_and_reopened) {
    c.attach(db.tnsname());
    // Attaching alone leaves nothing to reopen and no session to run statements in.
    EXPECT_EQ(code_of([&] { c.reopen_session(); }), code::no_session_begun);
    EXPECT_EQ(code_of([&] { c.execute("UPDATE items SET v = 'x'"); }), code::not_logged_on);
    c.begin_session("", "");
    c.end_session();
    EXPECT_EQ(code_of([&] { c.execute("UPDATE items SET v = 'x'"); }), code::not_logged_on);
    // end_session keeps what reopen_session needs, so no arguments are passed again.
    c.reopen_session();
    EXPECT_EQ(rows(c.query("SELECT COUNT(*) FROM items")), std::vector<std::string>{"4"});
    c.logoff();
    EXPECT_FALSE(c.attached());
    EXPECT_EQ(code_of([&] { c.reopen_session(); }), code::no_session_begun) << "a log-off forgets the session";
}

TEST_P(dbdrv_connection, statements_stay_uncommitted_until_commit_and_end_rolls_back) {
    open();
    // The pattern matches a1, a2 and a4, hence 3.
    EXPECT_EQ(c.execute("UPDATE items SET v = 'x' WHERE name LIKE $1", {param::text("a%")}), 3);
    // db.sql looks from outside this connection, so it sees committed data only.
    EXPECT_EQ(db.sql("SELECT v FROM items WHERE id = 1;"), "o\n") << "not committed yet";
    c.commit();
    EXPECT_EQ(db.sql("SELECT COUNT(*) FROM items WHERE v = 'x';"), "3\n");
    EXPECT_EQ(c.execute("UPDATE items SET v = 'y'"), 4);
    // The update of four rows was never committed, so ending the session must undo it and the
    // count of 'y' stays 0.
    c.end_session();
    EXPECT_EQ(db.sql("SELECT COUNT(*) FROM items WHERE v = 'y';"), "0\n");
    c.reopen_session();
    // A CREATE TABLE reports 0 rows, yet it belongs to the transaction and needs the commit to
    // become visible outside.
    EXPECT_EQ(c.execute("CREATE TABLE made (k TEXT)"), 0);
    c.commit();
    EXPECT_EQ(db.sql("SELECT COUNT(*) FROM made;"), "0\n");
    // A failed statement fails the commit instead of passing as done.
    EXPECT_NE(code_of([&] { c.execute("INSERT INTO items VALUES (1, 'dup', 'o')"); }), -1);
    // SQLite undoes just the failed INSERT and its transaction can still commit, while PostgreSQL
    // has aborted the whole transaction.
    if (GetParam() == backend::postgresql) {
        EXPECT_NE(code_of([&] { c.commit(); }), -1);
    }
}

TEST_P(dbdrv_connection, queries_bind_dollar_placeholders_and_name_their_columns) {
    open();
    // Ids above 1 with a name starting with "a" are 2 and 4. The text and the integer check that
    // both kinds of parameter are bound.
    result r = c.query("SELECT id, name AS label FROM items WHERE name LIKE $1 AND id > $2 ORDER BY id",
                       {param::text("a%"), param::integer(1)});
    // Names are available before the first row is fetched, and the alias replaces the column's own
    // name.
    EXPECT_EQ(r.column_names(), (std::vector<std::string>{"id", "label"}));
    EXPECT_EQ(rows(std::move(r)), (std::vector<std::string>{"2|a2", "4|a4"}));
    result none = c.query("SELECT id FROM items WHERE id < 0");
    EXPECT_EQ(none.column_names(), std::vector<std::string>{"id"});
    EXPECT_TRUE(rows(std::move(none)).empty());
    // A result dropped before its end does not block the next statement.
    {
        // One row of four is read, then the scope ends and the unfinished result is destroyed.
        result half = c.query("SELECT id FROM items ORDER BY id");
        row x;
        ASSERT_TRUE(half.next(x));
    }
    EXPECT_EQ(rows(c.query("SELECT COUNT(*) FROM items")), std::vector<std::string>{"4"});
}

TEST_P(dbdrv_connection, stored_functions_yield_their_rows_with_typed_arguments) {
    // The body uses numbered placeholders, ?1 and ?2, where the statements in the other tests use
    // $1 and $2.
    db.define_function("PKG.ITEMS", "text, integer", "SELECT id, name FROM items WHERE name LIKE ?1 AND id > ?2 ORDER BY id");
    open();
    EXPECT_EQ(rows(c.call("PKG.ITEMS", {param::text("a%", 9), param::integer(1)})),
              (std::vector<std::string>{"2|a2", "4|a4"}));
    // The lower-case spelling finds the same function.
    EXPECT_EQ(rows(c.call("pkg.items", {param::text("b%", 9), param::integer(0)})),
              (std::vector<std::string>{"3|b3"}));
    EXPECT_EQ(code_of([&] { c.call("PKG.NONE", {param::text("x"), param::integer(0)}); }), code::undefined_function);
    c.rollback(); // PostgreSQL takes nothing more in a failed transaction
    // Past the room: refused before it is sent.
    EXPECT_EQ(code_of([&] { c.call("PKG.ITEMS", {param::text("abcdefghij", 9), param::integer(0)}); }),
              code::value_too_large);
    // Three two-byte letters and "%" make 4 characters in 7 bytes, so a room of 4 holds them. The
    // call succeeds and matches no item.
    EXPECT_EQ(rows(c.call("PKG.ITEMS", {param::text("\xC3\xA9\xC3\xA9\xC3\xA9%", 4), param::integer(0)})).size(), 0u)
        << "the room counts characters";
}

TEST_P(dbdrv_connection, names_that_are_no_identifiers_are_never_sent) {
    db.sql("CREATE TABLE victim (k TEXT);");
    open();
    // A statement smuggled in after the name, a blank, an empty name and a quote are all refused,
    // both as a function and as a schema.
    for (std::string const bad : {"PKG.ITEMS(); DROP TABLE victim; --", "x y", "", "a'b"}) {
        EXPECT_EQ(code_of([&] { c.call(bad, {}); }), code::invalid_sql) << bad;
        EXPECT_EQ(code_of([&] { c.set_current_schema(bad); }), code::invalid_sql) << bad;
    }
    // Committing would make a DROP that had slipped through permanent, so the outside look at the
    // table then proves that none ran.
    c.commit();
    EXPECT_EQ(db.sql("SELECT COUNT(*) FROM victim;"), "0\n");
}

TEST_P(dbdrv_connection, database_errors_carry_oracle_numbers) {
    open();
    // The error comes from query() itself, before any row is asked for.
    EXPECT_EQ(code_of([&] { c.query("SELECT * FROM no_such_table"); }), code::table_missing);
    // PostgreSQL rejects further statements in a failed transaction, so a rollback separates the
    // cases.
    c.rollback();
    EXPECT_EQ(code_of([&] { c.query("SELECT nope FROM items"); }), code::invalid_identifier);
    c.rollback();
    EXPECT_EQ(code_of([&] { c.execute("INSERT INTO items VALUES (1, 'dup', 'o')"); }), code::unique_violation);
    c.rollback();
    if (GetParam() == backend::postgresql) {
        db.sql("CREATE FUNCTION pkg_raise() RETURNS refcursor LANGUAGE plpgsql AS $f$ BEGIN RAISE EXCEPTION "
               "'ORA-20001: broken element'; END $f$;");
        // The number inside the raised message becomes the error's code: 'ORA-20001: ...' gives
        // 20001.
        EXPECT_EQ(code_of([&] { c.call("PKG_RAISE", {}); }), 20001);
        c.rollback();
    } else {
        // Here the stored body is what fails: its missing table is reported like that of a direct
        // query.
        db.define_function("PKG_RAISE", "", "SELECT * FROM no_such_table");
        EXPECT_EQ(code_of([&] { c.call("PKG_RAISE", {}); }), code::table_missing);
    }
}

TEST_P(dbdrv_connection, the_current_schema_resolves_names) {
    open();
    if (GetParam() == backend::sqlite) {
        c.set_current_schema("ANY_SCHEMA"); // one schema: nothing to do
        EXPECT_EQ(rows(c.query("SELECT COUNT(*) FROM items")), std::vector<std::string>{"4"});
        return;
    }
    db.sql("CREATE SCHEMA zarn; CREATE TABLE zarn.only_here (k TEXT); INSERT INTO zarn.only_here VALUES ('z');");
    // Before the schema is set, the unqualified name must not resolve, which shows that the later
    // success comes from the setting.
    EXPECT_EQ(code_of([&] { c.query("SELECT k FROM only_here"); }), code::table_missing);
    c.rollback();
    // The schema was created unquoted and is therefore stored in lower case, yet the upper-case
    // name has to find it.
    c.set_current_schema("ZARN");
    EXPECT_EQ(rows(c.query("SELECT k FROM only_here")), std::vector<std::string>{"z"});
    c.rollback();
    EXPECT_NE(code_of([&] { c.set_current_schema("NO.SUCH"); }), -1);
}

INSTANTIATE_TEST_SUITE_P(backends, dbdrv_connection, testing::Values(backend::sqlite, backend::postgresql),
                         dbtest::backend_names());

// What only a server does: connections that break under a session.
class dbdrv_server : public dbdrv_connection {};

TEST_P(dbdrv_server, a_broken_link_fails_the_statement_and_reopen_connects_again) {
    open();
    EXPECT_EQ(rows(c.query("SELECT COUNT(*) FROM items")), std::vector<std::string>{"4"});
    c.commit();
    db.kill_connections();
    // The server ends the backend a moment after psql returns.
    auto const failed = [&] {
        for (int i = 0; i < 1000; ++i) {
            int const code = code_of([&] {
                c.query("SELECT COUNT(*) FROM items");
                c.commit();
            });
            if (code != -1) return code;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    };
    EXPECT_EQ(failed(), code::lost_connection);
    // Ending the session has to work although the link is already dead.
    c.end_session();
    c.reopen_session();
    EXPECT_EQ(rows(c.query("SELECT COUNT(*) FROM items")), std::vector<std::string>{"4"});
    c.commit();
    db.stop();
    EXPECT_EQ(failed(), code::lost_connection);
    c.end_session();
    // A failed reopen must not forget the session, because the reopen after the restart passes no
    // arguments.
    EXPECT_EQ(code_of([&] { c.reopen_session(); }), code::unreachable) << "the database refuses connections";
    db.start();
    c.reopen_session();
    EXPECT_EQ(rows(c.query("SELECT COUNT(*) FROM items")), std::vector<std::string>{"4"});
}

// Starting, stopping and killing connections needs a server, so SQLite is left out here.
INSTANTIATE_TEST_SUITE_P(server, dbdrv_server, testing::Values(backend::postgresql), dbtest::backend_names());

} // namespace
