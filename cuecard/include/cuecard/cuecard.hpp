#pragma once

// The readiness of one playlist entry. A cuecard, kept on the entry node
// as the body "cuecard", works out from the entry's prepare information
// what the entry needs (scenes, geometries, materials, fonts and images on
// render engines, clips and images on playout servers, images over HTTP),
// sums their progresses into "loaded" and "available", writes both onto
// the entry node ("loaded", "is_loading", "loaded_errors", "available",
// "available_errors", values as "0.00" to "1.00") and hands them to the
// collection statuses of its playlist and groups. A change of the entry's
// "channel", "plexo_program", "exists" or "alternative_*" attributes, or of
// a default alternative's text, schedules a recomputation on the engine's
// low-priority task serializer.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/function.hpp>

#include "cuecard/attribute_setter.hpp"
#include "cuecard/prepare_information.hpp"
#include "cuecard/progress.hpp"
#include "cuecard/progress_set_provider.hpp"
#include "cuecard/resources.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/core/life_guard.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/listener.hpp"
#include "trevo/node.hpp"
#include "trevo/refgraph/refgraph_service.hpp"

namespace tollary::cuecard {

class cuecard;
class image_resources;
class playlist_collection_status;

// Computes what an entry needs: (context item, entry node, logger).
using prepare_information_factory_type = boost::function<std::shared_ptr<prepare_information const>(
    schedule::item const&, trevo::node const&, kerrow::logger_ptr)>;

// The cuecard of the entry node; made (and attached) when the node has
// none, else the existing one, the other arguments then being ignored.
// Schedules no update.
// `reference_graph` is held weakly: the entry may outlive it.
cuecard* acquire_cuecard(prepare_information_factory_type const& factory,
                         std::shared_ptr<progress_set_provider> provider, schedule::sequencer engine, trevo::node entry,
                         trevo::node collection, std::weak_ptr<trevo::refgraph::refgraph_service> reference_graph);
// The entry object kept on the entry node, or null when the node has none.
// The node must not be null.
cuecard* get_cuecard(trevo::node const& entry);
// Takes the entry out of its collection statuses, destroys it and blanks
// "loaded", "available" and "is_loading". 1 when the node had one, else 0.
int erase_cuecard(trevo::node entry);

// Posts "Update resource usage for playlist entry": once the entry's
// references are resolved, the entry recomputes everything, then the
// callback runs. A destroyed entry, a detached entry node, a gone engine
// or a reference graph gone or taken apart (the task holds it weakly) end
// the work quietly without calling the callback.
void schedule_update_and_notify(std::weak_ptr<trevo::refgraph::refgraph_service> reference_graph,
                                kerrow::task_serializer& serializer, cuecard* entry,
                                boost::function<void()> const& callback);
void schedule_update(std::weak_ptr<trevo::refgraph::refgraph_service> reference_graph,
                     kerrow::task_serializer& serializer, cuecard* entry);

// Calls on_change when one of the attributes that decide the entry's
// channel or alternatives changes.
class playlist_node_listener : public trevo::read_only_listener {
public:
    playlist_node_listener(std::function<void()> on_change, trevo::node const& n);
    ~playlist_node_listener() override;
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;

private:
    std::function<void()> on_change_;
    trevo::weak_node watched_node_;
};

// Calls on_change for every text change below the watched nodes.
class default_alternative_listener : public trevo::read_only_listener {
public:
    explicit default_alternative_listener(std::function<void()> on_change) : on_change_(std::move(on_change)) {}
    ~default_alternative_listener() override;
    void watch(trevo::node const& n);
    void text_changed(trevo::node const& text, std::string const& old_text, std::string const& new_text) override;

private:
    std::function<void()> on_change_;
    std::vector<trevo::node> watched_nodes_;
};

class cuecard : public progress_observer {
public:
    cuecard(cuecard const&) = delete;
    cuecard& operator=(cuecard const&) = delete;
    ~cuecard() override;

    clip_set const& get_used_clips() const { return used_clips_; }
    prepare_information::alternative_selection const& get_alternative_variable_map() const {
        return alternative_variable_map_;
    }
    std::shared_ptr<observable_progress_set const> get_available_progress_set() const { return available_progress_set_; }
    std::shared_ptr<observable_progress_set const> get_loaded_progress_set() const { return loaded_progress_set_; }
    // Empty before the first update.
    std::set<std::shared_ptr<http_resource>> const& get_used_image_http_resource() const;
    std::set<std::string> const& get_used_images_url() const;

    void state_changed(observable_progress const& progress, status const& previous) override;
    void errors_changed(observable_progress const& progress, error_set const& previous) override;

private:
    friend cuecard* acquire_cuecard(prepare_information_factory_type const&, std::shared_ptr<progress_set_provider>,
                                    schedule::sequencer, trevo::node, trevo::node,
                                    std::weak_ptr<trevo::refgraph::refgraph_service>);
    friend int erase_cuecard(trevo::node);
    friend void schedule_update_and_notify(std::weak_ptr<trevo::refgraph::refgraph_service>, kerrow::task_serializer&,
                                           cuecard*, boost::function<void()> const&);
    friend struct update_task;

    cuecard(prepare_information_factory_type const& factory, std::shared_ptr<progress_set_provider> provider,
            schedule::sequencer const& engine, trevo::node const& entry, trevo::node const& collection,
            std::weak_ptr<trevo::refgraph::refgraph_service> reference_graph);

    std::shared_ptr<prepare_information const> get_prepare_information();
    void update_image_resources(std::shared_ptr<prepare_information const> info);
    void update_available_resources(std::shared_ptr<prepare_information const> info);
    void update_loaded_resources(std::shared_ptr<prepare_information const> info);
    trevo::node my_node() const;
    trevo::node node_collection() const;
    std::vector<trevo::node> node_collections() const;
    std::string get_effective_channel(std::string const& profile_path) const;
    std::string get_video_effective_channel(trevo::node const& n, std::string const& profile_path) const;
    std::string get_plexo_effective_channel(trevo::node const& n) const;
    progress_set get_progress_set(std::string const& channel);
    void populate_used_clips_list(prepare_information const& info);
    void populate_selected_alternatives(prepare_information const& info);
    void initialize_loaded_progress();
    void initialize_available_progress();
    void update_loaded_status();
    void update_available_status();
    void update_status(observable_progress const& progress);
    void update_status_on_node(observable_progress const& progress, std::string const& name);
    void update_error_status_on_node(observable_progress const& progress, std::string const& name);
    void apply_observer_update(std::function<void(playlist_collection_status&)> const& action);
    void disconnect();
    void remove_from_playlist_loaded_status();
    void remove_from_playlist_available_status();

    prepare_information_factory_type prepare_information_factory_;
    schedule::weak_sequencer engine_;
    trevo::weak_node entry_node_;
    std::vector<trevo::weak_node> collection_chain_;
    std::shared_ptr<observable_progress_set> available_progress_set_;
    std::shared_ptr<observable_progress_set> loaded_progress_set_;
    std::shared_ptr<range_adapter> available_progress_;
    std::shared_ptr<range_adapter> loaded_progress_;
    kerrow::disposable_ptr available_observer_;
    kerrow::disposable_ptr loaded_observer_;
    clip_set used_clips_;
    prepare_information::alternative_selection alternative_variable_map_;
    std::unique_ptr<playlist_node_listener> node_listener_;
    std::unique_ptr<default_alternative_listener> alternative_listener_;
    std::shared_ptr<progress_set_provider> provider_;
    std::weak_ptr<trevo::refgraph::refgraph_service> reference_graph_;
    std::unique_ptr<attribute_setter> setter_;
    std::shared_ptr<kerrow::life_guard> alive_guard_;
    std::shared_ptr<image_resources> images_;
};

// The body "cuecard" on the entry node.
class cuecard_data : public kerrow::body {
public:
    explicit cuecard_data(std::unique_ptr<cuecard> e) : entry(std::move(e)) {}
    ~cuecard_data() override;

    std::unique_ptr<cuecard> entry;
    // The clips acquired on the playout servers of every execution group by
    // the last update, held so that they stay registered.
    std::set<std::shared_ptr<video_on_playout_server>> video_resources;
};

} // namespace tollary::cuecard
