/*
 * Keeps one factory with its properties per parser type and makes a new parser from them on each
 * request.
 */
#include "plexogateway/parsermgr.hpp"

#include "plexogateway/logger.hpp"
#include "plexogateway/trace_error.hpp"

namespace plexogateway {

parsermgr::~parsermgr() = default;

std::shared_ptr<parsermgr> parsermgr::get() { return services::get_as<parsermgr>(service_name); }

void parsermgr::install_parser(std::string const& type, factory make,
                               std::shared_ptr<properties_interface> properties) {
    // emplace keeps an existing entry: a second installation for the same type changes nothing.
    parsers_.emplace(type, installation{std::move(make), std::move(properties)});
}

std::shared_ptr<parser_base> parsermgr::create_parser(std::string const& type) const {
    auto it = parsers_.find(type);
    // A type installed with an empty factory is treated like an unknown one.
    if (it == parsers_.end() || !it->second.make) {
        trace_error("parsermgr: failed to create parser of type: " + type);
        return nullptr;
    }
    if (auto l = log::logger::get()) l->log("parsermgr: creating parser instance of type: " + type);
    // The factory gets only a bare pointer to the properties; the table keeps its share of them.
    return std::shared_ptr<parser_base>(it->second.make(it->second.properties.get()));
}

} // namespace plexogateway
