/*
 * Holds what parameter readers share: their own copy of the settings, untouched by later changes
 * to the caller's map, and the logger.
 */
#include "dbapi/dbconfig_reader.hpp"

namespace tollary::storeback {

dbconfig_reader::dbconfig_reader(std::map<std::string, std::string>& settings_,
                                 std::shared_ptr<kerrow::logger_base> logger_)
    : settings(settings_), logger(std::move(logger_)) {}

dbconfig_reader::~dbconfig_reader() = default;

std::string dbconfig_reader::setting(std::string const& key) const {
    // operator[] would insert the key and is not const.
    auto const it = settings.find(key);
    return it == settings.end() ? std::string() : it->second;
}

} // namespace tollary::storeback
