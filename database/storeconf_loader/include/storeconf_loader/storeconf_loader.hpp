#pragma once

// The parameter-table reader of libstoreconf_loader.so: the table
// zarn_parameters (name, value) and character-set ids, over one connection
// made at construction (never again), with a short database session around
// every call.
//
// Settings (absent keys read as empty): connect_string (user/password@tns),
// tnsname, username, password, schemaname.

#include "dbapi/dbconfig_reader.hpp"
#include "dbdrv/connection.hpp"

namespace tollary::storeback {

class storeconf_loader : public dbconfig_reader {
public:
    // A failed connect is logged at level 20 and leaves `connected` false.
    storeconf_loader(std::map<std::string, std::string>& settings, std::shared_ptr<kerrow::logger_base> logger);
    ~storeconf_loader() override;

    // False at once without a connection; failures are logged and false.
    bool get_parameter(std::string const& key, std::string& value) override;
    // Runs also without a connection (its reopen then fails): dberror.
    void set_parameter(std::string const& key, std::string const& value) override;
    bool get_charset_id(std::string const& charset_name, std::string& id) override;

    bool connected() const noexcept { return connected_; }

private:
    bool connect();

    dbdrv::connection connection_;
    bool connected_ = false;
};

} // namespace tollary::storeback
