#pragma once

// The settings from which a collection is built: the element logger and
// four shared strategy objects, all empty but the logger at first. The
// setters chain; build hands what was set to make_element_collection,
// which chooses defaults for the rest.

#include <memory>

#include "element_library/command_map.hpp"
#include "element_library/element_filter.hpp"
#include "element_library/element_id_resolver.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class element_collection;

class element_collection_builder {
public:
    explicit element_collection_builder(std::shared_ptr<kerrow::logger_base> logger) : logger(std::move(logger)) {}

    element_collection_builder& set_command_map(std::shared_ptr<command_map const> c) {
        commands = std::move(c);
        return *this;
    }
    element_collection_builder& set_element_filter(std::shared_ptr<element_filter const> f) {
        filter = std::move(f);
        return *this;
    }
    element_collection_builder& set_id_resolver(std::shared_ptr<element_id_resolver const> r) {
        id_resolver = std::move(r);
        return *this;
    }
    element_collection_builder& set_traversal_decider(std::shared_ptr<depth_traversal_decider const> d) {
        traversal_decider = std::move(d);
        return *this;
    }

    // The collection of the node; without a command map a new empty
    // qor_action_command_map.
    std::shared_ptr<element_collection> build(trevo::node const& n) const;

    std::shared_ptr<command_map const> commands;
    std::shared_ptr<element_filter const> filter;
    std::shared_ptr<element_id_resolver const> id_resolver;
    std::shared_ptr<depth_traversal_decider const> traversal_decider;
    std::shared_ptr<kerrow::logger_base> logger;
};

} // namespace tollary::plugin
