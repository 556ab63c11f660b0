/*
 * Turns the resource type names of a configuration into the lookup objects that serve them, and
 * holds the base behaviour some lookups share. The factory hands most lookups the logger and a
 * weak reference to the engine, so they can be built without an engine and do not keep one alive.
 * When a request comes, get_document turns that reference into a document or fails with a server
 * error. Lookups that depend on the preview wait for it in async_lookup before their ordinary
 * lookup runs.
 */
#include "webhall_core/router.hpp"

#include "webhall_core/element_schedule_resources.hpp"

#include "kerrow/http/directory_lookup.hpp"
#include "webhall_core/action_resources.hpp"
#include "webhall_core/choice_resources.hpp"
#include "webhall_core/debug_resource.hpp"
#include "webhall_core/file_resources.hpp"
#include "webhall_core/inline_image_resource.hpp"
#include "webhall_core/mos_resource.hpp"
#include "webhall_core/running_collection_resource.hpp"
#include "kerrow/http/errors.hpp"
#include "webhall_core/activation_resources.hpp"
#include "webhall_core/element_collection_resources.hpp"
#include "webhall_core/model_resources.hpp"
#include "webhall_core/playout_entry_resources.hpp"
#include "webhall_core/directory_resources.hpp"
#include "webhall_core/hierarchy_collection_resources.hpp"
#include "webhall_core/output_resource.hpp"
#include "webhall_core/profile_resources.hpp"
#include "webhall_core/show_resource.hpp"
#include "webhall_core/root_resource.hpp"
#include "webhall_core/default_template_resources.hpp"
#include "webhall_core/settings_resources.hpp"
#include "webhall_core/template_collection_resources.hpp"
#include "webhall_core/teapot_resource.hpp"

namespace tollary::plugin::webhall {

// The engine may be empty; each use of it in the factory tests for that first.
sequencer_lookup_factory::sequencer_lookup_factory(preview_configuration_ptr preview,
                                                   std::int64_t maximum_inline_content, kerrow::logger_ptr logger,
                                                   schedule::sequencer engine)
    : lookup_factory(std::move(logger)), engine_(std::move(engine)), preview_(std::move(preview)),
      maximum_inline_content_(maximum_inline_content) {}

// Compares the type with exact names, one after another, and the first match wins. Root, coffee
// and fs_directory are settled before the weak reference is made because they do not take one.
kerrow::http::tree_item sequencer_lookup_factory::operator()(std::string const& type, attributes const& attrs) {
    using kerrow::http::mk_item;
    if (type == "root")
        return mk_item(new root_resource());
    if (type == "coffee")
        return mk_item(new teapot_resource(logger_));
    if (type == "fs_directory")
        return fs_directory(attrs);
    // The lookups take a 32-bit limit, so the configured number arrives unchanged only between 0
    // and 4294967295.
    auto const inline_limit = static_cast<std::uint32_t>(maximum_inline_content_);
    // Without an engine this is an empty reference: the lookup is still created, and the failure
    // shows only when a request asks for the document.
    schedule::weak_sequencer weak = engine_ ? engine_.get_weak_reference() : schedule::weak_sequencer();
    if (type == "element_collection")
        return mk_item(new element_collection_lookup(preview_, weak, logger_, inline_limit));
    if (type == "element_resource")
        return mk_item(new element_resource_lookup(preview_, weak, logger_));
    if (type == "hierarchy_collection")
        return mk_item(new hierarchy_collection_lookup(preview_, weak, logger_, inline_limit));
    if (type == "ec_directory")
        return mk_item(new directory_lookup(logger_, weak));
    if (type == "show")
        return mk_item(new trevo_node_lookup(logger_, weak, "show"));
    // An empty item means that small_resource does not know the type, and the comparisons below go
    // on.
    if (auto small = small_resource(type, attrs, weak))
        return small;
    if (type == "profile_collection") {
        state_handler_names names;
        // Each attribute is paired with the member it overrides. An absent or empty one is
        // skipped, so stomp_host_handler="" leaves names.stomp_host at its initial value.
        for (auto [key, target] : {std::pair<char const*, std::string*>{"lanewatch_handler", &names.lanewatch},
                                   {"stomp_host_handler", &names.stomp_host},
                                   {"stomp_host_ws_handler", &names.stomp_host_ws}})
            if (auto const it = attrs.find(key); it != attrs.end() && !it->second.empty())
                *target = it->second;
        return mk_item(new profile_collection_lookup(logger_, weak, std::move(names)));
    }
    if (type == "output")
        return mk_item(new output_lookup(logger_, weak));
    if (type == "template_collection")
        return mk_item(new template_collection_lookup(preview_, weak, logger_));
    if (type == "settings")
        return mk_item(new settings_lookup(preview_, logger_, weak));
    if (type == "default-templates")
        return mk_item(new default_template_collection_lookup(logger_, weak));
    if (type == "element_schedules")
        return mk_item(new element_schedule_lookup(logger_, weak));
    if (type == "model_morf")
        return mk_item(new models_morf_lookup(logger_, weak));
    // Both types share one lookup class and are told apart by the type name passed on, as "show"
    // is above.
    if (type == "model_master_template" || type == "scene_info")
        return mk_item(new trevo_node_lookup(logger_, weak, type));
    if (type == "activation")
        return mk_item(new playlistactivation_lookup(logger_, weak));
    if (type == "playout_entry")
        return mk_item(new playout_entry_lookup(logger_, weak));
    if (type == "pending_element")
        return mk_item(new pending_lookup(logger_, weak));
    // Names not matched here are left to the base factory, so a type handled above hides one of
    // the same name there.
    return lookup_factory::operator()(type, attrs);
}

// Second part of the type table, called from operator(). It must return an empty item for names it
// does not know, or the types compared after it could not be reached.
kerrow::http::tree_item sequencer_lookup_factory::small_resource(std::string const& type, attributes const& attrs,
                                                                 schedule::weak_sequencer const& weak) {
    using kerrow::http::mk_item;
    // An empty attribute counts as absent: actions with ref="" still uses
    // "/config/actions/common".
    auto value = [&](char const* name, char const* fallback) {
        auto const it = attrs.find(name);
        return it == attrs.end() || it->second.empty() ? std::string(fallback) : it->second;
    };
    if (type == "model_choice_collection")
        return mk_item(new choice_collection_lookup(logger_, weak));
    if (type == "mos")
        return mk_item(new mos_lookup(logger_, weak));
    if (type == "inline_image")
        return mk_item(new inline_image_lookup(logger_, weak));
    if (type == "actions")
        return mk_item(new actions_lookup(logger_, weak, value("ref", "/config/actions/common"),
                                          value("title", "Common actions")));
    if (type == "app")
        return mk_item(new app_lookup(logger_, weak));
    if (type == "debug")
        return mk_item(new debug_lookup(logger_, weak));
    if (type == "running_collection")
        return mk_item(new running_collection_lookup(logger_, weak));
    return {};
}

// Builds a directory lookup from attributes in a fixed order: the path is required, then the
// marker is expanded, and only then is the result tested for being relative, since the expansion
// can make it absolute.
kerrow::http::tree_item sequencer_lookup_factory::fs_directory(attributes const& attrs) {
    // Unlike the helper in small_resource this has no fallback; absent and empty both give an
    // empty string.
    auto value = [&](char const* name) {
        auto const it = attrs.find(name);
        return it == attrs.end() ? std::string() : it->second;
    };
    std::string path = value("path");
    if (path.empty()) {
        if (logger_)
            logger_->log(20, "Resource type \"fs_directory\" must have a \"path\" attribute\n");
        // The empty item tells the caller that nothing was created; the log line is written only
        // if there is a logger.
        return {};
    }
    std::string const marker = "$(WRITABLE_DATA_DIRECTORY)";
    std::string const data = engine_ ? engine_.get_writable_data_directory() : std::string();
    // The search resumes behind the inserted text, so a marker inside the data directory's own
    // name is not expanded again and the loop ends. With data "/srv/d", a path of marker plus "/x"
    // becomes "/srv/d/x" and the next search starts at 6. Without an engine the marker is simply
    // removed.
    for (std::size_t at = path.find(marker); at != std::string::npos; at = path.find(marker, at + data.size()))
        path.replace(at, marker.size(), data);
    bool list = false;
    if (auto const it = attrs.find("list_contents"); it != attrs.end()) {
        // The comparison is exact: "TRUE" gives a warning and no listing. A missing attribute also
        // means no listing, but silently.
        if (it->second == "true") {
            list = true;
        } else if (it->second != "false" && logger_) {
            logger_->log(30, "Boolean value of \"list_contents\" should be either \"true\" or \"false\". The "
                             "current value, \"" + it->second + "\" is interpreted as false\n");
        }
    }
    // A relative folder is the program's own (as its other data files),
    // never the working directory of whoever started it.
    std::filesystem::path folder(path);
    if (folder.is_relative())
        folder = resolve_program_path(folder);
    // The file factory receives a bare pointer to the engine's event loop, or null without an
    // engine. It does not own the loop, which has to outlive its use.
    return kerrow::http::mk_item(new kerrow::http::directory_lookup(
        folder,
        std::make_shared<sequencer_file_resource_factory>(value("filter"), value("cache_control"),
                                                          engine_ ? &engine_.asio() : nullptr),
        list));
}

// The strong reference lasts only for this call, so a lookup kept for a long time does not hold up
// the engine's end. The test is repeated on every call because the engine may go away between two
// requests.
trevo::document sequencer_lookup_base::get_document() const {
    schedule::sequencer engine = engine_.lock();
    if (!engine)
        throw kerrow::http::server_error("The engine is gone");
    return engine.element()->get_document();
}

// Puts the lookup off until the preview configuration reports ready, then passes the outcome to
// cb: a resource with no error, or null with a client error. Path and query are captured by copy,
// as the caller's references may be gone by then.
void preview_server_dependant_lookup::async_lookup(std::string const& path,
                                                   kerrow::http::request::query_map const& query, callback cb) {
    // A weak copy of the token tells the callback whether this object still exists; it captures
    // this, which does not extend the object's life.
    std::weak_ptr<int> alive = alive_;
    preview_->when_ready(
        [this, alive, path, query, cb = std::move(cb)]() {
            // Has to come before lookup, which is a member call. The answer here uses only what
            // the lambda itself holds.
            if (alive.expired()) {
                cb(nullptr, kerrow::http::client_error("503", "Service Unavailable", "The server is shutting down."));
                return;
            }
            kerrow::http::resource_ptr found;
            try {
                found = lookup(path, query);
            } catch (kerrow::http::client_error const& e) {
                cb(nullptr, e);
                return;
            }
            // Stands outside the try block, so a client error thrown by cb itself does not lead to
            // a second call of cb.
            cb(std::move(found), std::nullopt);
        },
        std::chrono::seconds(5));
}

} // namespace tollary::plugin::webhall
