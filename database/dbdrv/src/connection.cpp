#include "dbdrv/connection.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include "backend.hpp"
#include "dbdrv/names.hpp"

namespace dbdrv {

namespace detail {
cursor::~cursor() = default;
backend::~backend() = default;
} // namespace detail

result::result() = default;
result::result(std::unique_ptr<detail::cursor> c) : cursor_(std::move(c)) {}
result::result(result&&) noexcept = default;
result& result::operator=(result&&) noexcept = default;
result::~result() = default;

bool result::next(row& into) { return cursor_ && cursor_->next(into); }

std::vector<std::string> const& result::column_names() const {
    static std::vector<std::string> const none;
    return cursor_ ? cursor_->names() : none;
}

std::int32_t number_to_int(std::optional<std::string> const& value) {
    if (!value) throw error("a NULL number", code::null_value);
    return row({value}).get_int(0);
}

namespace {

enum class driver { none, sqlite, postgresql };

std::size_t characters(std::string const& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void check_rooms(std::vector<param> const& params) {
    for (param const& p : params)
        if (!p.is_integer() && p.room() > 0 && characters(p.text_value()) > p.room())
            throw error("Input string value is too large to fit into the buffer (" +
                            std::to_string(characters(p.text_value())) + " characters, room for " +
                            std::to_string(p.room()) + ")",
                        code::value_too_large);
}

void check_name(std::string const& name, char const* what) {
    if (!is_identifier(name)) throw error(std::string(what) + " '" + name + "' is not an identifier", code::invalid_sql);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The subscriber rule as a condition on the queue table "tab": Oracle's
// tab.user_data.COLUMN becomes tab.COLUMN (outside quoted texts).
std::string rule_condition(std::string const& rule) {
    bool blank = std::all_of(rule.begin(), rule.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    if (blank) return "1 = 1";
    static std::string const prefix = "tab.user_data.";
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < rule.size();) {
        char const c = rule[i];
        if (quote) {
            out += c;
            if (c == quote) quote = 0;
            ++i;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out += c;
            ++i;
            continue;
        }
        if (rule.size() - i >= prefix.size() && lower(rule.substr(i, prefix.size())) == prefix &&
            (i == 0 || !(std::isalnum(static_cast<unsigned char>(rule[i - 1])) || rule[i - 1] == '_'))) {
            out += "tab.";
            i += prefix.size();
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

constexpr char const* subscribers_table =
    "CREATE TABLE IF NOT EXISTS dbdrv_subscribers (queue TEXT NOT NULL, name TEXT NOT NULL, id INTEGER NOT NULL "
    "UNIQUE, rule TEXT NOT NULL, last_msgid BIGINT NOT NULL, PRIMARY KEY (queue, name))";

} // namespace

struct connection::state {
    driver kind = driver::none;
    std::string target;
    std::unique_ptr<detail::backend> db;
    bool begun_once = false;
    bool in_session = false;
    bool in_transaction = false;
    std::string user, password;
    unsigned charset = 0;
    // Marks taken by dequeues since the last commit: (queue, subscriber) to msgid.
    std::map<std::pair<std::string, std::string>, std::int64_t> marks;
};

connection::connection() : s_(std::make_unique<state>()) {}
connection::~connection() { logoff(); }

bool connection::attached() const noexcept { return s_->kind != driver::none; }
bool connection::in_session() const noexcept { return s_->in_session; }
void connection::set_charset(unsigned id) noexcept { s_->charset = id; }

void connection::attach(std::string const& tnsname) {
    logoff();
    if (tnsname.rfind("sqlite:", 0) == 0) {
        std::string const path = tnsname.substr(7);
        detail::check_sqlite_target(path);
        s_->kind = driver::sqlite;
        s_->target = path;
        return;
    }
    if (tnsname.rfind("postgresql://", 0) == 0 || tnsname.rfind("postgres://", 0) == 0) {
        detail::check_postgresql_target(tnsname);
        s_->kind = driver::postgresql;
        s_->target = tnsname;
        return;
    }
    throw error("no database driver for the tnsname '" + redacted(tnsname) +
                    "' (expected sqlite:PATH or postgresql://...)",
                code::unresolved_name);
}

void connection::begin_session(std::string const& user, std::string const& password) {
    if (s_->kind == driver::none) throw error("not attached to a database", code::unreachable);
    s_->user = user;
    s_->password = password;
    if (!s_->db) {
        s_->db = s_->kind == driver::sqlite ? detail::open_sqlite(s_->target)
                                            : detail::open_postgresql(s_->target, user, password, s_->charset);
    }
    s_->begun_once = true;
    s_->in_session = true;
    s_->in_transaction = false;
}

void connection::end_session() {
    if (!s_->in_session) return;
    s_->in_session = false;
    s_->marks.clear();
    if (s_->in_transaction) {
        s_->in_transaction = false;
        if (s_->db) s_->db->run("ROLLBACK");
    }
}

void connection::reopen_session() {
    if (!s_->begun_once)
        throw error("First session must be started with session_begin()", code::no_session_begun);
    if (s_->in_transaction && s_->db) {
        // A session reopened without its end: what it left is not kept.
        s_->in_transaction = false;
        try {
            s_->db->run("ROLLBACK");
        } catch (error const&) {
        }
    }
    if (!s_->db) {
        s_->db = s_->kind == driver::sqlite
                     ? detail::open_sqlite(s_->target)
                     : detail::open_postgresql(s_->target, s_->user, s_->password, s_->charset);
    } else if (!s_->db->healthy()) {
        s_->db->reconnect();
    }
    s_->in_session = true;
    s_->in_transaction = false;
    s_->marks.clear();
}

void connection::logoff() noexcept {
    s_->in_session = false;
    s_->in_transaction = false;
    s_->begun_once = false;
    s_->marks.clear();
    s_->db.reset();
    s_->kind = driver::none;
    s_->target.clear();
}

detail::backend& connection::live() {
    if (!s_->in_session || !s_->db) throw error("not logged on", code::not_logged_on);
    return *s_->db;
}

void connection::begin_if_needed() {
    if (s_->in_transaction) return;
    live().run("BEGIN");
    s_->in_transaction = true;
}

void connection::set_current_schema(std::string const& name) {
    detail::backend& db = live();
    check_name(name, "schema");
    db.set_schema(name);
}

std::int64_t connection::execute(std::string const& sql, std::vector<param> const& params) {
    check_rooms(params);
    begin_if_needed();
    return live().execute(sql, params);
}

result connection::query(std::string const& sql, std::vector<param> const& params) {
    check_rooms(params);
    begin_if_needed();
    return result(live().query(sql, params));
}

result connection::call(std::string const& function, std::vector<param> const& params) {
    check_name(function, "stored function");
    check_rooms(params);
    begin_if_needed();
    return result(live().call(function, params));
}

void connection::flush_marks() {
    if (s_->marks.empty()) return;
    begin_if_needed();
    for (auto const& [key, msgid] : s_->marks)
        live().execute("UPDATE dbdrv_subscribers SET last_msgid = $1 WHERE queue = $2 AND name = $3 AND "
                       "last_msgid < $1",
                       {param::integer(msgid), param::text(key.first), param::text(key.second)});
}

void connection::commit() {
    detail::backend& db = live();
    flush_marks();
    s_->marks.clear();
    if (!s_->in_transaction) return;
    s_->in_transaction = false;
    db.commit();
}

void connection::rollback() {
    detail::backend& db = live();
    s_->marks.clear();
    if (!s_->in_transaction) return;
    s_->in_transaction = false;
    db.run("ROLLBACK");
}

// -- the queue ----------------------------------------------------------------

payload_type connection::describe_type(std::string const& name) {
    detail::backend& db = live();
    check_name(name, "payload type");
    auto const columns = db.columns_of(db.table_name(name));
    if (columns.empty()) throw error("no payload type " + name + " (a table of five columns)", code::object_missing);
    if (columns.size() != 5)
        throw error("the payload type " + name + " has " + std::to_string(columns.size()) +
                        " attributes; five are expected",
                    code::object_missing);
    payload_type t;
    t.name = name;
    std::copy(columns.begin(), columns.end(), t.attributes.begin());
    return t;
}

namespace {

struct subscriber {
    std::string name;
    std::int64_t id = -1;
    std::string rule;
    std::int64_t last = 0;
};

} // namespace

// The subscriber of (queue, name), or of the id when name is empty.
static std::optional<subscriber> find_subscriber(detail::backend& db, std::string const& queue,
                                                 std::string const& name, std::int64_t id) {
    if (!db.has_table("dbdrv_subscribers")) return std::nullopt;
    auto c = name.empty() ? db.query("SELECT name, id, rule, last_msgid FROM dbdrv_subscribers WHERE queue = $1 AND "
                                     "id = $2",
                                     {param::text(queue), param::integer(id)})
                          : db.query("SELECT name, id, rule, last_msgid FROM dbdrv_subscribers WHERE queue = $1 AND "
                                     "name = $2",
                                     {param::text(queue), param::text(name)});
    row r;
    if (!c->next(r)) return std::nullopt;
    subscriber s{r.get_text(0), r.get_int64(1), r.get_text(2), r.get_int64(3)};
    while (c->next(r)) {
    }
    return s;
}

static std::string select_text(detail::backend& db, std::string const& table, payload_type const* type,
                               std::string const& condition, bool count) {
    std::string sql = "SELECT ";
    if (count) {
        sql += "COUNT(*)";
    } else {
        sql += "tab.msgid";
        for (auto const& a : type->attributes) sql += ", tab." + db.quote(a);
    }
    sql += " FROM " + db.table_name(table) + " tab WHERE tab.msgid > $1 AND (" + condition + ")";
    if (!count) sql += " ORDER BY tab.msgid LIMIT 1";
    return sql;
}

static void check_rule(detail::backend& db, std::string const& queue, std::string const& rule) {
    try {
        db.check_query(select_text(db, queue, nullptr, rule_condition(rule), true));
    } catch (error const& e) {
        throw error("the subscriber rule '" + rule + "' does not compile: " + e.what(), code::bad_rule);
    }
}

void connection::add_subscriber(std::string const& queue, std::string const& name, std::string const& rule) {
    detail::backend& db = live();
    check_name(queue, "queue");
    if (!db.has_table(db.table_name(queue))) throw error("no queue table " + queue, code::queue_missing);
    std::string const key = lower(queue);
    std::string const agent = upper(name);
    if (find_subscriber(db, key, agent, 0))
        throw error("the agent " + agent + " is a subscriber of " + queue + " already", code::subscriber_exists);
    check_rule(db, queue, rule);
    begin_if_needed();
    db.execute(subscribers_table, {});
    std::int64_t newest = 0, next_id = 1;
    {
        auto c = db.query("SELECT COALESCE(MAX(msgid), 0) FROM " + db.table_name(queue), {});
        row r;
        if (c->next(r)) newest = r.get_int64(0);
        while (c->next(r)) {
        }
    }
    {
        auto c = db.query("SELECT COALESCE(MAX(id), 0) + 1 FROM dbdrv_subscribers", {});
        row r;
        if (c->next(r)) next_id = r.get_int64(0);
        while (c->next(r)) {
        }
    }
    db.execute("INSERT INTO dbdrv_subscribers (queue, name, id, rule, last_msgid) VALUES ($1, $2, $3, $4, $5)",
               {param::text(key), param::text(agent), param::integer(next_id), param::text(rule),
                param::integer(newest)});
}

void connection::remove_subscriber(std::string const& queue, std::string const& name) {
    detail::backend& db = live();
    check_name(queue, "queue");
    std::string const agent = upper(name);
    if (!db.has_table("dbdrv_subscribers"))
        throw error("the agent " + agent + " is not a subscriber of " + queue, code::not_a_subscriber);
    begin_if_needed();
    if (db.execute("DELETE FROM dbdrv_subscribers WHERE queue = $1 AND name = $2",
                   {param::text(lower(queue)), param::text(agent)}) == 0)
        throw error("the agent " + agent + " is not a subscriber of " + queue, code::not_a_subscriber);
    s_->marks.erase({lower(queue), agent});
}

std::int64_t connection::subscriber_id(std::string const& queue, std::string const& name) {
    detail::backend& db = live();
    check_name(queue, "queue");
    auto const s = find_subscriber(db, lower(queue), upper(name), 0);
    return s ? s->id : -1;
}

std::int64_t connection::backlog(std::string const& queue, std::int64_t id) {
    detail::backend& db = live();
    check_name(queue, "queue");
    auto const s = find_subscriber(db, lower(queue), "", id);
    if (!s) return 0;
    if (!db.has_table(db.table_name(queue))) throw error("no queue table " + queue, code::queue_missing);
    check_rule(db, queue, s->rule);
    auto c = db.query(select_text(db, queue, nullptr, rule_condition(s->rule), true), {param::integer(s->last)});
    row r;
    std::int64_t n = 0;
    if (c->next(r)) n = r.get_int64(0);
    while (c->next(r)) {
    }
    return n;
}

queue_message connection::dequeue(std::string const& queue, std::string const& consumer, payload_type const& type,
                                  std::chrono::milliseconds wait) {
    detail::backend& db = live();
    check_name(queue, "queue");
    if (!db.healthy()) throw error("the link to the database broke", code::lost_connection);
    std::string const key = lower(queue);
    std::string const agent = upper(consumer);
    if (!db.has_table(db.table_name(queue))) throw error("no queue table " + queue, code::queue_missing);
    auto const s = find_subscriber(db, key, agent, 0);
    if (!s) throw error("the agent " + agent + " is not a subscriber of " + queue, code::not_a_subscriber);
    try {
        db.check_query(select_text(db, queue, &type, "1 = 1", false));
    } catch (error const& e) {
        throw error("the queue table " + queue + " does not hold the payload type " + type.name + ": " + e.what(),
                    code::type_mismatch);
    }
    check_rule(db, queue, s->rule);
    std::int64_t mark = s->last;
    if (auto it = s_->marks.find({key, agent}); it != s_->marks.end()) mark = std::max(mark, it->second);
    std::string const sql = select_text(db, queue, &type, rule_condition(s->rule), false);
    db.listen(lower(last_part(queue)));
    auto const deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        {
            auto c = db.query(sql, {param::integer(mark)});
            row r;
            if (c->next(r)) {
                queue_message m;
                m.msgid = r.get_int64(0);
                for (std::size_t i = 0; i < 4; ++i) m.fields[i] = r.value(i + 1);
                m.data = r.get_lob(5);
                while (c->next(r)) {
                }
                s_->marks[{key, agent}] = m.msgid;
                return m;
            }
        }
        auto const now = std::chrono::steady_clock::now();
        if (now >= deadline)
            throw error("no message for " + agent + " on " + queue + " within the wait", code::dequeue_timeout);
        db.wait_for_change(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                        std::chrono::milliseconds(1),
                                    std::chrono::milliseconds(100)));
    }
}

} // namespace dbdrv
