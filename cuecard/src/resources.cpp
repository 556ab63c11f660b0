#include "cuecard/resources.hpp"

#include <map>

#include "registry.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::cuecard {

namespace {

std::string const weak_resource_map = "weak_resource_map";
std::string const engine_resources = "resources";
std::string const video_asset_map = "video_asset_map";
std::string const image_asset_map = "image_asset_map";
std::string const http_resource_map = "http_resource_map";

using engine_map = kerrow::body_shell<std::map<std::string, std::shared_ptr<resource_on_engine>>>;

engine_map& acquire_engine_map(trevo::node const& engine) {
    detail::require_element_node(engine);
    return detail::acquire_body<engine_map>(engine, engine_resources, [] {
        return std::make_shared<engine_map>(std::map<std::string, std::shared_ptr<resource_on_engine>>());
    });
}

} // namespace

std::string last_path_component(std::string const& path) {
    auto const slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

resource_on_engine_key::resource_on_engine_key(trevo::node engine, std::string const& resource_name)
    : key_(resource_name + "@" + last_path_component(trevo::treeutil::path(engine))) {}

resource_on_engine_key::resource_on_engine_key(std::string const& engine_name, std::string const& resource_name)
    : key_(resource_name + "@" + engine_name) {}

// -- the resources -------------------------------------------------------------

void resource_on_engine::set_state(state s) {
    status next;
    switch (s) {
    case loading: next = status(0, true); break;
    case loaded:
        clear_errors();
        next = status(1, false);
        break;
    default: next = status(0, false); break;
    }
    if (next == current_status_) return;
    status const old = current_status_;
    current_status_ = next;
    emit_state_changed(old);
}

void resource_on_playout_server::set_status(status const& s) {
    if (s == current_status_) return;
    status const old = current_status_;
    current_status_ = s;
    emit_state_changed(old);
}

void image_on_playout_server::set_image_identifier(trevo::document const& doc, std::string const& identifier) {
    if (identifier.empty()) return;
    image_identifier_ = "IMAGE*" + identifier;
    for (auto const& [engine, set] : staged_sets_) {
        auto resource = acquire_resource_on_engine_from_weak_map(doc, resource_on_engine_key(engine, image_identifier_));
        set->assign_required_progresses({resource});
    }
}

progress_ptr image_on_playout_server::acquire_staged_image_on_engine(std::string const& engine_name) {
    auto& set = staged_sets_[engine_name];
    if (!set) {
        set = std::make_shared<observable_progress_set>();
        // Stands for the staged image until its identifier is known.
        set->add_observable_progress(std::make_shared<resource_on_engine>("waiting_for_prepared_scene"));
    }
    return set;
}

http_resource::http_resource(std::string const& uri_text)
    : error_reporting_progress(uri_text), uri_(kerrow::net::uri::parse(uri_text)) {}

void http_resource::set_availability(bool available) {
    if (available == available_) return;
    status const old = get_status();
    available_ = available;
    emit_state_changed(old);
}

// -- registries ----------------------------------------------------------------

std::shared_ptr<resource_on_engine> acquire_resource_on_engine_from_weak_map(trevo::document doc,
                                                                             resource_on_engine_key const& key) {
    auto map = detail::acquire_weak_registry<resource_on_engine>(doc.as_node(), weak_resource_map);
    return map->acquire(key.text(), [&] { return std::make_unique<resource_on_engine>(key.text()); });
}

std::shared_ptr<resource_on_engine> acquire_resource_on_engine(trevo::node engine, resource_on_engine_key const& key) {
    auto resource = acquire_resource_on_engine_from_weak_map(engine->get_document(), key);
    acquire_engine_map(engine).value[key.text()] = resource;
    return resource;
}

std::shared_ptr<resource_on_engine> get_resource_on_engine(trevo::node engine, resource_on_engine_key const& key) {
    auto const& map = acquire_engine_map(engine).value;
    auto it = map.find(key.text());
    return it == map.end() ? nullptr : it->second;
}

void reset_resource_on_engine(trevo::node const& engine, resource_on_engine_key const& key) {
    auto* map = detail::find_body<engine_map>(engine, engine_resources);
    if (!map) return;
    auto it = map->value.find(key.text());
    if (it == map->value.end()) return;
    auto const released = std::move(it->second); // released after the map no longer names it
    map->value.erase(it);
}

void reset_all_resources_on_engine(trevo::node const& engine) {
    auto* map = detail::find_body<engine_map>(engine, engine_resources);
    if (!map) return;
    auto const resources = std::move(map->value);
    map->value.clear();
    for (auto const& [key, resource] : resources) resource->set_state(resource_on_engine::not_loaded);
}

void clear_loaded_errors_for_all_resources_on_engine(trevo::node const& engine) {
    std::string const suffix = "@" + last_path_component(trevo::treeutil::path(engine));
    auto map = detail::acquire_weak_registry<resource_on_engine>(engine->get_document().as_node(), weak_resource_map);
    map->for_each([&](std::string const& key, std::shared_ptr<resource_on_engine> const& resource) {
        if (key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0)
            resource->clear_errors();
    });
}

bool already_loaded_on_engine(std::shared_ptr<resource_on_engine> resource) {
    if (!resource) return false;
    status const s = resource->get_status();
    return s.value != 0 || s.in_progress;
}

namespace {

std::string asset_key(std::string const& what, device_identifier const& device) {
    return what + "@" + device.identifier;
}

} // namespace

std::shared_ptr<video_on_playout_server> acquire_video_asset(trevo::node const& element, device_identifier const& device,
                                                             media_identifier const& media) {
    detail::require_element_node(element);
    std::string const key = asset_key(media.identifier, device);
    return detail::acquire_weak_registry<video_on_playout_server>(element, video_asset_map)->acquire(key, [&] {
        return std::make_unique<video_on_playout_server>(key);
    });
}

std::shared_ptr<video_on_playout_server> get_video_asset(trevo::node const& element, device_identifier const& device,
                                                         media_identifier const& media) {
    detail::require_element_node(element);
    return detail::acquire_weak_registry<video_on_playout_server>(element, video_asset_map)
        ->find(asset_key(media.identifier, device));
}

std::shared_ptr<image_on_playout_server> acquire_image_asset(trevo::node const& element, device_identifier const& device,
                                                             std::string const& source_uri) {
    detail::require_element_node(element);
    std::string const key = asset_key(source_uri, device);
    return detail::acquire_weak_registry<image_on_playout_server>(element, image_asset_map)->acquire(key, [&] {
        return std::make_unique<image_on_playout_server>(key, source_uri);
    });
}

std::shared_ptr<image_on_playout_server> get_image_asset(trevo::node const& element, device_identifier const& device,
                                                         std::string const& source_uri) {
    detail::require_element_node(element);
    return detail::acquire_weak_registry<image_on_playout_server>(element, image_asset_map)
        ->find(asset_key(source_uri, device));
}

std::shared_ptr<http_resource> acquire_http_resource(trevo::document doc, std::string const& uri_text) {
    auto map = detail::acquire_weak_registry<http_resource>(doc.as_node(), http_resource_map);
    return map->acquire(uri_text, [&] { return std::make_unique<http_resource>(uri_text); });
}

} // namespace tollary::cuecard
