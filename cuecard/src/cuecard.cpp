/*
 * Works out which scenes, images and clips a playlist entry needs and shows on its node how far
 * they are available and loaded. A watched change queues a task; once the entry's references are
 * resolved, the task gathers prepare information and refreshes images, availability and load
 * progress, in this order. Each of the two progress sets feeds an adapter with a maximum of 100,
 * which notifies the cuecard, and that writes attributes through its setter. The adapters are also
 * added to the statuses of the enclosing collections, so erase_cuecard withdraws them before the
 * cuecard goes.
 */
#include "cuecard/cuecard.hpp"

#include <exception>

#include "cuecard/collection_status.hpp"
#include "cuecard/handler_resources.hpp"
#include "format.hpp"
#include "image_resources.hpp"
#include "registry.hpp"
#include "tree_text.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"

namespace tollary::cuecard {

namespace {

std::string const cuecard_body = "cuecard";

void log(int level, std::string const& text) {
    auto const logger = kerrow::get_logger_context();
    if (logger->should_log(level)) logger->stream(level) << text;
}

bool is_missing_ref(trevo::node const& n) { return n->name() == "ref" && n->get_attribute("exists") == "no"; }

std::vector<trevo::node> element_children(trevo::node const& n) {
    std::vector<trevo::node> out;
    if (!n) return out;
    for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling())
        if (c->type() == trevo::node_types::element_node) out.emplace_back(c);
    return out;
}

} // namespace

// -- listeners -------------------------------------------------------------------

playlist_node_listener::playlist_node_listener(std::function<void()> on_change, trevo::node const& n)
    : on_change_(std::move(on_change)), watched_node_(n) {
    n->add_listener(this);
}

playlist_node_listener::~playlist_node_listener() {
    if (trevo::node const n = watched_node_.try_lock()) n->remove_listener(this);
}

void playlist_node_listener::attribute_changed(trevo::node const&, std::string const& name, std::string const&,
                                               std::string const&) {
    // Attributes the cuecard writes itself, such as "loaded" and "is_loading", are not among
    // these, so a status write does not start another update.
    if (name == "plexo_program" || name == "channel" || name == "exists" || name.starts_with("alternative_")) {
        // Calling an empty std::function would throw the std exception; callers get the boost one
        // instead.
        if (!on_change_) throw boost::bad_function_call();
        on_change_();
    }
}

default_alternative_listener::~default_alternative_listener() {
    for (auto const& n : watched_nodes_) n->remove_child_listener(this);
}

void default_alternative_listener::watch(trevo::node const& n) {
    n->add_child_listener(this);
    watched_nodes_.push_back(n);
}

void default_alternative_listener::text_changed(trevo::node const&, std::string const&, std::string const&) {
    if (!on_change_) throw boost::bad_function_call();
    on_change_();
}

// -- cuecard ---------------------------------------------------------------------

cuecard_data::~cuecard_data() {
    // Done by hand so that the videos go before the cuecard, however the members are declared.
    video_resources.clear();
    entry.reset();
}

cuecard::cuecard(prepare_information_factory_type const& factory, std::shared_ptr<progress_set_provider> provider,
                 schedule::sequencer const& engine, trevo::node const& entry, trevo::node const& collection,
                 std::weak_ptr<trevo::refgraph::refgraph_service> reference_graph)
    : prepare_information_factory_(factory), engine_(engine.get_weak_reference()), entry_node_(entry),
      available_progress_set_(std::make_shared<observable_progress_set>()),
      loaded_progress_set_(std::make_shared<observable_progress_set>()), provider_(std::move(provider)),
      reference_graph_(std::move(reference_graph)) {
    // The collection comes first, as node_collection relies on the front; the entry's other
    // ancestors follow from the inside out. For collection C, group G in it and group H in G
    // around the entry, the chain is C, H, G. If the collection is no ancestor, the walk ends at
    // the root.
    collection_chain_.emplace_back(collection);
    for (trevo::node p = entry->parent(); p && p != collection; p = p->parent()) collection_chain_.emplace_back(p);

    kerrow::weak_task_serializer const low_pri =
        engine ? engine.get_low_pri_task_serializer() : kerrow::task_serializer_ptr();
    setter_ = std::make_unique<attribute_setter>(entry, low_pri);
    alive_guard_ = std::make_shared<kerrow::life_guard>();

    // The serializer is held weakly: at shut-down the engine goes before the
    // document that carries the entries, and a late change then finds no
    // serializer and schedules nothing.
    auto change = [this, low_pri] {
        if (auto serializer = low_pri.lock()) schedule_update(reference_graph_, *serializer, this);
    };
    node_listener_ = std::make_unique<playlist_node_listener>(change, entry);
    if (trevo::node const defaults = trevo::treeutil::find_child_element(entry, "default_alternatives")) {
        alternative_listener_ = std::make_unique<default_alternative_listener>(change);
        for (auto const& c : element_children(defaults)) alternative_listener_->watch(c);
    }
}

cuecard::~cuecard() {
    // The observers do not exist when no update has run, hence the tests. Observing ends first, so
    // that no notification reaches a half-destroyed object.
    if (available_observer_) available_observer_->dispose();
    if (loaded_observer_) loaded_observer_->dispose();
    images_.reset();
    alive_guard_.reset(); // queued updates for this entry now do nothing
    setter_.reset();      // has its attributes reset by a task
    provider_.reset();
    alternative_listener_.reset();
    node_listener_.reset();
}

namespace {

// Empty results for a cuecard without images, so that the getters can return a reference in both
// cases.
std::set<std::shared_ptr<http_resource>> const no_http_resources;
std::set<std::string> const no_urls;

} // namespace

std::set<std::shared_ptr<http_resource>> const& cuecard::get_used_image_http_resource() const {
    // The reference points into images_, which update_image_resources replaces; do not keep it
    // across an update.
    return images_ ? images_->http_resources : no_http_resources;
}

std::set<std::string> const& cuecard::get_used_images_url() const { return images_ ? images_->image_urls : no_urls; }

trevo::node cuecard::my_node() const { return entry_node_.lock(); }

trevo::node cuecard::node_collection() const { return collection_chain_.front().lock(); }

std::vector<trevo::node> cuecard::node_collections() const {
    std::vector<trevo::node> out;
    for (auto const& w : collection_chain_) out.push_back(w.lock());
    return out;
}

std::shared_ptr<prepare_information const> cuecard::get_prepare_information() {
    trevo::node const collection = node_collection();
    schedule::sequencer const engine(engine_);
    // The same exception as for a dead weak pointer, because recompute takes it as the quiet end
    // of an update after shut-down.
    if (!engine) throw std::bad_weak_ptr();
    schedule::item const context = engine.create_context(collection);
    context.set_variable("profile", provider_->get_profile_path());
    std::string const path = trevo::treeutil::path(collection);
    std::string const shows = "/storage/shows";
    // A collection at "/storage/shows/news" sets "show" to that path; "/storage/shows" itself is
    // too short and sets nothing.
    if (path.size() > shows.size() && path.compare(0, shows.size(), shows) == 0) context.set_variable("show", path);
    trevo::node const entry = my_node();
    kerrow::logger_ptr const logger = engine.get_logger(entry);
    return prepare_information_factory_(context, entry, logger);
}

std::string cuecard::get_effective_channel(std::string const& profile_path) const {
    trevo::node const e = my_node();
    // A reference is followed only to learn its kind; the channel is then read starting at the
    // entry itself. A reference that leads nowhere counts as plexo.
    bool is_video = e->name() == "video";
    if (!is_video && e->name() == "ref") {
        trevo::node const target = trevo::treeutil::follow_simple_reference(e);
        is_video = target && target->name() == "video";
    }
    return is_video ? get_video_effective_channel(e, profile_path) : get_plexo_effective_channel(e);
}

std::string cuecard::get_video_effective_channel(trevo::node const& n, std::string const& profile_path) const {
    // The fallbacks run from "channel" over "video" to "video_program". The names "video_program"
    // and "video_preview" are looked up in the profile, so a "program/video" text of "A" gives
    // "A"; other names pass unchanged, and a missing profile gives an empty channel for these two.
    std::string channel = n->get_attribute("channel");
    if (channel.empty()) channel = n->get_attribute("video");
    if (channel.empty()) channel = "video_program";
    trevo::node const profile = trevo::treeutil::get_entry(n->get_document().as_node(), profile_path);
    auto const setting = [&](std::string const& path) {
        return profile ? detail::first_child_text(trevo::treeutil::get_entry(profile, path)) : std::string();
    };
    if (channel == "video_program") return setting("program/video");
    if (channel == "video_preview") return setting("preview/video");
    return channel;
}

std::string cuecard::get_plexo_effective_channel(trevo::node const& n) const {
    std::string channel = n->get_attribute("channel");
    if (channel.empty()) channel = n->get_attribute("plexo_program");
    // The entry's own attributes win over those of its target: a reference with neither, to a
    // target with only plexo_program "main", gives "main".
    if (channel.empty() && n->name() == "ref") {
        if (trevo::node const target = trevo::treeutil::follow_simple_reference(n)) {
            channel = target->get_attribute("channel");
            if (channel.empty()) channel = target->get_attribute("plexo_program");
        }
    }
    return channel;
}

progress_set cuecard::get_progress_set(std::string const& channel) {
    trevo::node n = my_node();
    // Here the target takes the entry's place, since its kind picks the handlers. used_clips_ must
    // already be filled from the current information.
    if (n->name() == "ref") {
        if (n->get_attribute("exists") == "no") return {};
        n = trevo::treeutil::follow_simple_reference(n);
        if (!n) return {};
    }
    return provider_->get_progress_set(channel, used_clips_, n->name() == "video" ? video : plexo);
}

void cuecard::populate_used_clips_list(prepare_information const& info) {
    used_clips_.clear();
    for (auto const& [clip, targets] : info.referenced_clips()) used_clips_.insert(clip);
}

void cuecard::populate_selected_alternatives(prepare_information const& info) {
    alternative_variable_map_ = info.alternative_map();
}

void cuecard::update_image_resources(std::shared_ptr<prepare_information const> info) {
    auto const previous = images_; // released when this step ends
    std::string const channel = get_effective_channel(provider_->get_profile_path());
    // The new set is built while the old one is still held: images are registered weakly, so one
    // used by both keeps its object and progress.
    images_ = std::make_shared<image_resources>(entry_node_, info->referenced_images(), provider_, channel);
}

void cuecard::update_available_resources(std::shared_ptr<prepare_information const> info) {
    // Filled first, because get_progress_set below passes used_clips_ on.
    populate_used_clips_list(*info);
    populate_selected_alternatives(*info);
    if (!available_progress_) initialize_available_progress();
    progress_set needed;
    std::string const channel = get_effective_channel(provider_->get_profile_path());
    if (!used_clips_.empty()) needed.merge(get_progress_set(channel));
    if (images_) needed.insert(images_->available_progresses.begin(), images_->available_progresses.end());
    available_progress_set_->assign_required_progresses(needed);
    available_progress_->assign_observed_progress(available_progress_set_);
    auto const adapter = available_progress_;
    apply_observer_update([&](playlist_collection_status& s) { s.add_observable_available_progress(adapter); });
    // Assigning the same needs may notify nobody, so the attributes are written once outright.
    update_available_status();
}

void cuecard::update_loaded_resources(std::shared_ptr<prepare_information const> info) {
    progress_set needed;
    auto const& scenes = info->used_scenes();
    trevo::document const doc = my_node()->get_document();
    // One resource per target, named by the target's last path component: name "S" with targets
    // "/e/one" and "/e/two" gives the keys "S@one" and "S@two". A key asked for twice yields one
    // object, which the set holds once.
    auto const add = [&](std::string const& name, target_set const& targets) {
        for (auto const& target : targets)
            needed.insert(acquire_resource_on_engine_from_weak_map(
                doc, resource_on_engine_key(last_path_component(target), name)));
    };
    // Without scenes nothing at all is added, not even fonts or images. The first scene in key
    // order decides for the whole entry whether it is treated as heavyweight.
    if (!scenes.empty()) {
        auto const& [first_key, first] = *scenes.begin();
        if (first.is_heavyweight) {
            // A heavyweight scene stands for its element alone; without a
            // used element there is no name to load, and nothing is added.
            if (!first.used_elements.empty()) add(first.used_elements.begin()->second, first.targets);
        } else {
            for (auto const& [key, scene] : scenes) add(key, scene.targets);
            // A scene "S" with outer layer key "/L/" and inner key "g" gives the name
            // "S/L/GEOM*g".
            for (auto const& [key, scene] : scenes)
                for (auto const& [k1, inner] : scene.layers)
                    for (auto const& [k2, targets] : inner) add(key + k1 + "GEOM*" + k2, targets);
            for (auto const& [name, targets] : info->referenced_geoms()) add(name, targets);
            for (auto const& [name, targets] : info->referenced_materials()) add(name, targets);
            for (auto const& [name, targets] : info->referenced_fonts()) add(name, targets);
            if (images_) needed.insert(images_->loaded_progresses.begin(), images_->loaded_progresses.end());
        }
    }
    // The adapter must exist even with nothing needed, since the status update below dereferences
    // it.
    if (!loaded_progress_) initialize_loaded_progress();
    if (!needed.empty()) {
        loaded_progress_set_->assign_required_progresses(needed);
        loaded_progress_->assign_observed_progress(loaded_progress_set_);
    }
    auto const adapter = loaded_progress_;
    apply_observer_update([&](playlist_collection_status& s) { s.add_observable_loaded_progress(adapter); });
    update_loaded_status();
}

// The adapter's name is more than a label: the notifications use it as the attribute name, and
// with "_errors" added for the error text.
void cuecard::initialize_loaded_progress() {
    loaded_progress_ = std::make_shared<range_adapter>("loaded");
    loaded_progress_->set_new_max(100);
    loaded_progress_->assign_observed_progress(loaded_progress_set_);
    loaded_observer_ = loaded_progress_->add_observer(this);
}

void cuecard::initialize_available_progress() {
    available_progress_ = std::make_shared<range_adapter>("available");
    available_progress_->set_new_max(100);
    available_progress_->assign_observed_progress(available_progress_set_);
    available_observer_ = available_progress_->add_observer(this);
}

// Goes through the collection and each group between it and the entry, so one entry counts in the
// sums of all of them that carry a status.
void cuecard::apply_observer_update(std::function<void(playlist_collection_status&)> const& action) {
    for (trevo::node const& n : node_collections())
        if (n)
            if (auto* s = get_playlist_collection_status(n)) action(*s);
}

// Must run before the cuecard is destroyed, as the destructor leaves the collections' sums alone.
void cuecard::disconnect() {
    remove_from_playlist_loaded_status();
    remove_from_playlist_available_status();
}

void cuecard::remove_from_playlist_loaded_status() {
    auto const adapter = loaded_progress_;
    apply_observer_update([&](playlist_collection_status& s) { s.remove_observable_loaded_progress(adapter); });
}

void cuecard::remove_from_playlist_available_status() {
    auto const adapter = available_progress_;
    apply_observer_update([&](playlist_collection_status& s) { s.remove_observable_available_progress(adapter); });
}

// This and the next method dereference their adapter, so the matching initialize method must have
// run.
void cuecard::update_loaded_status() { update_status(*loaded_progress_); }
void cuecard::update_available_status() { update_status(*available_progress_); }

void cuecard::update_status(observable_progress const& progress) {
    std::string const name = progress.get_name();
    update_status_on_node(progress, name);
    update_error_status_on_node(progress, name + "_errors");
}

void cuecard::state_changed(observable_progress const& progress, status const&) {
    update_status_on_node(progress, progress.get_name());
}

void cuecard::errors_changed(observable_progress const& progress, error_set const&) {
    update_error_status_on_node(progress, progress.get_name() + "_errors");
}

void cuecard::update_status_on_node(observable_progress const& progress, std::string const& name) {
    trevo::node const e = my_node();
    // A reference whose target is missing keeps these values, whatever its last progress was.
    std::string value = "0.00", flag;
    bool const logging = kerrow::get_logger_context()->should_log(95);
    if (!is_missing_ref(e)) {
        value = format_progress_value(progress);
        flag = format_in_progress(progress);
        if (logging) log(95, "Updating status on " + trevo::treeutil::path(e) + " : " + name + " -> " + value + "\n");
    }
    setter_->set_attribute(name, value);
    if (name == "loaded") {
        setter_->set_attribute("is_loading", flag);
        if (logging) log(95, "Updating status on " + trevo::treeutil::path(e) + " : is_loading -> " + flag + "\n");
    }
}

void cuecard::update_error_status_on_node(observable_progress const& progress, std::string const& name) {
    if (is_missing_ref(my_node())) {
        setter_->set_attribute(name, "");
        return;
    }
    error_set const* errors = progress.get_errors();
    // No error set leaves the attribute as it is; an empty set blanks it.
    if (!errors) return;
    std::string joined;
    for (auto const& text : *errors) {
        // The elements are pointers, so this tests for the first element, not for equal text; "a"
        // and "b" give "a * b".
        if (text != *errors->begin()) joined += " * ";
        joined += *text;
    }
    setter_->set_attribute(name, joined);
}

// -- free functions ---------------------------------------------------------------

cuecard* acquire_cuecard(prepare_information_factory_type const& factory,
                         std::shared_ptr<progress_set_provider> provider, schedule::sequencer engine, trevo::node entry,
                         trevo::node collection, std::weak_ptr<trevo::refgraph::refgraph_service> reference_graph) {
    // An existing cuecard wins and the other arguments are dropped. A new one has computed nothing
    // yet: its attributes come with the first scheduled update. The entry node owns it, so the
    // pointer ends with erase_cuecard.
    if (cuecard* existing = get_cuecard(entry)) return existing;
    std::unique_ptr<cuecard> made(
        new cuecard(factory, std::move(provider), engine, entry, collection, std::move(reference_graph)));
    auto data = std::make_shared<cuecard_data>(std::move(made));
    cuecard* raw = data->entry.get();
    entry->set_component(cuecard_body, std::move(data));
    return raw;
}

cuecard* get_cuecard(trevo::node const& entry) {
    auto* data = detail::find_body<cuecard_data>(entry, cuecard_body);
    return data ? data->entry.get() : nullptr;
}

int erase_cuecard(trevo::node entry) {
    cuecard* c = get_cuecard(entry);
    if (!c) return 0;
    c->disconnect();
    entry->remove_component(cuecard_body);
    // The setter is gone and no longer restores values, but its own blanking is only a queued
    // task; these writes take effect at once.
    entry->set_attribute("loaded", "");
    entry->set_attribute("available", "");
    entry->set_attribute("is_loading", "");
    return 1;
}

namespace {

// Whether the node hangs in its document (not in a detached subtree).
bool attached(trevo::node const& n) {
    for (trevo::node_impl const* p = n.get(); p; p = p->parent())
        if (p->type() == trevo::node_types::document_node) return true;
    return false;
}

} // namespace

struct update_task {
    // The recomputation, once the entry's references are resolved.
    static void recompute(trevo::node const& n, boost::function<void()> const& callback) {
        try {
            // Looked up again, since the references may resolve after the task has ended and the
            // cuecard may have been erased by then; in that case the callback is not called
            // either.
            cuecard* c = get_cuecard(n);
            if (!c) return;
            auto const info = c->get_prepare_information();
            // Images come first, as both later steps read images_.
            c->update_image_resources(info);
            c->update_available_resources(info);
            c->update_loaded_resources(info);
            std::string const collection_path = trevo::treeutil::path(c->node_collection());
            std::string const profile_path = c->provider_->get_profile_path();
            clip_set const clips = c->get_used_clips();
            kerrow::logger_ptr const logger = kerrow::get_logger_context();
            trevo::node const profile = trevo::treeutil::get_entry(n, profile_path);
            get_resources_for_plexo_handlers provider(profile, n->get_document(), collection_path, logger);
            auto videos = provider.acquire_video_resources_for_all_groups(clips);
            // After the swap, videos holds the old resources, which go only when this block ends;
            // a clip needed before and after is thus held throughout and keeps its status in the
            // weak registry.
            detail::find_body<cuecard_data>(n, cuecard_body)->video_resources.swap(videos);
            if (callback) callback();
        } catch (std::bad_weak_ptr const&) {
            // the engine is gone: nothing more to do
        }
    }
};

void schedule_update_and_notify(std::weak_ptr<trevo::refgraph::refgraph_service> reference_graph,
                                kerrow::task_serializer& serializer, cuecard* entry,
                                boost::function<void()> const& callback) {
    // Taken now, while the caller still vouches for entry; the task must not touch entry before
    // testing the flag.
    kerrow::life_guard::flag const alive = entry->alive_guard_->get_flag();
    serializer.add_task(
        [reference_graph = std::move(reference_graph), entry, alive, callback] {
            if (!alive.alive()) return;
            // The graph's owner (a playlist's monitor) may have ended while
            // its entries' state is let go of in pieces.
            auto const graph = reference_graph.lock();
            if (!graph) return;
            trevo::node const n = entry->my_node();
            if (!attached(n)) return;
            // Captures the node, not the cuecard: the graph may answer after the cuecard has gone,
            // and the flag is not tested again.
            graph->when_complete(n, [n, callback] { update_task::recompute(n, callback); });
        },
        "Update resource usage for playlist entry");
}

void schedule_update(std::weak_ptr<trevo::refgraph::refgraph_service> reference_graph,
                     kerrow::task_serializer& serializer, cuecard* entry) {
    schedule_update_and_notify(std::move(reference_graph), serializer, entry, boost::function<void()>());
}

} // namespace tollary::cuecard
