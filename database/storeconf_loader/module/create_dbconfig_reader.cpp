// The export of libstoreconf_loader.so.

#include "storeconf_loader/storeconf_loader.hpp"

// The caller owns the returned object; when the database can't be reached it still gets a reader,
// whose lookups return false.
extern "C" __attribute__((visibility("default"))) tollary::storeback::dbconfig_reader* create_dbconfig_reader(
    std::map<std::string, std::string>& settings, std::shared_ptr<kerrow::logger_base> logger) {
    return new tollary::storeback::storeconf_loader(settings, std::move(logger));
}
