// The export of libstoreback.so.

#include "storeback/db_session_otl.hpp"

extern "C" __attribute__((visibility("default"))) tollary::storeback::storeback* create_storeback(
    std::shared_ptr<kerrow::logger_base> logger) {
    // The caller owns the returned factory, which keeps a share of the logger.
    return new tollary::storeback::storeback_otl(std::move(logger));
}
