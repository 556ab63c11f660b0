#pragma once

// What each driver supplies under dbdrv::connection. Parameters arrive
// checked (rooms, identifiers); the drivers speak their own SQL.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "dbdrv/connection.hpp"

namespace dbdrv::detail {

class cursor {
public:
    virtual ~cursor();
    virtual bool next(row& into) = 0;
    virtual std::vector<std::string> const& names() const = 0;
};

class backend {
public:
    virtual ~backend();

    // A statement without parameters or rows (BEGIN, ROLLBACK, ...).
    virtual void run(std::string const& sql) = 0;
    // Throws when the transaction did not commit.
    virtual void commit() { run("COMMIT"); }
    // The name of a table as this SQL writes it (a checked identifier).
    virtual std::string table_name(std::string const& name) const = 0;
    virtual std::int64_t execute(std::string const& sql, std::vector<param> const& params) = 0;
    virtual std::unique_ptr<cursor> query(std::string const& sql, std::vector<param> const& params) = 0;
    virtual std::unique_ptr<cursor> call(std::string const& function, std::vector<param> const& params) = 0;
    // Throws when the text is not one read-only statement that compiles;
    // runs nothing.
    virtual void check_query(std::string const& sql) = 0;
    // Tables by table_name's rules.
    virtual bool has_table(std::string const& name) = 0;
    // The table's columns in order; empty when there is no such table.
    virtual std::vector<std::string> columns_of(std::string const& name) = 0;
    virtual void set_schema(std::string const& name) = 0;
    // Wakes wait_for_change early when the channel is notified.
    virtual void listen(std::string const& channel) = 0;
    virtual void wait_for_change(std::chrono::milliseconds limit) = 0;
    // A column name quoted for this SQL.
    virtual std::string quote(std::string const& name) const = 0;
    // False once the link is known to be broken.
    virtual bool healthy() = 0;
    // Connects again with the same parameters; throws when it cannot.
    virtual void reconnect() = 0;
    // Drops a result still being read, so that the next statement can run.
    virtual void finish_results() = 0;
};

std::unique_ptr<backend> open_sqlite(std::string const& path);
std::unique_ptr<backend> open_postgresql(std::string const& uri, std::string const& user,
                                         std::string const& password, unsigned charset);
// The same checks as the drivers' openers, without connecting.
void check_sqlite_target(std::string const& path);
void check_postgresql_target(std::string const& uri);

} // namespace dbdrv::detail
