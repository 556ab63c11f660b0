#pragma once

// What a playlist entry needs, one object per thing: a scene or image on a
// render engine, a clip or image on a playout server, an HTTP resource.
// Registries kept as named bodies on tree nodes make one object shared by
// everybody who asks for the same key while somebody holds it:
//   "weak_resource_map"  (document node)  resource_on_engine, weakly
//   "resources"          (engine node)    resource_on_engine, strongly
//   "video_asset_map"    (element node)   video_on_playout_server, weakly
//   "image_asset_map"    (element node)   image_on_playout_server, weakly
//   "http_resource_map"  (document node)  http_resource, weakly

#include <map>
#include <memory>
#include <string>

#include "cuecard/identifiers.hpp"
#include "cuecard/progress.hpp"
#include "kerrow/net/uri.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::cuecard {

// "<resource name>@<engine name>".
class resource_on_engine_key {
public:
    // The engine name is the last component of the engine node's path.
    resource_on_engine_key(trevo::node engine, std::string const& resource_name);
    resource_on_engine_key(std::string const& engine_name, std::string const& resource_name);

    std::string const& text() const noexcept { return key_; }
    explicit operator std::string() const { return key_; }
    friend bool operator<(resource_on_engine_key const& a, resource_on_engine_key const& b) { return a.key_ < b.key_; }
    friend bool operator==(resource_on_engine_key const&, resource_on_engine_key const&) = default;

private:
    std::string key_;
};

// The part of a path or target after its last "/" (all of it without one).
std::string last_path_component(std::string const& path);

// One scene or image on one render engine, with its load state; maximum 1.
class resource_on_engine : public error_reporting_progress {
public:
    enum state : int { not_loaded = 0, loading = 1, loaded = 2 };

    explicit resource_on_engine(std::string name) : error_reporting_progress(std::move(name)) {}

    status get_status() const override { return current_status_; }
    int max() const override { return 1; }

    // not_loaded (0, false), loading (0, true), loaded (1, false) after
    // clearing the errors; any other value reads as not_loaded.
    void set_state(state s);

private:
    status current_status_;
};

// A thing on a playout server; its users set the status (0 to 100).
class resource_on_playout_server : public error_reporting_progress {
public:
    explicit resource_on_playout_server(std::string name) : error_reporting_progress(std::move(name)) {}

    status get_status() const override { return current_status_; }
    int max() const override { return 100; }
    void set_status(status const& s);

private:
    status current_status_;
};

class video_on_playout_server : public resource_on_playout_server {
public:
    explicit video_on_playout_server(std::string name) : resource_on_playout_server(std::move(name)) {}

    void set_clip_name(std::string name) { clip_name_ = std::move(name); }
    std::string get_clip_name() const { return clip_name_; }

private:
    std::string clip_name_;
};

// An image staged to a playout server, and per render engine the progress
// of that staged image there.
class image_on_playout_server : public resource_on_playout_server {
public:
    image_on_playout_server(std::string name, std::string source_uri)
        : resource_on_playout_server(std::move(name)), source_uri_(std::move(source_uri)) {}

    // Records "IMAGE*<identifier>" and makes every staged set watch the
    // engine resource "IMAGE*<identifier>@<engine>"; nothing for an empty
    // identifier.
    void set_image_identifier(trevo::document const& doc, std::string const& identifier);
    // The engine's staged set, made with a placeholder member on first use.
    progress_ptr acquire_staged_image_on_engine(std::string const& engine_name);

    std::string const& get_source_uri() const noexcept { return source_uri_; }
    std::string const& get_image_identifier() const noexcept { return image_identifier_; }

private:
    std::string image_identifier_;
    std::string source_uri_;
    std::map<std::string, std::shared_ptr<observable_progress_set>> staged_sets_;
};

// Availability of one URI: (100, false) when available, else (0, true).
class http_resource : public error_reporting_progress {
public:
    // kerrow::net::invalid_port_number_exception for a bad port.
    explicit http_resource(std::string const& uri_text);

    status get_status() const override { return available_ ? status(100, false) : status(0, true); }
    int max() const override { return 100; }
    void set_availability(bool available);
    kerrow::net::uri get_uri() const { return uri_; }

private:
    bool available_ = false;
    kerrow::net::uri uri_;
};

// -- registries ---------------------------------------------------------------
// Asking for the document of a text node throws the tree's error; the
// element-node arguments must be elements or the document node
// (trevo::wrong_node_type otherwise).

std::shared_ptr<resource_on_engine> acquire_resource_on_engine_from_weak_map(trevo::document doc,
                                                                             resource_on_engine_key const& key);
// The same, also kept in the engine node's "resources" map.
std::shared_ptr<resource_on_engine> acquire_resource_on_engine(trevo::node engine, resource_on_engine_key const& key);
// What the engine node's map holds under the key, or empty.
std::shared_ptr<resource_on_engine> get_resource_on_engine(trevo::node engine, resource_on_engine_key const& key);
void reset_resource_on_engine(trevo::node const& engine, resource_on_engine_key const& key);
// Every resource of the engine's map goes to not_loaded; the map is emptied.
void reset_all_resources_on_engine(trevo::node const& engine);
// Clears the errors of every living resource of the document whose key
// ends with "@" and the engine node's last path component.
void clear_loaded_errors_for_all_resources_on_engine(trevo::node const& engine);
// Loading or loaded.
bool already_loaded_on_engine(std::shared_ptr<resource_on_engine> resource);

std::shared_ptr<video_on_playout_server> acquire_video_asset(trevo::node const& element, device_identifier const& device,
                                                             media_identifier const& media);
std::shared_ptr<video_on_playout_server> get_video_asset(trevo::node const& element, device_identifier const& device,
                                                         media_identifier const& media);
std::shared_ptr<image_on_playout_server> acquire_image_asset(trevo::node const& element, device_identifier const& device,
                                                             std::string const& source_uri);
std::shared_ptr<image_on_playout_server> get_image_asset(trevo::node const& element, device_identifier const& device,
                                                         std::string const& source_uri);
// kerrow::net::invalid_port_number_exception for a bad port; nothing is
// registered then.
std::shared_ptr<http_resource> acquire_http_resource(trevo::document doc, std::string const& uri_text);

} // namespace tollary::cuecard
