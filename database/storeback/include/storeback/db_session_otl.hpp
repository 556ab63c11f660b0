#pragma once

// The session of libstoreback.so: the stored functions named in the
// settings (all elements, ids of a sub-category, data by ids), update
// statements and queries, over the driver seam. One attachment per
// session; a short database session around every operation.
//
// Settings (absent keys read as empty): connect_string (user/password@tns),
// tnsname, username, password, schemaname, get_all_elements_procedure,
// push_stored_procedure, stored_procedure.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbapi/db_session_interface.hpp"
#include "dbdrv/connection.hpp"

namespace tollary::storeback {

// The session's settings, connection and logger.
class session_core {
public:
    // Connects at once; a failure is written to the standard error stream
    // and leaves a session that can run nothing until reconnect works.
    session_core(std::map<std::string, std::string> settings, kerrow::logger_ptr logger);
    ~session_core();

    std::string setting(std::string const& key) const;
    // Log off, then attach and probe again: true when that worked.
    bool reconnect();

    std::map<std::string, std::string> settings;
    dbdrv::connection connection;
    kerrow::logger_ptr logger;
    // Texts of this many characters or more are never read whole (the
    // client's limit, raised from its default once connected).
    std::size_t max_long_size = 32760;
};

class db_session_otl : public db_session_interface {
public:
    db_session_otl(std::map<std::string, std::string>& settings, std::shared_ptr<kerrow::logger_base> logger);
    ~db_session_otl() override;

    void interrupt() override;
    std::vector<db_element> try_get_elements(int days, std::string order) override;
    std::vector<db_result> try_get_data(std::vector<int> ids) override;
    std::string try_run_query(std::string const& sql, std::string& option) override;
    void try_do_db_update(std::string const& sql, std::string& result) override;
    bool reconnect() override;
    std::vector<int> try_get_ids(std::string const& sub_category) override;

private:
    std::unique_ptr<session_core> core_;
    std::shared_ptr<kerrow::logger_base> logger_;
};

// The factory of libstoreback.so: every session gets its logger.
class storeback_otl : public storeback {
public:
    explicit storeback_otl(std::shared_ptr<kerrow::logger_base> logger);
    std::shared_ptr<db_session_interface> create_session(std::map<std::string, std::string>& settings) override;

private:
    std::shared_ptr<kerrow::logger_base> logger_;
};

// Ids from `position` on, in decimal, joined by ",", while the text and one
// more character fit `limit` (at least one id); `position` moves past them.
std::string format_id_list(std::vector<int> const& ids, std::size_t& position, std::size_t limit);

// A date column as YYYY-MM-DDTHH:MM:SS (the year without leading zeros).
std::string created_text(dbdrv::datetime const& d);

} // namespace tollary::storeback
