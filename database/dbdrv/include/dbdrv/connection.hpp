#pragma once

// The driver seam of the database libraries: one connection to one
// database, picked by its tnsname, with the life the libraries expect of
// an Oracle client connection (attach, sessions that are begun, ended and
// reopened, log-off), statements, stored-function calls whose rows come
// one by one, explicit commits, and the queue operations of the queue
// client. Two drivers stand behind it:
//   "sqlite:PATH"           SQLite; the file must exist; busy time-out 5 s.
//   "postgresql://..."      PostgreSQL through libpq (also "postgres://");
//                           user and password of begin_session override
//                           the URI's; connect time-out 10 s.
// Every failure is a dbdrv::error with the Oracle number callers act on.
// A connection serves one thread at a time (no lock of its own).

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbdrv/error.hpp"
#include "dbdrv/row.hpp"

namespace dbdrv {

namespace detail {
class backend;
class cursor;
} // namespace detail

// An input value of a statement or call: a text with its room in
// characters (a longer text fails with code::value_too_large before
// anything is sent; room 0 means no limit), or a 32-bit integer.
class param {
public:
    static param text(std::string value, std::size_t room = 0) { return param(std::move(value), room); }
    static param integer(std::int64_t value) { return param(value); }

    bool is_integer() const noexcept { return is_integer_; }
    std::string const& text_value() const noexcept { return text_; }
    std::int64_t integer_value() const noexcept { return integer_; }
    std::size_t room() const noexcept { return room_; }

private:
    param(std::string t, std::size_t room) : text_(std::move(t)), room_(room) {}
    explicit param(std::int64_t i) : integer_(i), is_integer_(true) {}
    std::string text_;
    std::int64_t integer_ = 0;
    std::size_t room_ = 0;
    bool is_integer_ = false;
};

// The rows of a query or call, fetched one at a time. Move-only; read it
// to the end or drop it before the connection runs its next statement
// (which drops it otherwise). It must not outlive its connection.
class result {
public:
    result();
    explicit result(std::unique_ptr<detail::cursor> c);
    result(result&&) noexcept;
    result& operator=(result&&) noexcept;
    ~result();

    // The next row into `into`; false at the end.
    bool next(row& into);
    std::vector<std::string> const& column_names() const;

private:
    std::unique_ptr<detail::cursor> cursor_;
};

// The payload of a queue: the five column names of the type table, in
// order (id, type, message, operation, data, whatever they are called).
struct payload_type {
    std::string name;
    std::array<std::string, 5> attributes;
};

// One dequeued message: the queue's message id and the five payload
// attributes (NULL as nullopt). `data` is a large object: NULL is an
// invalid locator, the empty text an empty one.
struct queue_message {
    std::int64_t msgid = 0;
    std::array<std::optional<std::string>, 4> fields; // id, type, msg, operation
    lob data;
};

// A number attribute of a message as a 32-bit integer: code::null_value
// for NULL, code::invalid_number or code::numeric_overflow otherwise.
std::int32_t number_to_int(std::optional<std::string> const& value);

class connection {
public:
    connection();
    // Logs off; failures are dropped.
    ~connection();
    connection(connection const&) = delete;
    connection& operator=(connection const&) = delete;

    // Picks the driver: code::unresolved_name for another form; for SQLite
    // code::unreachable when the file does not exist. Detaches first.
    void attach(std::string const& tnsname);
    // Logs in (PostgreSQL connects here): code::unreachable and the
    // driver's text when that fails. Needs an attachment.
    void begin_session(std::string const& user, std::string const& password);
    // Rolls back what was not committed; the attachment stays.
    void end_session();
    // Begins the session again with the recorded credentials:
    // code::no_session_begun when none was ever begun on this attachment.
    void reopen_session();
    // Ends the session and detaches; never throws.
    void logoff() noexcept;
    bool attached() const noexcept;
    bool in_session() const noexcept;

    // The Oracle character-set id of the client side; 871 and 873 make a
    // PostgreSQL session speak UTF-8, other ids leave the server's choice.
    // Taken by the next begin_session.
    void set_charset(unsigned id) noexcept;

    // Makes the schema current (PostgreSQL: SET search_path; SQLite has
    // one schema: nothing). A name that is no identifier: code::invalid_sql.
    void set_current_schema(std::string const& name);

    // Statements run in a transaction that begins with the first statement
    // after a commit or rollback ("auto-commit off"). Placeholders are $1,
    // $2, ... in both drivers. The number of rows processed.
    std::int64_t execute(std::string const& sql, std::vector<param> const& params = {});
    result query(std::string const& sql, std::vector<param> const& params = {});
    // A stored function by name ("PKG.FUNC", checked as an identifier):
    // SQLite runs the body kept in dbdrv_procedures(name, body) under that
    // name (any letter case), its ?1, ?2, ... bound to the arguments;
    // PostgreSQL calls the function pkg.func, which returns a refcursor,
    // and fetches the cursor's rows. code::undefined_function when there
    // is none.
    result call(std::string const& function, std::vector<param> const& params);
    // Also makes the queue marks taken since the last commit final.
    void commit();
    // Also forgets those marks.
    void rollback();

    // -- the queue -----------------------------------------------------------
    // A queue is a table (msgid INTEGER PRIMARY KEY and the five payload
    // columns) filled by plain INSERTs; a payload type is a table whose
    // five columns name the attributes. Subscribers and their marks live in
    // dbdrv_subscribers (made when missing). Names may be schema-qualified;
    // they resolve through the current schema.

    // code::object_missing when there is no such table (or it has not five
    // columns).
    payload_type describe_type(std::string const& name);
    // A new subscriber starts at the newest message: code::subscriber_exists
    // when it is there already, code::bad_rule when the rule (an SQL
    // condition on tab.user_data.COLUMN, empty for every message) does not
    // compile, code::queue_missing without the queue table.
    void add_subscriber(std::string const& queue, std::string const& name, std::string const& rule);
    // code::not_a_subscriber when there is none of that name.
    void remove_subscriber(std::string const& queue, std::string const& name);
    // The subscriber's id, -1 when there is none.
    std::int64_t subscriber_id(std::string const& queue, std::string const& name);
    // The messages past the subscriber's mark that pass its rule.
    std::int64_t backlog(std::string const& queue, std::int64_t subscriber_id);
    // The oldest message past the subscriber's mark (and the marks taken
    // since the last commit) that passes its rule, waiting up to `wait`:
    // code::dequeue_timeout when none came, code::queue_missing without
    // the queue table, code::not_a_subscriber, code::bad_rule. The mark
    // moves on commit. SQLite looks every 100 ms; PostgreSQL as well, and
    // it also LISTENs on the queue's name in lower case, so a NOTIFY wakes
    // it at once.
    queue_message dequeue(std::string const& queue, std::string const& consumer, payload_type const& type,
                          std::chrono::milliseconds wait);

private:
    detail::backend& live();
    void begin_if_needed();
    void flush_marks();

    struct state;
    std::unique_ptr<state> s_;
};

} // namespace dbdrv
