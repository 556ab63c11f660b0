/*
 * Runs the configured stored functions, updates and queries over one connection per session and
 * turns their rows into structures or XML text. An operation that reaches the database opens a
 * session_scope and reads its result inside it, then reports a dbdrv::error on the standard error
 * stream and rethrows it as dberror. The scope stands before the try block, so its own dberror
 * from a failed reopen passes that handler by. The session_core constructor and reconnect do the
 * connecting, and both raise max_long_size after success.
 */
#include "storeback/db_session_otl.hpp"

#include <cstdio>
#include <iostream>

#include "dbapi/settings.hpp"
#include "kerrow/core/utf8.hpp"
#include "kerrow/log/scoped_time_check.hpp"
#include "kerrow/xml/escape.hpp"
#include "kerrow/xml/xmlutil.hpp"
#include "storeback/session_scope.hpp"

namespace tollary::storeback {

namespace {

// Takes the place of the default 32760 after a successful connect. try_get_data compares against
// one less, so the longest text it returns has 1999998 characters.
constexpr std::size_t long_size = 2000000;
// Both the step and the read size in try_get_elements; the two must stay equal, or pieces would
// overlap or leave gaps.
constexpr std::size_t lob_piece = 40000;

// Fewer than `limit` characters. A character takes at least one byte, so
// only content of `limit` bytes or more is counted.
bool fits_characters(std::string const& s, std::size_t limit) {
    // The byte count settles most short texts without decoding. With a limit of 1999999, one
    // million two-byte characters are 2000000 bytes, so they get counted, and pass as 1000000.
    return s.size() < limit || kerrow::utf8_length(s.data(), s.data() + s.size()) < limit;
}

// Serves error reports only: the calls themselves hand the procedure name and the parameters to
// the connection. The arguments bring the opening parenthesis and this adds the closing one, so
// "P" and "(:a" give "begin :cur := P(:a); end;".
std::string cursor_block(std::string const& procedure, std::string const& arguments) {
    return "begin :cur := " + procedure + arguments + "); end;";
}

} // namespace

std::string format_id_list(std::vector<int> const& ids, std::size_t& position, std::size_t limit) {
    std::string text;
    while (position < ids.size()) {
        std::string const next = std::to_string(ids[position]);
        std::size_t const grown = text.size() + (text.empty() ? 0 : 1) + next.size();
        // An empty text skips this check, so a call with ids left takes at least one and the loop
        // in try_get_data must end, even when a single id is longer than the limit.
        if (!text.empty() && grown + 1 > limit) break;
        if (!text.empty()) text += ',';
        text += next;
        ++position;
    }
    return text;
}

std::string created_text(dbdrv::datetime const& d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute, d.second);
    return buf;
}

session_core::session_core(std::map<std::string, std::string> settings_, kerrow::logger_ptr logger_)
    : settings(std::move(settings_)), logger(std::move(logger_)) {
    // Works on the member, since the parameter has been moved from, and has to run before the
    // connect below reads its settings.
    parse_connect_string(settings);
    {
        // Nothing to initialise for the drivers; the check stays where the
        // callers expect the client's start-up.
        kerrow::scoped_time_check check("initializing OTL db library", 10 * 1000);
    }
    kerrow::scoped_time_check check("establishing db connection", 350 * 1000);
    try {
        attach_and_probe(connection, setting("tnsname"), setting("username"), setting("password"));
        // Reached only when the probe worked; after a failure the smaller default limit stays.
        max_long_size = long_size;
    } catch (dbdrv::error const& e) {
        std::cerr << "Error: storeback DB session:\n  Message: " << e.what() << "  Code: " << e.code() << "\n"
                  << std::flush;
    }
}

session_core::~session_core() { connection.logoff(); }

std::string session_core::setting(std::string const& key) const {
    auto const it = settings.find(key);
    return it == settings.end() ? std::string() : it->second;
}

// Reports progress on the standard output stream. After a failure the object stays usable for
// another try, and max_long_size keeps the value it had.
bool session_core::reconnect() {
    std::cout << "reconnecting to db:" << std::flush;
    connection.logoff();
    try {
        attach_and_probe(connection, setting("tnsname"), setting("username"), setting("password"));
        max_long_size = long_size;
    } catch (dbdrv::error const&) {
        std::cout << "fail\n" << std::flush;
        return false;
    }
    std::cout << "success\n" << std::flush;
    return true;
}

// The settings are copied, so later changes to the caller's map don't reach this session. core_ is
// declared before logger_ and so is initialised first: it copies the logger before logger_ moves
// it away. Swapping the two members would hand the core an empty pointer.
db_session_otl::db_session_otl(std::map<std::string, std::string>& settings,
                               std::shared_ptr<kerrow::logger_base> logger)
    : core_(std::make_unique<session_core>(settings, logger)), logger_(std::move(logger)) {}

db_session_otl::~db_session_otl() = default;

void db_session_otl::interrupt() {}

bool db_session_otl::reconnect() { return core_->reconnect(); }

std::vector<db_element> db_session_otl::try_get_elements(int days, std::string order) {
    std::string const statement =
        cursor_block(core_->setting("get_all_elements_procedure"), "(:days<char[10],in>, :order_<int, in>");
    // Outlives the result, which belongs to the try block, so the rows are released before the
    // scope commits and ends the session.
    session_scope scope(core_->connection, core_->setting("schemaname"), logger_);
    std::vector<db_element> out;
    try {
        // The order text goes first, into the room of 9 characters, the day
        // count second: what the procedure has always received.
        dbdrv::result rows = core_->connection.call(core_->setting("get_all_elements_procedure"),
                                                    {dbdrv::param::text(order, 9), dbdrv::param::integer(days)});
        dbdrv::row r;
        while (rows.next(r)) {
            db_element e;
            e.id = r.get_int(0);
            e.column2 = r.get_int(1);
            e.column3 = r.get_text(2);
            // A NULL date becomes an empty text and is never formatted.
            e.created = r.is_null(3) ? std::string() : created_text(r.get_datetime(3));
            e.slug = r.get_text(4);
            e.column6 = r.get_int(5);
            e.column7 = r.get_int(6);
            e.column8 = r.get_int(7);
            e.duration = static_cast<float>(r.get_double(8));
            dbdrv::lob const content = r.take_lob(9);
            if (content.valid())
                for (std::size_t offset = 1;; offset += lob_piece) {
                    // Offsets count from 1. An object of 100000 ASCII letters comes in reads at 1,
                    // 40001 and 80001, and the empty read at 120001 ends the loop.
                    std::string piece = content.read(offset, lob_piece);
                    if (piece.empty()) break;
                    if (e.content.empty())
                        e.content = std::move(piece);
                    else
                        e.content += piece;
                }
            out.push_back(std::move(e));
        }
    } catch (dbdrv::error const& e) {
        std::cerr << "Error: storeback DB session: Failed to get elements" << "\n  Message: " << e.what()
                  << "  Code: " << e.code() << "\n  SQL: " << statement << std::flush;
        // Rows gathered so far are dropped: the caller gets the full list or an exception.
        throw dberror(e.what(), "try_get_elements", e.code());
    }
    return out;
}

std::vector<int> db_session_otl::try_get_ids(std::string const& sub_category) {
    std::string const procedure = core_->setting("push_stored_procedure");
    // Returns before a scope is opened, so a missing name costs no database work and raises no
    // exception.
    if (procedure.empty()) {
        std::cerr << "Error: storeback DB session:\n"
                  << "Missing push_stored_procedure in db_namespace namespace handler.\n"
                  << std::flush;
        return {};
    }
    std::string const statement = cursor_block(procedure, "(:sub_category<char[32],in>");
    session_scope scope(core_->connection, core_->setting("schemaname"), logger_);
    std::vector<int> out;
    try {
        kerrow::scoped_time_check check("running sql query", 300 * 1000);
        // The room of 31 characters goes with the char[32] in the statement text; a name of 32
        // characters fails here with a dbdrv::error.
        dbdrv::result rows = core_->connection.call(procedure, {dbdrv::param::text(sub_category, 31)});
        dbdrv::row r;
        while (rows.next(r)) out.push_back(r.get_int(0));
    } catch (dbdrv::error const& e) {
        std::cerr << "Error: storeback DB session: Failed to get ids of " << "sub_category: '" << sub_category
                  << "\n  Message: " << e.what() << "  Code: " << e.code() << "\n  SQL: " << statement << std::flush;
        throw dberror(e.what(), "try_get_ids", e.code());
    }
    return out;
}

std::vector<db_result> db_session_otl::try_get_data(std::vector<int> ids) {
    std::string const procedure = core_->setting("stored_procedure");
    if (procedure.empty()) {
        std::cerr << "Error: storeback DB session:\n"
                  << "Missing stored_procedure in db_namespace namespace handler.\n"
                  << std::flush;
        return {};
    }
    std::string const statement = cursor_block(procedure, "(:IDList<char[4000],in>");
    session_scope scope(core_->connection, core_->setting("schemaname"), logger_);
    std::vector<db_result> out;
    try {
        kerrow::scoped_time_check check("running sql query", 300 * 1000);
        std::size_t position = 0;
        while (position < ids.size()) {
            // format_id_list keeps one character spare, so a chunk has at most 3999 characters and
            // fits the bind below. 800 ids of four digits make 3200 digits and 799 commas, exactly
            // 3999. All chunks share one scope, and their rows are appended in chunk order.
            std::string const chunk = format_id_list(ids, position, 4000);
            dbdrv::result rows = core_->connection.call(procedure, {dbdrv::param::text(chunk, 3999)});
            dbdrv::row r;
            while (rows.next(r)) {
                db_result d;
                d.id = r.get_int(0);
                d.content = r.get_text(1);
                // A text that is too long costs only its own row: it is reported and left out, and
                // the loop goes on.
                if (fits_characters(d.content, core_->max_long_size - 1)) {
                    out.push_back(std::move(d));
                } else {
                    std::cerr << "Error: storeback DB session:\n  content of element " << d.id
                              << " is larger than buffer size of " << core_->max_long_size - 1 << std::endl;
                }
            }
        }
    } catch (dbdrv::error const& e) {
        // Starts again from the first id, so the report shows the list from its beginning and not
        // just the chunk that failed.
        std::size_t from = 0;
        std::cerr << "Error: storeback DB session: Failed to get data.\n" << "  IDS: " << format_id_list(ids, from, 1000000)
                  << "\n  Message: " << e.what() << "  Code: " << e.code() << "\n  SQL: " << statement << std::flush;
        throw dberror(e.what(), statement, e.code());
    }
    return out;
}

void db_session_otl::try_do_db_update(std::string const& sql, std::string& result) {
    session_scope scope(core_->connection, core_->setting("schemaname"), logger_);
    try {
        std::int64_t const rows = core_->connection.execute(sql);
        // Appends, so text already in result is kept; three changed rows add "<rows>3</rows>". The
        // commit comes later, when the scope is left.
        result += kerrow::xml::xmlutil::mkelm("rows", std::to_string(rows), true, "");
    } catch (dbdrv::error const& e) {
        std::cerr << "Error: storeback DB session: Failed to execute SQL: " << sql << std::flush;
        throw dberror(e.what(), "try_do_db_update", e.code());
    }
}

std::string db_session_otl::try_run_query(std::string const& sql, std::string& option) {
    session_scope scope(core_->connection, core_->setting("schemaname"), logger_);
    // Only the exact text "yes" gives raw values; anything else escapes them. The option is read,
    // not changed.
    bool const raw = option == "yes";
    std::string out;
    try {
        dbdrv::result rows = core_->connection.query(sql);
        std::vector<std::string> labels;
        // Labels are escaped in raw mode too, because they go into an attribute.
        for (auto const& name : rows.column_names()) labels.push_back(kerrow::xml_escape_text(name));
        dbdrv::row r;
        while (rows.next(r)) {
            // The rows have no enclosing element, so a query without rows returns an empty text.
            out += "<row>";
            for (std::size_t i = 0; i < r.size(); ++i) {
                std::string const& value = r.get_text(i);
                out += "<col name=\"" + (i < labels.size() ? labels[i] : std::string()) + "\">";
                out += raw ? value : kerrow::xml_escape_text(value);
                out += "</col>";
            }
            out += "</row>";
        }
    } catch (dbdrv::error const& e) {
        std::cerr << "Error: storeback DB session: Failed to run query: " << sql << std::flush;
        throw dberror(e.what(), "run_query", e.code());
    }
    return out;
}

storeback_otl::storeback_otl(std::shared_ptr<kerrow::logger_base> logger) : logger_(std::move(logger)) {}

// Each call makes a session with its own connection; the logger is shared by all of them.
std::shared_ptr<db_session_interface> storeback_otl::create_session(std::map<std::string, std::string>& settings) {
    return std::make_shared<db_session_otl>(settings, logger_);
}

} // namespace tollary::storeback
