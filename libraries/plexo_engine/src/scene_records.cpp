#include "plexo_engine/scene_records.hpp"

#include "plexo_engine/node_removed.hpp"

#include "trevo/node_identity.hpp"

#include <stdexcept>
#include <utility>

namespace tollary::plugin::plexo_util {

void preparescene_collection::add(trevo::node const& element, std::function<void(std::uint64_t, std::string)> cleanup) {
    // An old record's registration goes first: the notifier keeps the first
    // callback of a key, and the old one's end would withdraw the new one.
    states_.erase(trevo::node_identity(element));
    auto state = std::make_shared<preparescene_state>();
    state->cleanup = std::move(cleanup);
    // The record ends before the collection (clear, erase, node removal),
    // and its registration with it.
    state->removal_registration = std::make_shared<kerrow::scoped_dispose>(
        add_node_removed_callback(element, listener_key_, [this](std::uint64_t id) { on_node_removed(id); }));
    states_[trevo::node_identity(element)] = std::move(state);
}

void preparescene_collection::replace_callback(trevo::node const& element,
                                               std::function<void(std::uint64_t, std::string)> cleanup) {
    auto const it = states_.find(trevo::node_identity(element));
    if (it == states_.end())
        throw std::logic_error("preparescene_collection::replace_callback: no record for the node");
    it->second->cleanup = std::move(cleanup);
}

void preparescene_collection::set_copied_scene(trevo::node const& element, std::string const& name) {
    auto const it = states_.find(trevo::node_identity(element));
    if (it == states_.end())
        return;
    it->second->copied_scene = name;
    it->second->ready.set_value(true);
}

std::size_t preparescene_collection::erase(trevo::node const& element) {
    return states_.erase(trevo::node_identity(element));
}

void preparescene_collection::on_node_removed(std::uint64_t id) {
    auto const it = states_.find(id);
    if (it == states_.end())
        return;
    // The record stays alive for the callback; it goes from the map first so
    // that the callback sees the node as no longer prepared.
    auto const state = it->second;
    states_.erase(it);
    state->cleanup(id, std::string(state->copied_scene));
}

std::string node_identity_text(trevo::node const& element) { return std::to_string(trevo::node_identity(element)); }

void mark_prepared_scene_loading(trevo::node const& element, trevo::node const& engine) {
    auto const resource =
        cuecard::acquire_resource_on_engine(engine, cuecard::resource_on_engine_key(engine, node_identity_text(element)));
    resource->set_state(cuecard::resource_on_engine::loading);
    resource->clear_errors();
}

std::shared_ptr<cuecard::resource_on_engine> prepared_scene_resource(trevo::node const& element,
                                                                     trevo::node const& engine) {
    return cuecard::get_resource_on_engine(engine, cuecard::resource_on_engine_key(engine, node_identity_text(element)));
}

} // namespace tollary::plugin::plexo_util
