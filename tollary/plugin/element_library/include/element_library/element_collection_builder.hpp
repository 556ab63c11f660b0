#pragma once

// The settings from which a collection is built: the element logger and
// four shared strategy objects, all empty but the logger at first.

#include <memory>

#include "element_library/command_map.hpp"
#include "element_library/element_filter.hpp"
#include "element_library/element_id_resolver.hpp"
#include "kerrow/log/logger.hpp"

namespace tollary::plugin {

class element_collection_builder {
public:
    explicit element_collection_builder(std::shared_ptr<kerrow::logger_base> logger) : logger(std::move(logger)) {}

    std::shared_ptr<command_map const> commands;
    std::shared_ptr<element_filter const> filter;
    std::shared_ptr<element_id_resolver const> id_resolver;
    std::shared_ptr<depth_traversal_decider const> traversal_decider;
    std::shared_ptr<kerrow::logger_base> logger;
};

} // namespace tollary::plugin
