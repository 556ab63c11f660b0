/*
 * Connects once in the constructor, then wraps each lookup or update in its own session_scope over
 * that one connection. The outcome of the connect is kept in connected_, which the two lookups
 * test first, while the update goes ahead regardless. A driver error in the parameter query is
 * logged and becomes false; in the update it becomes a dberror for the caller.
 */
#include "storeconf_loader/storeconf_loader.hpp"

#include "dbapi/dberror.hpp"
#include "dbapi/settings.hpp"
#include "dbdrv/names.hpp"
#include "kerrow/log/scoped_time_check.hpp"
#include "storeback/session_scope.hpp"

namespace tollary::storeback {

namespace {

// Keys and values of up to 99 characters, as the table's updates allow.
constexpr std::size_t room = 99;

std::string failure(std::string const& head, dbdrv::error const& e) {
    return head + "\n  Error message: " + e.what() + "  Error code: " + std::to_string(e.code()) + "\n";
}

} // namespace

storeconf_loader::storeconf_loader(std::map<std::string, std::string>& settings_,
                                   std::shared_ptr<kerrow::logger_base> logger_)
    : dbconfig_reader(settings_, std::move(logger_)) {
    // Has to run before connect(), which reads the tnsname, username and password that
    // connect_string may replace.
    parse_connect_string(settings);
    {
        kerrow::scoped_time_check check("initializing OTL db library", 10 * 1000);
    }
    connected_ = connect();
}

storeconf_loader::~storeconf_loader() { connection_.logoff(); }

bool storeconf_loader::connect() {
    kerrow::scoped_time_check check("establishing db connection", 350 * 1000);
    try {
        attach_and_probe(connection_, setting("tnsname"), setting("username"), setting("password"));
        return true;
    } catch (dbdrv::error const& e) {
        log_error(logger, failure("Error: DB config reader failed to connect to DB.", e));
        return false;
    }
}

bool storeconf_loader::get_parameter(std::string const& key, std::string& value) {
    if (!connected_) return false;
    // Declared outside the try, so the session is still open when the catch block rolls back.
    session_scope scope(connection_, setting("schemaname"), logger);
    try {
        kerrow::scoped_time_check check("running sql query", 300 * 1000);
        dbdrv::result rows = connection_.query("SELECT value FROM zarn_parameters WHERE name = $1",
                                               {dbdrv::param::text(key, room)});
        // Duplicate names leave the last row read in value; with no row, value keeps what the
        // caller passed and the result is still true.
        dbdrv::row r;
        while (rows.next(r)) value = r.get_text(0);
    } catch (dbdrv::error const& e) {
        log_error(logger, failure("Error: DB config reader failed to get configuration  for key: '" + key + "'.", e));
        // A rollback that fails as well must not replace the false result with an exception.
        try {
            connection_.rollback();
        } catch (dbdrv::error const&) {
        }
        return false;
    }
    return true;
}

bool storeconf_loader::get_charset_id(std::string const& charset_name, std::string& id) {
    if (!connected_) return false;
    session_scope scope(connection_, setting("schemaname"), logger);
    kerrow::scoped_time_check check("running sql query", 300 * 1000);
    // The drivers' table of Oracle's ids; a name it lacks gives the empty
    // text, as NLS_CHARSET_ID's NULL did.
    id = dbdrv::charset_id(charset_name);
    // An unknown name also ends here, so callers have to test id for being empty.
    return true;
}

void storeconf_loader::set_parameter(std::string const& key, std::string const& value) {
    // Stands outside the try: a failed reopen reaches the caller as session_scope raised it, not
    // labelled set_parameter.
    session_scope scope(connection_, setting("schemaname"), logger);
    try {
        // A key without a row matches nothing, so it is neither inserted nor reported.
        connection_.execute("UPDATE zarn_parameters SET value = $1 WHERE name = $2",
                            {dbdrv::param::text(value, room), dbdrv::param::text(key, room)});
        connection_.commit();
    } catch (dbdrv::error const& e) {
        throw dberror(e.what(), "set_parameter", e.code());
    }
}

} // namespace tollary::storeback
