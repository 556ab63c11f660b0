/*
 * Gives an operation a short database session: reopened on entry, committed and ended on exit.
 * attach_and_probe has to succeed first, because it begins the session that the constructor later
 * reopens. A failed reopen stops the operation, while schema and closing errors only reach
 * log_error.
 */
#include "storeback/session_scope.hpp"

#include <exception>

#include "dbapi/dberror.hpp"

namespace tollary::storeback {

void log_error(kerrow::logger_ptr const& logger, std::string const& text) {
    if (logger && logger->should_log(20)) logger->write(20, text);
}

void attach_and_probe(dbdrv::connection& c, std::string const& tnsname, std::string const& username,
                      std::string const& password) {
    c.attach(tnsname);
    c.begin_session(username, password);
    c.end_session();
}

session_scope::session_scope(dbdrv::connection& c, std::string schema, kerrow::logger_ptr logger)
    : connection_(c), schema_(std::move(schema)), logger_(std::move(logger)), exceptions_(std::uncaught_exceptions()) {
    try {
        connection_.reopen_session();
    } catch (dbdrv::error const& e) {
        log_error(logger_, std::string("storeback DB session: Failed to reopen ") + "session.\n  Message: " +
                               e.what() + "  Code: " + std::to_string(e.code()) + "\n");
        // Leaving the constructor by an exception means the destructor doesn't run, so no commit
        // or end is tried.
        throw dberror(e.what(), "storeback DB session: Failed to reopen", e.code());
    }
    // No schema set means none is made current: the database's own default stands.
    if (schema_.empty()) return;
    try {
        connection_.set_current_schema(schema_);
    } catch (dbdrv::error const& e) {
        log_error(logger_, std::string("storeback DB session: Failed to set schema.") + "\n  Message: " + e.what() +
                               "  Code: " + std::to_string(e.code()) +
                               "\n  SQL: alter session set current_schema=" + schema_ + "\n");
    }
}

// Compares the exception count with the one at entry, not with zero, so a scope opened during
// another exception's unwinding still commits its own work.
session_scope::~session_scope() {
    try {
        // The session ends with a commit, as an Oracle session's end did;
        // an operation that failed leaves nothing to keep.
        if (std::uncaught_exceptions() == exceptions_) connection_.commit();
        connection_.end_session();
    } catch (dbdrv::error const& e) {
        log_error(logger_, std::string("storeback DB session: Failed to end session ") + "session.\n  Message: " +
                               e.what() + "  Code: " + std::to_string(e.code()) + "\n");
        // When the commit threw, end_session was not reached yet. A second failure is dropped,
        // since a destructor must not throw.
        try {
            connection_.end_session();
        } catch (dbdrv::error const&) {
        }
    }
}

} // namespace tollary::storeback
