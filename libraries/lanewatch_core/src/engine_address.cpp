#include "lanewatch_core/engine_address.hpp"

#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::lanewatch {

namespace {

trevo::node child_of(trevo::node const& entry, std::string const& name) {
    return entry ? trevo::node(entry->child(name)) : trevo::node();
}

std::string child_text(trevo::node const& entry, std::string const& name) {
    trevo::node c = child_of(entry, name);
    return c ? trevo::treeutil::simple_flatten(c) : std::string();
}

engine_address read_hostname_and_port(trevo::node const& entry, char const* default_port) {
    engine_address a{child_text(entry, "hostname"), child_text(entry, "port")};
    if (a.port.empty()) a.port = default_port;
    return a;
}

} // namespace

engine_address read_renderer_address(trevo::node entry) {
    engine_address a{child_text(entry, "host"), child_text(entry, "port")};
    if (a.host.empty()) a.host = child_text(entry, "hostname");
    if (a.host.empty()) {
        trevo::node renderers = child_of(entry, "renderer");
        trevo::node first = renderers ? trevo::node(renderers->first_child()) : trevo::node();
        if (first) {
            a.host = first->get_attribute("name");
            auto const colon = a.host.find(':');
            if (colon != std::string::npos) {
                a.port = a.host.substr(colon + 1);
                a.host.resize(colon);
            }
        }
    }
    if (a.port.empty()) a.port = "6100";
    return a;
}

engine_address read_engine_address(trevo::node entry) { return read_hostname_and_port(entry, "6100"); }

engine_address read_mvcp_address(trevo::node entry) { return read_hostname_and_port(entry, "5250"); }

bool has_megalane(trevo::node entry) { return static_cast<bool>(child_of(entry, "megalane")); }

resolve_plexo_layer_error::resolve_plexo_layer_error(std::string name)
    : std::runtime_error("Invalid layer name: " + name), name_(std::move(name)) {}

std::pair<std::int32_t, std::string> resolve_plexo_layer(schedule::item const& item, trevo::node renderer,
                                                         trevo::node plexo) {
    if (has_megalane(renderer)) return {middle_layer, "MAIN"};
    std::string name = item.variable("plexo_layer");
    if (name.empty() && plexo) name = child_text(plexo, "plexo_layer");
    if (name.empty()) name = "MAIN";
    if (name == "FRONT") return {front_layer, name};
    if (name == "MAIN" || name == "MIDDLE") return {middle_layer, name};
    if (name == "BACK") return {back_layer, name};
    throw resolve_plexo_layer_error(name);
}

bool clip_channel_layer(std::string const& name, std::int32_t& layer) {
    if (name == "MAIN" || name == "MIDDLE") layer = middle_layer;
    else if (name == "FRONT") layer = front_layer;
    else if (name == "BACK" || name.empty()) layer = back_layer;
    else return false;
    return true;
}

} // namespace tollary::plugin::lanewatch
