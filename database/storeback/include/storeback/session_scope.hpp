#pragma once

// What the session library and the parameter-table reader share: the
// connect probe and the short database session around every operation.
// Internal to libstoreback.so and libstoreconf_loader.so (a static
// library compiled into both).

#include <string>

#include "dbdrv/connection.hpp"
#include "kerrow/log/logger.hpp"

namespace tollary::storeback {

// Attaches to the tnsname, begins a session with the credentials and ends
// it at once, so that operations reopen it. Throws dbdrv::error.
void attach_and_probe(dbdrv::connection& c, std::string const& tnsname, std::string const& username,
                      std::string const& password);

// One per operation, on the stack: reopens the session (a failure is
// logged at level 20 and thrown as dberror "storeback DB session: Failed
// to reopen"), makes the schema current when one is set (a failure is
// logged and the operation goes on without it). Leaving the scope normally commits; then,
// and after an exception, the session ends (what was not committed is
// rolled back). Failures there are logged, never thrown.
class session_scope {
public:
    session_scope(dbdrv::connection& c, std::string schema, kerrow::logger_ptr logger);
    ~session_scope();
    session_scope(session_scope const&) = delete;
    session_scope& operator=(session_scope const&) = delete;

private:
    dbdrv::connection& connection_;
    std::string schema_;
    kerrow::logger_ptr logger_;
    int exceptions_;
};

// Writes one level-20 line when the logger takes that level.
void log_error(kerrow::logger_ptr const& logger, std::string const& text);

} // namespace tollary::storeback
