#pragma once

// The parameter-table reader: named parameters of the table zarn_parameters
// and character-set ids, from the library libstoreconf_loader.so through its
// export `create_dbconfig_reader` (see dbapi/loaders.hpp).

#include <map>
#include <memory>
#include <string>

#include "kerrow/log/logger.hpp"

namespace tollary::storeback {

class dbconfig_reader {
public:
    // Copies the settings and keeps the logger.
    dbconfig_reader(std::map<std::string, std::string>& settings, std::shared_ptr<kerrow::logger_base> logger);
    dbconfig_reader(dbconfig_reader const&) = default;
    dbconfig_reader& operator=(dbconfig_reader const&) = default;
    virtual ~dbconfig_reader();

    // True when the lookup ran; `value` then holds the parameter's value
    // when the key has a row (the last row read), else what it held.
    virtual bool get_parameter(std::string const& key, std::string& value) = 0;
    // Stores the value for the key and commits; a dberror when that fails.
    virtual void set_parameter(std::string const& key, std::string const& value) = 0;
    // True when the lookup ran; `id` then holds the database's decimal id
    // of the character set (empty for a name it does not know).
    virtual bool get_charset_id(std::string const& charset_name, std::string& id) = 0;

protected:
    // The setting, or the empty text.
    std::string setting(std::string const& key) const;

    std::map<std::string, std::string> settings;
    std::shared_ptr<kerrow::logger_base> logger;
};

// The export of libstoreconf_loader.so, C linkage. Never null; a reader
// whose connect failed answers false.
using create_dbconfig_reader_function = dbconfig_reader* (*)(std::map<std::string, std::string>& settings,
                                                             std::shared_ptr<kerrow::logger_base> logger);

} // namespace tollary::storeback
