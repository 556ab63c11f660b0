/*
 * Attaches a channel-state handler's state and action handler to its node in the document, finds
 * them again by handler name, and prints a state as text. store_state puts a container on the
 * node, and both fetch functions go through container_of to reach it. The container does not keep
 * its targets alive, so whoever stored them must hold the shared pointers for as long as they are
 * to be found.
 */
#include "lanewatch_shared/store.hpp"

#include "kerrow/core/body.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::lanewatch {

action_handler::~action_handler() = default;

// The error classes have their destructors defined here, outside the header, which gives their
// type information a home in this library for plug-ins that throw and catch them.
action_error::action_error(std::string const& text) : std::runtime_error(text) {}
action_error::~action_error() = default;

no_action_available::no_action_available(std::string const& reason)
    : action_error("No action available: " + reason) {}
no_action_available::~no_action_available() = default;

namespace {

class state_container : public kerrow::body {
public:
    std::weak_ptr<state> state_ref;
    std::weak_ptr<action_handler> handler;
};

// The returned pointer is borrowed from the node's component, so use it at once under the document
// lock. The cast gives null both for no component and for one of another type.
state_container* container_of(trevo::document const& doc, std::string const& handler_name) {
    trevo::node scheduler = trevo::treeutil::get_entry(doc, "/scheduler");
    if (!scheduler) return nullptr;
    trevo::node handler = scheduler->child(handler_name);
    if (!handler) return nullptr;
    return dynamic_cast<state_container*>(handler->get_component("lanewatch"));
}

void write_document(std::ostream& out, document_ptr const& doc) {
    if (doc) doc->save(out);
}

// The line breaks are written even for a null document, so the second document keeps its place in
// the dump.
void write_graphic(std::ostream& out, graphic_state const& g) {
    write_document(out, g.first_document);
    out << "\n";
    write_document(out, g.second_document);
    out << "\n";
}

void write_layer(std::ostream& out, layer_state const& layer) {
    std::visit(
        [&out](auto const& kind) {
            using kind_type = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<kind_type, video_state>) {
                out << "video\n";
                write_document(out, kind.document);
                out << "\n";
            } else if constexpr (std::is_same_v<kind_type, tl_state>) {
                // A layer A in state on starts as the lines "tl", "A" and "on", followed by its
                // graphic.
                out << "tl\n";
                for (auto const& [name, tl] : kind.layers) {
                    out << name << "\n" << tl.state << "\n";
                    write_graphic(out, tl.graphic);
                }
            } else if constexpr (std::is_same_v<kind_type, graphic_state>) {
                out << "graphic\n";
                write_graphic(out, kind);
            } else if constexpr (std::is_same_v<kind_type, unknown_state>) {
                out << "unknown\n";
            } else {
                out << "null\n";
            }
        },
        layer.kind);
}

} // namespace

void store_state(trevo::node const& handler_node, std::shared_ptr<state> const& s,
                 std::shared_ptr<action_handler> const& handler) {
    // A new container is filled completely before it is set on the node, which must not be empty.
    auto c = std::make_shared<state_container>();
    c->state_ref = s;
    c->handler = handler;
    handler_node->set_component("lanewatch", std::move(c));
}

std::shared_ptr<state> fetch_state(trevo::document const& doc, std::string const& handler_name) {
    auto* c = container_of(doc, handler_name);
    return c ? c->state_ref.lock() : nullptr;
}

std::shared_ptr<action_handler> fetch_action_handler(trevo::document const& doc, std::string const& handler_name) {
    auto* c = container_of(doc, handler_name);
    return c ? c->handler.lock() : nullptr;
}

void debug_state(std::ostream& out, state const& s) {
    for (auto const& [profile_name, profile] : s.profiles) {
        out << "profile: " << profile_name << "\n";
        for (auto const& [channel_name, channel] : profile.channels) {
            out << "channel: " << channel_name << "\n";
            write_layer(out, channel.front);
            write_layer(out, channel.middle);
            write_layer(out, channel.back);
        }
    }
}

} // namespace tollary::plugin::lanewatch
