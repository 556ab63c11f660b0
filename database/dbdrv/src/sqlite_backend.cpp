// The SQLite driver: "sqlite:PATH". One database file, one schema; stored
// functions are the bodies kept in the table dbdrv_procedures.

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "backend.hpp"
#include "dbdrv/names.hpp"

namespace dbdrv::detail {

namespace {

// Picks the error number, the most specific source first: an Oracle number inside the message
// wins, then the result code together with the wording SQLite uses. Anything unrecognised becomes
// code::none.
int code_of(sqlite3* db, int rc, std::string const& message) {
    if (int const ora = oracle_code_of(message)) return ora;
    // Extended codes are switched on in open(), so the primary code is the low byte: 2067 (unique
    // constraint) & 0xFF is 19, SQLITE_CONSTRAINT.
    int const primary = rc & 0xFF;
    if (primary == SQLITE_CONSTRAINT && (message.find("UNIQUE") != std::string::npos ||
                                         message.find("PRIMARY KEY") != std::string::npos))
        return code::unique_violation;
    // rfind with position 0 matches only at the start of the message.
    if (message.rfind("no such table", 0) == 0) return code::table_missing;
    if (message.rfind("no such column", 0) == 0) return code::invalid_identifier;
    if (message.find("syntax error") != std::string::npos) return code::invalid_sql;
    (void)db;
    return code::none;
}

// Call this straight after the failing call, since sqlite3_errmsg describes the latest one on the
// connection. The text is copied before the throw unwinds and finalizes statements.
[[noreturn]] void fail(sqlite3* db, int rc, std::string const& what) {
    std::string const message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw error(what.empty() ? message : what + ": " + message, code_of(db, rc, message));
}

// Sole owner of a prepared statement. Moving empties the source, and finalizing a null pointer
// does nothing, so the statement is finalized once.
struct statement {
    sqlite3_stmt* s = nullptr;
    statement() = default;
    statement(statement&& o) noexcept : s(o.s) { o.s = nullptr; }
    statement& operator=(statement&&) = delete;
    ~statement() { sqlite3_finalize(s); }
};

// Prepares exactly one statement; another after it is refused.
statement prepare(sqlite3* db, std::string const& sql) {
    statement st;
    char const* tail = nullptr;
    // Compiling resolves table and column names, so a missing table is reported here and not at
    // the first step.
    int const rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st.s, &tail);
    if (rc != SQLITE_OK) fail(db, rc, "");
    // Empty text or a bare comment compiles without error but yields no statement.
    if (!st.s) throw error("no statement in '" + sql + "'", code::invalid_sql);
    // Skips blanks and control characters after the statement; the first other character decides
    // the matter, and the loop ends there.
    for (char const* p = tail; p && *p; ++p) {
        if (static_cast<unsigned char>(*p) > ' ') {
            // Comments after the statement are fine, another statement is not.
            sqlite3_stmt* more = nullptr;
            char const* rest = nullptr;
            int const rc2 = sqlite3_prepare_v2(db, p, -1, &more, &rest);
            // After "SELECT 1; -- note" the rest compiles to nothing and is accepted. After
            // "SELECT 1; SELECT 2" it yields a statement, and a rest that does not compile is
            // refused too.
            bool const empty = rc2 == SQLITE_OK && !more;
            sqlite3_finalize(more);
            if (!empty) throw error("more than one statement in '" + sql + "'", code::invalid_sql);
            break;
        }
    }
    return st;
}

// $1, $2, ... by name (the statement texts) and ?1, ?2, ... by number (the
// stored bodies) both reach parameter n.
void bind(sqlite3* db, sqlite3_stmt* s, std::vector<param> const& params) {
    int const count = sqlite3_bind_parameter_count(s);
    for (int i = 1; i <= count; ++i) {
        char const* name = sqlite3_bind_parameter_name(s, i);
        std::size_t n = 0;
        if (name && (name[0] == '$' || name[0] == '?' || name[0] == ':'))
            n = static_cast<std::size_t>(std::strtoul(name + 1, nullptr, 10));
        else if (!name)
            n = static_cast<std::size_t>(i);
        // A placeholder without a number in its name, or beyond the values given, is bound to NULL
        // and raises no error.
        if (n == 0 || n > params.size()) {
            sqlite3_bind_null(s, i);
            continue;
        }
        param const& p = params[n - 1];
        // Integers are bound as integers so that they compare as numbers. SQLITE_TRANSIENT makes
        // SQLite copy the text, because a cursor steps the statement after the caller's params may
        // be gone.
        int const rc = p.is_integer() ? sqlite3_bind_int64(s, i, p.integer_value())
                                      : sqlite3_bind_text(s, i, p.text_value().data(),
                                                          static_cast<int>(p.text_value().size()), SQLITE_TRANSIENT);
        if (rc != SQLITE_OK) fail(db, rc, "bind");
    }
}

// Yields rows lazily, one sqlite3_step for each next(). It owns the statement but only borrows the
// connection. Column names are copied at construction, so they are available even when there are
// no rows.
class sqlite_cursor : public cursor {
public:
    sqlite_cursor(sqlite3* db, statement st) : db_(db), st_(std::move(st)) {
        int const n = sqlite3_column_count(st_.s);
        for (int i = 0; i < n; ++i) {
            char const* name = sqlite3_column_name(st_.s, i);
            names_.emplace_back(name ? name : "");
        }
    }
    bool next(row& into) override {
        // Stepping a finished statement again would restart it and deliver the rows a second time,
        // so done_ is set at the end and also on failure.
        if (done_) return false;
        int const rc = sqlite3_step(st_.s);
        if (rc == SQLITE_DONE) {
            done_ = true;
            return false;
        }
        if (rc != SQLITE_ROW) {
            done_ = true;
            fail(db_, rc, "");
        }
        auto& values = into.values();
        int const n = sqlite3_column_count(st_.s);
        // The caller's row is reused: strings left from the previous row are assigned over below
        // and can keep their buffers.
        values.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            auto& v = values[static_cast<std::size_t>(i)];
            // The type must be asked before sqlite3_column_text, which may convert the value and
            // leave the type undefined.
            if (sqlite3_column_type(st_.s, i) == SQLITE_NULL) {
                v.reset();
                continue;
            }
            auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(st_.s, i));
            // Asked after the text call, so it counts the bytes of the UTF-8 form. Passing the
            // length keeps embedded NUL characters.
            int const bytes = sqlite3_column_bytes(st_.s, i);
            if (v)
                v->assign(text ? text : "", static_cast<std::size_t>(bytes));
            else
                v.emplace(text ? text : "", static_cast<std::size_t>(bytes));
        }
        return true;
    }
    std::vector<std::string> const& names() const override { return names_; }

private:
    sqlite3* db_;
    statement st_;
    std::vector<std::string> names_;
    bool done_ = false;
};

class sqlite_backend : public backend {
public:
    // path_ is set before open() uses it. If open() throws, the destructor does not run, so open()
    // closes its own handle.
    explicit sqlite_backend(std::string path) : path_(std::move(path)) { open(); }
    // close_v2 tolerates statements that are still alive: the connection is released once the last
    // of them is finalized, so a cursor may outlast the backend.
    ~sqlite_backend() override { sqlite3_close_v2(db_); }

    // Runs text that may hold several statements, without parameters, and drops any rows. The
    // message is allocated by SQLite, so it is copied and then freed before the throw.
    void run(std::string const& sql) override {
        char* message = nullptr;
        int const rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            std::string const text = message ? message : sqlite3_errstr(rc);
            sqlite3_free(message);
            throw error(text, code_of(db_, rc, text));
        }
    }
    std::int64_t execute(std::string const& sql, std::vector<param> const& params) override {
        statement st = prepare(db_, sql);
        bind(db_, st.s, params);
        sqlite3_int64 const before = sqlite3_total_changes64(db_);
        int rc;
        // Stepping to the end is what completes the statement; rows it returns are ignored.
        while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) fail(db_, rc, "");
        // sqlite3_changes64 keeps the count of the last INSERT, UPDATE or
        // DELETE: only such a statement (which moved the total) has rows.
        return sqlite3_total_changes64(db_) == before ? 0 : sqlite3_changes64(db_);
    }
    // Errors in the SQL or its binding surface here, while errors during execution surface in the
    // cursor's next().
    std::unique_ptr<cursor> query(std::string const& sql, std::vector<param> const& params) override {
        statement st = prepare(db_, sql);
        bind(db_, st.s, params);
        return std::make_unique<sqlite_cursor>(db_, std::move(st));
    }
    // Looks the body up by name, ignoring case, then prepares that body as an ordinary statement
    // and binds the arguments to it. The name is bound as a value and never becomes part of the
    // SQL. A NULL or empty body fails in prepare with invalid_sql.
    std::unique_ptr<cursor> call(std::string const& function, std::vector<param> const& params) override {
        std::string body;
        {
            // Without this check a database lacking the table would report table_missing instead
            // of undefined_function.
            if (!has_table("dbdrv_procedures"))
                throw error("stored function " + function + " is not defined: the database has no table "
                            "dbdrv_procedures", code::undefined_function);
            // This statement is finalized at the end of the block, so the lookup holds no read
            // open while the body's cursor is in use.
            statement st = prepare(db_, "SELECT body FROM dbdrv_procedures WHERE name = $1 COLLATE NOCASE");
            bind(db_, st.s, {param::text(function)});
            int const rc = sqlite3_step(st.s);
            if (rc == SQLITE_DONE)
                throw error("stored function " + function + " is not defined in dbdrv_procedures",
                            code::undefined_function);
            if (rc != SQLITE_ROW) fail(db_, rc, "");
            auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(st.s, 0));
            body.assign(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(st.s, 0)));
        }
        statement st = prepare(db_, body);
        bind(db_, st.s, params);
        return std::make_unique<sqlite_cursor>(db_, std::move(st));
    }
    void check_query(std::string const& sql) override {
        // Preparing without stepping checks syntax and names but runs nothing.
        statement st = prepare(db_, sql);
        if (!sqlite3_stmt_readonly(st.s)) throw error("not a read-only statement: '" + sql + "'", code::invalid_sql);
    }
    bool has_table(std::string const& name) override {
        statement st = prepare(db_, "SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = $1 "
                                    "COLLATE NOCASE");
        bind(db_, st.s, {param::text(last_part(name))});
        int const rc = sqlite3_step(st.s);
        // A locked or damaged database must raise an error here, not look like a missing table.
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(db_, rc, "");
        return rc == SQLITE_ROW;
    }
    std::vector<std::string> columns_of(std::string const& name) override {
        std::vector<std::string> out;
        // An empty list means there is no such table; no error is raised.
        if (!has_table(name)) return out;
        statement st = prepare(db_, "SELECT name FROM pragma_table_info($1) ORDER BY cid");
        bind(db_, st.s, {param::text(last_part(name))});
        int rc;
        while ((rc = sqlite3_step(st.s)) == SQLITE_ROW)
            out.emplace_back(reinterpret_cast<char const*>(sqlite3_column_text(st.s, 0)));
        if (rc != SQLITE_DONE) fail(db_, rc, "");
        return out;
    }
    std::string table_name(std::string const& name) const override { return last_part(name); }
    void set_schema(std::string const&) override {}
    void listen(std::string const&) override {}
    // There is no notification to wait for: this sleeps for the whole limit and the caller has to
    // look again afterwards.
    void wait_for_change(std::chrono::milliseconds limit) override { std::this_thread::sleep_for(limit); }
    // Doubles inner quotes, so a"b becomes "a""b" and the name cannot end the quoting early.
    std::string quote(std::string const& name) const override {
        std::string out = "\"";
        for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
        return out + "\"";
    }
    // The file is the server: once it is gone from its path (removed or
    // moved away), the connection counts as broken, though SQLite could
    // still read the old file.
    bool healthy() override {
        struct stat st {};
        return db_ != nullptr && ::stat(path_.c_str(), &st) == 0;
    }
    void reconnect() override {
        sqlite3_close_v2(db_);
        // Cleared before open(), so that if it throws healthy() reports false and the destructor
        // does not close the old handle again.
        db_ = nullptr;
        open();
    }
    void finish_results() override {}

private:
    void open() {
        check_sqlite_target(path_);
        // Without SQLITE_OPEN_CREATE a file that vanishes after the check above is an error, not a
        // new empty database.
        int const rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            // SQLite usually hands out a handle even when opening fails; it carries the message
            // and still has to be closed.
            std::string const message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw error("cannot open the database file " + path_ + ": " + message, code::unreachable);
        }
        // A statement that meets another connection's lock retries for up to 5 seconds before
        // failing as busy.
        sqlite3_busy_timeout(db_, 5000);
        sqlite3_extended_result_codes(db_, 1);
    }

    std::string path_;
    sqlite3* db_ = nullptr;
};

} // namespace

// stat follows symbolic links, so a link to a regular file passes while a directory does not.
void check_sqlite_target(std::string const& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw error("no database file " + path, code::unreachable);
}

std::unique_ptr<backend> open_sqlite(std::string const& path) { return std::make_unique<sqlite_backend>(path); }

} // namespace dbdrv::detail
