#include "plexogateway/config_reference.hpp"

#include <algorithm>
#include <cctype>

#include "plexogateway/logger.hpp"
#include "plexogateway/trace_error.hpp"
#include "trevo/treeutil/paths.hpp"

namespace plexogateway {

namespace {

constexpr std::string_view marker = "@@@";

bool is_custom(std::string const& name) {
    return name.size() == 6 && std::equal(name.begin(), name.end(), "custom", [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

} // namespace

std::string get_config_attribute(tollary::trevo::node const& element, std::string const& attribute,
                                 tollary::trevo::node const& config) {
    if (!element) return {};
    std::string value = element->get_attribute(attribute);
    if (value.size() < marker.size() || value.compare(0, marker.size(), marker) != 0) return value;
    auto const stop = value.find('.', marker.size());
    if (stop == std::string::npos) return {};
    auto const close = value.find(marker, stop);
    if (close == std::string::npos) return {};
    return get_from_config_map(value.substr(marker.size(), stop - marker.size()),
                               value.substr(stop + 1, close - stop - 1), config);
}

std::string get_from_config_map(std::string const& map, std::string const& key, tollary::trevo::node const& config) {
    if (is_custom(map)) {
        trace_error("get_from_config_map tried to look up custom node.\n");
        return {};
    }
    tollary::trevo::node map_entry = tollary::trevo::treeutil::acquire_entry(config, map);
    tollary::trevo::node key_entry = tollary::trevo::treeutil::get_entry(map_entry, key);
    if (key_entry) return key_entry->get_attribute("value");
    if (auto l = log::logger::get())
        l->log_warning("Warning: failed to find value "
                       "for key: " +
                       key + " in config map: " + map + ".\n");
    return {};
}

void read_properties(tollary::trevo::node const& entry, tollary::trevo::node const& config,
                     properties_interface& properties) {
    if (!entry) return;
    for (tollary::trevo::node_impl* child : entry->children()) {
        if (child->type() != tollary::trevo::node_types::element_node) continue;
        properties.set(child->get_attribute("name"), get_config_attribute(child, "value", config));
    }
}

} // namespace plexogateway
