// The PostgreSQL driver: "postgresql://..." through libpq. Stored
// functions are functions that return a refcursor, whose rows are fetched
// in libpq's single-row mode, so a long result is never held whole.

#include <libpq-fe.h>
#include <poll.h>

#include <cstring>
#include <set>

#include "backend.hpp"
#include "dbdrv/names.hpp"

namespace dbdrv::detail {

namespace {

constexpr unsigned refcursor_oid = 1790;
constexpr unsigned text_oid = 25;
constexpr unsigned int4_oid = 23;

// Owns one PGresult and clears it once: a move empties the source, and the declared moves rule out
// copying. PQclear accepts null, so an empty holder needs no test.
struct result_ptr {
    PGresult* r = nullptr;
    result_ptr() = default;
    explicit result_ptr(PGresult* p) : r(p) {}
    result_ptr(result_ptr&& o) noexcept : r(o.r) { o.r = nullptr; }
    result_ptr& operator=(result_ptr&& o) noexcept {
        if (this != &o) {
            PQclear(r);
            r = o.r;
            o.r = nullptr;
        }
        return *this;
    }
    ~result_ptr() { PQclear(r); }
};

// Turns an SQLSTATE into one of the driver's codes. Class 08 is matched by its prefix, so "08006"
// counts as a lost connection; a null or unlisted state gives code::none.
int code_of_state(char const* state) {
    if (!state) return code::none;
    std::string const s = state;
    if (s == "23505") return code::unique_violation;
    if (s == "42P01") return code::table_missing;
    if (s == "42703") return code::invalid_identifier;
    if (s == "42601") return code::invalid_sql;
    if (s == "42883" || s == "3F000") return code::undefined_function;
    if (s == "22P02") return code::invalid_number;
    if (s.rfind("08", 0) == 0 || s == "57P01" || s == "57P02" || s == "57P03") return code::lost_connection;
    return code::none;
}

// libpq ends its connection messages with a newline, which would otherwise end up in the error
// text. Null becomes an empty string.
std::string trimmed(char const* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Takes the place of libpq's default processor, which prints server notices to stderr.
void drop_notice(void*, char const*) {}

class pg_backend;

// Reads its rows from the connection it shares with its backend. It holds a plain pointer to that
// backend, which must outlive it. Once done_ is set it must not fetch results again, since those
// waiting on the connection may by then belong to another statement.
class pg_cursor : public cursor {
public:
    pg_cursor(pg_backend& owner, result_ptr first);
    ~pg_cursor() override;
    bool next(row& into) override;
    std::vector<std::string> const& names() const override { return names_; }
    void drain() noexcept;

private:
    void take(PGresult* r, row& into);

    pg_backend* owner_;
    result_ptr pending_;
    std::vector<std::string> names_;
    bool done_ = false;
};

// Holds one connection, which can carry one streamed statement at a time; active_ points, without
// owning it, to the cursor being read. Each path that sends SQL calls finish_results first, so a
// new statement ends the previous cursor: its unread rows are dropped and its next returns false.
class pg_backend : public backend {
public:
    pg_backend(std::string uri, std::string user, std::string password, unsigned charset)
        : uri_(std::move(uri)), user_(std::move(user)), password_(std::move(password)), charset_(charset) {
        open();
    }
    ~pg_backend() override {
        // Draining reads from the connection, so it has to come before PQfinish.
        finish_results();
        PQfinish(conn_);
    }

    // Picks the code in order of preference: an ORA- number in the message, then the SQLSTATE,
    // then the state of the connection. A function that raises "ORA-00942: ..." is thus reported
    // as 942 whatever its SQLSTATE. The message is copied before the throw, so the caller's result
    // may be cleared during unwinding.
    [[noreturn]] void fail_result(PGresult* r, std::string const& what = {}) {
        std::string message = r ? trimmed(PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)) : std::string();
        if (message.empty()) message = trimmed(PQerrorMessage(conn_));
        int code = oracle_code_of(message);
        if (!code) code = r ? code_of_state(PQresultErrorField(r, PG_DIAG_SQLSTATE)) : code::none;
        if (!code && PQstatus(conn_) != CONNECTION_OK) code = code::lost_connection;
        throw error(what.empty() ? message : what + ": " + message, code);
    }
    [[noreturn]] void fail_connection() {
        std::string const message = trimmed(PQerrorMessage(conn_));
        int const code = PQstatus(conn_) != CONNECTION_OK ? code::lost_connection : code::none;
        throw error(message.empty() ? std::string("the server did not answer") : message, code);
    }

    result_ptr exec(std::string const& sql) {
        finish_results();
        result_ptr r(PQexec(conn_, sql.c_str()));
        check(r);
        return r;
    }
    void check(result_ptr const& r) {
        auto const st = r.r ? PQresultStatus(r.r) : PGRES_FATAL_ERROR;
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) fail_result(r.r);
    }

    // The parameter arrays in the form libpq wants. The pointers refer to the strings in values:
    // moving the struct keeps them valid, but a copy would still point into the original.
    struct texts {
        std::vector<std::string> values;
        std::vector<char const*> pointers;
        std::vector<unsigned> types;
    };
    static texts texts_of(std::vector<param> const& params, bool typed) {
        texts t;
        for (param const& p : params) {
            t.values.push_back(p.is_integer() ? std::to_string(p.integer_value()) : p.text_value());
            // Type 0 leaves the server to infer the parameter's type from the statement.
            t.types.push_back(typed ? (p.is_integer() ? int4_oid : text_oid) : 0u);
        }
        // Taken only once values is complete, because a growing vector moves its strings and would
        // leave earlier pointers dangling.
        for (auto const& v : t.values) t.pointers.push_back(v.c_str());
        return t;
    }
    result_ptr exec_params(std::string const& sql, std::vector<param> const& params, bool typed = false) {
        finish_results();
        texts const t = texts_of(params, typed);
        result_ptr r(PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()),
                                  reinterpret_cast<Oid const*>(t.types.data()), t.pointers.data(), nullptr, nullptr,
                                  0));
        check(r);
        return r;
    }
    std::unique_ptr<cursor> stream(std::string const& sql, std::vector<param> const& params) {
        // libpq refuses to send a statement while results of an earlier one are unread.
        finish_results();
        texts const t = texts_of(params, false);
        if (!PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr, t.pointers.data(),
                               nullptr, nullptr, 0))
            fail_connection();
        // Takes effect only between sending the statement and fetching its first result.
        PQsetSingleRowMode(conn_);
        result_ptr first(PQgetResult(conn_));
        // The first result shows how the statement went: a single tuple is the first row, and the
        // other two accepted states mean that there are no rows. Errors in the statement itself
        // are therefore thrown here and not at the first next.
        auto const st = first.r ? PQresultStatus(first.r) : PGRES_FATAL_ERROR;
        if (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) {
            // Take the rest of the answer before the connection is used again.
            while (PGresult* more = PQgetResult(conn_)) PQclear(more);
            fail_result(first.r);
        }
        auto c = std::make_unique<pg_cursor>(*this, std::move(first));
        active_ = c.get();
        return c;
    }

    void run(std::string const& sql) override { exec(sql); }
    void commit() override {
        result_ptr r = exec("COMMIT");
        // A transaction that had failed ends in a rollback that libpq
        // reports as success.
        if (std::strcmp(PQcmdStatus(r.r), "ROLLBACK") == 0)
            throw error("the transaction had failed and was rolled back", code::none);
    }
    std::string table_name(std::string const& name) const override { return name; }
    std::int64_t execute(std::string const& sql, std::vector<param> const& params) override {
        result_ptr r = exec_params(sql, params);
        char const* n = PQcmdTuples(r.r);
        // The count is an empty string for statements that affect no rows by nature, such as DDL;
        // these return 0.
        return n && *n ? std::strtoll(n, nullptr, 10) : 0;
    }
    std::unique_ptr<cursor> query(std::string const& sql, std::vector<param> const& params) override {
        return stream(sql, params);
    }
    // Works in two steps: the function returns the name of an open portal, then its rows are
    // streamed with FETCH. A function f with two parameters gives "SELECT f($1, $2)". Parameters
    // are sent as int4 or text so that the server can choose among overloads. An ordinary portal
    // closes with its transaction, so the call needs one that stays open while the rows are read.
    std::unique_ptr<cursor> call(std::string const& function, std::vector<param> const& params) override {
        std::string sql = "SELECT " + function + "(";
        for (std::size_t i = 0; i < params.size(); ++i) sql += (i ? ", $" : "$") + std::to_string(i + 1);
        sql += ")";
        result_ptr r = exec_params(sql, params, true);
        if (PQntuples(r.r) != 1 || PQnfields(r.r) != 1 || PQftype(r.r, 0) != refcursor_oid ||
            PQgetisnull(r.r, 0, 0))
            throw error("stored function " + function + " does not return a refcursor", code::undefined_function);
        std::string const portal = PQgetvalue(r.r, 0, 0);
        return stream("FETCH ALL FROM " + quote(portal), {});
    }
    void check_query(std::string const& sql) override {
        finish_results();
        // Preparing makes the server parse the statement and look up its tables and columns
        // without running it.
        result_ptr r(PQprepare(conn_, "", sql.c_str(), 0, nullptr));
        check(r);
    }
    bool has_table(std::string const& name) override {
        // to_regclass yields null for an unknown name where a cast would raise an error and fail
        // the current transaction.
        result_ptr r = exec_params("SELECT to_regclass($1) IS NOT NULL", {param::text(name)});
        return PQntuples(r.r) == 1 && std::strcmp(PQgetvalue(r.r, 0, 0), "t") == 0;
    }
    std::vector<std::string> columns_of(std::string const& name) override {
        // Positive attnum values leave out system columns, and dropped columns stay in the catalog
        // until filtered out. An unknown table gives an empty list, not an error.
        result_ptr r = exec_params("SELECT attname FROM pg_attribute WHERE attrelid = to_regclass($1) AND attnum > 0 "
                                   "AND NOT attisdropped ORDER BY attnum",
                                   {param::text(name)});
        std::vector<std::string> out;
        for (int i = 0; i < PQntuples(r.r); ++i) out.emplace_back(PQgetvalue(r.r, i, 0));
        return out;
    }
    void set_schema(std::string const& name) override { exec("SET search_path TO " + name); }
    void listen(std::string const& channel) override {
        // The channel is recorded only after LISTEN has succeeded, so a failed attempt can be
        // repeated.
        if (listening_.count(channel)) return;
        exec("LISTEN " + quote(channel));
        listening_.insert(channel);
    }
    // Returns in the same way after a notification, other traffic or the time limit, and discards
    // the notifications, so a caller has to look for the change itself.
    void wait_for_change(std::chrono::milliseconds limit) override {
        finish_results();
        pollfd p{PQsocket(conn_), POLLIN, 0};
        if (p.fd < 0) fail_connection();
        if (::poll(&p, 1, static_cast<int>(limit.count())) > 0) {
            if (!PQconsumeInput(conn_)) fail_connection();
            while (PGnotify* n = PQnotifies(conn_)) PQfreemem(n);
        }
    }
    // Doubles inner quotation marks, so a"b becomes "a""b". Quoting also keeps the case of the
    // name, which PostgreSQL would otherwise fold to lower case.
    std::string quote(std::string const& name) const override {
        std::string out = "\"";
        for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
        return out + "\"";
    }
    // Reports the last state libpq has noticed, without asking the server; a dropped link can
    // still look healthy until the next exchange.
    bool healthy() override { return conn_ && PQstatus(conn_) == CONNECTION_OK; }
    void reconnect() override {
        finish_results();
        // LISTEN belongs to the server session, which the reset ends. With the set emptied, later
        // listen calls register their channels again; nothing here does so by itself.
        listening_.clear();
        PQreset(conn_);
        if (PQstatus(conn_) != CONNECTION_OK)
            throw error(trimmed(PQerrorMessage(conn_)), code::unreachable);
        PQsetNoticeProcessor(conn_, drop_notice, nullptr);
    }
    void finish_results() override {
        if (active_) active_->drain();
        active_ = nullptr;
    }
    void released(pg_cursor* c) noexcept {
        // An older cursor may be destroyed after a newer one has become active, and must not clear
        // the newer one's entry.
        if (active_ == c) active_ = nullptr;
    }
    PGconn* conn() const noexcept { return conn_; }

private:
    void open() {
        std::vector<char const*> keys{"dbname", "connect_timeout", "fallback_application_name"};
        std::vector<char const*> values{uri_.c_str(), "10", "tollary"};
        if (!user_.empty()) {
            keys.push_back("user");
            values.push_back(user_.c_str());
        }
        if (!password_.empty()) {
            keys.push_back("password");
            values.push_back(password_.c_str());
        }
        // 871 and 873 are the ids that charset_id gives for UTF8 and AL32UTF8; both select the
        // same client encoding.
        if (charset_ == 871 || charset_ == 873) {
            keys.push_back("client_encoding");
            values.push_back("UTF8");
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        // The last argument lets dbname be read as a whole URI. Later entries override what the
        // URI says, so a given user or password wins over one written there. Both arrays must stay
        // parallel and end in null.
        conn_ = PQconnectdbParams(keys.data(), values.data(), 1);
        if (!conn_) throw error("out of memory for a PostgreSQL connection", code::unreachable);
        if (PQstatus(conn_) != CONNECTION_OK) {
            std::string const message = trimmed(PQerrorMessage(conn_));
            // open runs in the constructor, and a constructor that throws gets no destructor call,
            // so the failed connection is released here.
            PQfinish(conn_);
            conn_ = nullptr;
            throw error(message, code::unreachable);
        }
        PQsetNoticeProcessor(conn_, drop_notice, nullptr);
    }

    std::string uri_, user_, password_;
    unsigned charset_;
    PGconn* conn_ = nullptr;
    pg_cursor* active_ = nullptr;
    std::set<std::string> listening_;
};

// Column names are taken from the first result, which describes the columns even when there are no
// rows. A first row stays in pending_ for the first call of next.
pg_cursor::pg_cursor(pg_backend& owner, result_ptr first) : owner_(&owner), pending_(std::move(first)) {
    PGresult* r = pending_.r;
    for (int i = 0; i < PQnfields(r); ++i) names_.emplace_back(PQfname(r, i));
    if (PQresultStatus(r) != PGRES_SINGLE_TUPLE) {
        // No rows: the final result came first.
        pending_ = result_ptr();
        drain();
    }
}

pg_cursor::~pg_cursor() {
    drain();
    owner_->released(this);
}

// Reads until PQgetResult returns null, which is what makes the connection ready for another
// statement. A second call does nothing.
void pg_cursor::drain() noexcept {
    if (done_) return;
    done_ = true;
    pending_ = result_ptr();
    while (PGresult* r = PQgetResult(owner_->conn())) PQclear(r);
}

// In single-row mode each result holds one row, hence row 0 throughout. SQL null becomes an unset
// value, distinct from an empty string.
void pg_cursor::take(PGresult* r, row& into) {
    int const n = PQnfields(r);
    auto& values = into.values();
    values.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        auto& v = values[static_cast<std::size_t>(i)];
        if (PQgetisnull(r, 0, i)) {
            v.reset();
            continue;
        }
        char const* text = PQgetvalue(r, 0, i);
        std::size_t const len = static_cast<std::size_t>(PQgetlength(r, 0, i));
        // Assigning to an existing string reuses its buffer when the caller passes the same row
        // again.
        if (v)
            v->assign(text, len);
        else
            v.emplace(text, len);
    }
}

bool pg_cursor::next(row& into) {
    if (pending_.r) {
        take(pending_.r, into);
        pending_ = result_ptr();
        return true;
    }
    if (done_) return false;
    result_ptr r(PQgetResult(owner_->conn()));
    // A null result means that nothing is left to read and is treated as the normal end.
    auto const st = r.r ? PQresultStatus(r.r) : PGRES_TUPLES_OK;
    if (st == PGRES_SINGLE_TUPLE) {
        take(r.r, into);
        return true;
    }
    if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK) {
        drain();
        owner_->released(this);
        return false;
    }
    // The server can fail after some rows have been delivered. The rest is read and the cursor
    // released before the throw, so the connection can take another statement and a later next
    // returns false.
    done_ = true;
    while (PGresult* more = PQgetResult(owner_->conn())) PQclear(more);
    owner_->released(this);
    owner_->fail_result(r.r);
}

} // namespace

void check_postgresql_target(std::string const& uri) {
    char* message = nullptr;
    // Only parses the text; no connection is attempted, so a malformed URI is reported without
    // reaching a server.
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &message);
    if (!options) {
        std::string const text = message ? trimmed(message) : std::string("not a PostgreSQL URI");
        PQfreemem(message);
        throw error("cannot read the tnsname: " + text, code::unresolved_name);
    }
    PQconninfoFree(options);
}

std::unique_ptr<backend> open_postgresql(std::string const& uri, std::string const& user,
                                         std::string const& password, unsigned charset) {
    return std::make_unique<pg_backend>(uri, user, password, charset);
}

} // namespace dbdrv::detail
