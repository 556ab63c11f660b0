/*
 * Keeps the engine's factories by name and turns handler entries under the settings element into
 * actors, filters and iterators. A lookup settles on an instance name, finds its entry, picks a
 * factory and calls it. Actors and filters are cached by instance, while iterators are made anew
 * on each call. Disabling an entry takes effect at the next lookup, which withdraws the cached
 * actor or filter. Among the lookups, only find_iterator() creates an entry that does not exist.
 */
#include <algorithm>

#include "sequencer/feedback.hpp"
#include "sequencer/handler_mode.hpp"
#include "sequencer/sequencer_impl.hpp"
#include "sequencer/walk_trail.hpp"
#include "trevo/treeutil/handler_settings.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule {

namespace {

// A null entry counts as enabled, so a cached actor without a configuration stays in use.
bool mode_disabled(trevo::node const& entry) {
    return entry && is_handler_settings_mode_disabled(entry->get_attribute("mode"));
}

// The child element of that entry name, or null.
trevo::node child_element(trevo::node const& n, std::string const& name) {
    trevo::node c = trevo::treeutil::find_child_element(n, name);
    return c && c->type() == trevo::node_types::element_node ? c : trevo::node();
}

} // namespace

// Gives the mode written into a newly created entry. Other types get an empty mode, which does not
// count as disabled.
std::string default_handler_mode(std::string const& type) {
    if (type == "plexo") return "good";
    if (type == "gpi" || type == "vtr" || type == "smartport") return "stubborn";
    return std::string();
}

// -- factories ---------------------------------------------------------------

void sequencer_impl::add_actor_factory(std::string const& name, sequencer::actor_factory f) {
    // emplace keeps what is there: a second factory under the same name is ignored until the first
    // is removed.
    actor_factories_.emplace(name, std::move(f));
}
// Actors already made stay in the cache and are still found after their factory is gone.
void sequencer_impl::remove_actor_factory(std::string const& name) { actor_factories_.erase(name); }

void sequencer_impl::add_filter_factory(std::string const& name, sequencer::filter_factory f) {
    filter_factories_.emplace(name, std::move(f));
}
void sequencer_impl::remove_filter_factory(std::string const& name) { filter_factories_.erase(name); }

void sequencer_impl::add_iterator_factory(std::string const& name, sequencer::iterator_factory f) {
    iterator_factories_.emplace(name, std::move(f));
}
void sequencer_impl::remove_iterator_factory(std::string const& name) { iterator_factories_.erase(name); }

namespace {

// Returns copies, so the list stays usable while factories change. Handing earlier lists to
// remove_factories_except() drops the factories added since, but brings back none that were
// removed.
template <class Map>
std::vector<std::string> names_of(Map const& m) {
    std::vector<std::string> names;
    names.reserve(m.size());
    for (auto const& [name, factory] : m) names.push_back(name);
    return names;
}

template <class Map>
void keep_only(Map& m, std::vector<std::string> const& kept) {
    for (auto it = m.begin(); it != m.end();) {
        // erase() returns the following element; the erased iterator must not be advanced.
        if (std::find(kept.begin(), kept.end(), it->first) == kept.end())
            it = m.erase(it);
        else
            ++it;
    }
}

} // namespace

std::vector<std::string> sequencer_impl::actor_factory_names() const { return names_of(actor_factories_); }
std::vector<std::string> sequencer_impl::filter_factory_names() const { return names_of(filter_factories_); }
std::vector<std::string> sequencer_impl::iterator_factory_names() const { return names_of(iterator_factories_); }

void sequencer_impl::remove_factories_except(std::vector<std::string> const& actors,
                                             std::vector<std::string> const& filters,
                                             std::vector<std::string> const& iterators) {
    keep_only(actor_factories_, actors);
    keep_only(filter_factories_, filters);
    keep_only(iterator_factories_, iterators);
}

// -- entries -----------------------------------------------------------------

trevo::node sequencer_impl::get_handler_entry(std::string const& instance) const {
    trevo::node settings = element();
    if (!settings) return trevo::node();
    return trevo::treeutil::find_child_element(settings, instance);
}

trevo::node sequencer_impl::get_handler_settings(std::string const& instance) const {
    trevo::node entry = get_handler_entry(instance);
    // A child of that name that is not a handler element counts as no settings. With
    // acquire_handler_element() it is then replaced by a new handler entry.
    if (entry && entry->type() == trevo::node_types::element_node && entry->name() == "handler") return entry;
    return trevo::node();
}

trevo::node sequencer_impl::acquire_handler_element(std::string const& type, std::string const& instance) {
    if (trevo::node entry = get_handler_settings(instance)) return entry;
    return create_new_handler_element(type, instance);
}

trevo::node sequencer_impl::create_new_handler_element(std::string const& type, std::string const& instance) {
    trevo::node settings = element();
    // Any entry already under this name is removed first, so that a lookup by name cannot find the
    // old one instead of the new.
    if (trevo::node old = trevo::treeutil::find_child_element(settings, instance)) settings->remove_child(old);
    trevo::node entry = settings->get_document()->create_element("handler");
    entry->set_attribute("type", type);
    entry->set_attribute("name", instance);
    entry->set_attribute("mode", default_handler_mode(type));
    entry->set_attribute("implicit", "yes");
    // Inserted last, so the entry joins the tree with its attributes already set.
    settings->insert_before(entry, trevo::node::null);
    return entry;
}

// An element without a handler entry serves as its own settings. The name comes from its instance
// attribute if set: an element "vtr" with instance "deck2" looks for handler "deck2" and does not
// fall back to handler "vtr".
trevo::node sequencer_impl::fetch_handler_settings(trevo::node const& element) const {
    if (!element) return trevo::node();
    std::string name = element->get_attribute("instance");
    if (name.empty()) name = element->name();
    if (trevo::node entry = get_handler_settings(name)) return entry;
    return element;
}

// -- lookups -----------------------------------------------------------------

actor sequencer_impl::find_actor(std::string type, std::string instance) {
    bool unresolved = false;
    return lookup_actor(std::move(type), std::move(instance), unresolved);
}

// Marks the item's feedback, and that of its ancestors, as failed only when no plugin name or no
// factory was found. Missing settings or a disabled entry give an empty actor without a failure.
actor sequencer_impl::find_actor_for(item const& i, std::string type, std::string instance) {
    bool unresolved = false;
    actor a = lookup_actor(std::move(type), std::move(instance), unresolved);
    if (unresolved) declare_failure(i);
    return a;
}

actor sequencer_impl::lookup_actor(std::string type, std::string instance, bool& unresolved) {
    if (instance.empty()) instance = type;
    kerrow::logger_ptr logger = engine_logger();

    // The cache goes by instance alone, so once an actor is cached the type asked for plays no
    // part.
    if (auto cached = actor_cache_.find(instance); cached != actor_cache_.end()) {
        actor a = cached->second;
        // The mode is read from the actor's own configuration at each lookup, which is how a
        // change in the tree reaches an actor already made.
        trevo::node config = a.impl().configuration();
        if (!mode_disabled(config)) return a;
        // Deactivating may change the cache: erase by name afterwards.
        a.impl().deactivate();
        actor_cache_.erase(instance);
        if (logger->should_log(40))
            logger->stream(40) << trevo::treeutil::path(config) << " disabled.  Actor has been withdrawn.\n";
        return actor();
    }

    trevo::node entry = get_handler_settings(instance);
    if (!entry) {
        if (logger->should_log(40))
            logger->stream(40) << "No actor settings for \"" << instance << "\" of type \"" << type << "\" exists.\n"
                               << "Won't automatically create non-standard actor instance.\n";
        return actor();
    }
    // The entry's type is used only when the caller gave none.
    if (type.empty()) type = entry->get_attribute("type");
    // Later sources win: type, then interface, then plugin. With type "vtr", interface "deck" and
    // plugin "sim", the factory name is "sim". An empty plugin element also overrides and ends as
    // unresolved.
    std::string factory_name = type;
    if (trevo::node c = child_element(entry, "interface")) factory_name = trevo::treeutil::simple_flatten(c);
    if (trevo::node c = child_element(entry, "plugin")) factory_name = trevo::treeutil::simple_flatten(c);
    if (factory_name.empty()) {
        if (logger->should_log(20))
            logger->stream(20) << "Unable to resolve plugin name for actor.\n  Instance: " << instance
                               << "\n  Type: " << type << "\n";
        unresolved = true;
        return actor();
    }
    auto factory = actor_factories_.find(factory_name);
    if (factory == actor_factories_.end()) {
        if (logger->should_log(20)) logger->stream(20) << "Unable to find actor factory " << factory_name << "\n";
        unresolved = true;
        return actor();
    }
    // Tested after the factory search, so a disabled entry whose factory is unknown is still
    // reported as unresolved.
    if (mode_disabled(entry)) return actor();

    // Makes the entry's logger the context logger while the factory runs.
    kerrow::scoped_logger_context context(get_logger(entry));
    entry->set_attribute("status", "");
    // A copy: the factory may add or remove factories while it runs.
    sequencer::actor_factory make = factory->second;
    actor made = make(self(), entry);
    // An empty actor is not cached, so the next lookup tries again. If the factory cached one
    // under the same instance while it ran, this one replaces it.
    if (made) actor_cache_.insert_or_assign(instance, made);
    return made;
}

filter sequencer_impl::find_filter(std::string type, std::string instance) {
    if (instance.empty()) instance = type;
    kerrow::logger_ptr logger = engine_logger();
    auto cached_at = filter_cache_.find(instance);
    bool const was_cached = cached_at != filter_cache_.end();
    // A copy, so that the filter and its settings remain usable after the cache entry is erased
    // below.
    filter cached = was_cached ? cached_at->second : filter();

    auto factory = filter_factories_.find(type);
    // A cached filter needs no factory and goes on working after its factory is removed. Past this
    // test there is either a cached filter or a valid factory, which the use of factory->second
    // below relies on.
    if (cached.is_null() && factory == filter_factories_.end()) {
        if (logger->should_log(20)) logger->stream(20) << "Unable to find filter factory " << type << "\n";
        return filter();
    }
    // A cached filter's own settings come first; the entry in the tree is read only when there are
    // none.
    trevo::node settings = cached.settings();
    if (!settings) settings = get_handler_settings(instance);
    if (!settings) {
        if (logger->should_log(40))
            logger->stream(40) << "No handler configuration for instance '" << instance << "' of type '" << type
                               << "'.\n";
        return filter();
    }
    if (mode_disabled(settings)) {
        if (was_cached) {
            filter_cache_.erase(instance);
            if (logger->should_log(40))
                logger->stream(40) << trevo::treeutil::path(settings) << " disabled.  Filter has been withdrawn.\n";
        }
        return filter();
    }
    if (!cached.is_null()) return cached;
    sequencer::filter_factory make = factory->second;
    filter made = make(self(), settings);
    filter_cache_.emplace(instance, made);
    return made;
}

// Looks at neither settings nor mode and makes nothing, so a true answer does not promise that
// find_filter() returns a filter.
bool sequencer_impl::has_filter(std::string type, std::string instance) const {
    if (instance.empty()) instance = type;
    return filter_cache_.count(instance) != 0 || filter_factories_.count(type) != 0;
}

node_iterator sequencer_impl::find_iterator(trevo::node const& element, item const& i, kerrow::logger_ptr logger) {
    if (!element) return node_iterator();
    std::string name = element->get_attribute("instance");
    if (name.empty()) name = element->name();
    trevo::node settings = get_handler_settings(name);
    if (!settings) {
        // Falls back from the instance to the element's name and creates that entry if needed. An
        // element "loop" with instance "fast" and no handler "fast" goes on as "loop".
        name = element->name();
        settings = acquire_handler_element(name, name);
    }
    kerrow::log_level const level = trevo::treeutil::get_log_level_from_handler_settings(settings);
    // With a logger from the caller, the iterator writes to a sublogger of it at the level from
    // the settings; otherwise it gets the logger of the settings entry.
    kerrow::logger_ptr iterator_logger = logger ? logger->create_sublogger(name, level) : get_logger(settings);

    node_iterator made;
    // An iterator that makes its own while it is made (a sequence's first
    // child, a reference's target) is inside the element meanwhile.
    walk_step const step(walk_kind::iteration, element);
    if (auto factory = iterator_factories_.find(name); factory != iterator_factories_.end()) {
        // Copied for the same reason as in lookup_actor().
        sequencer::iterator_factory make = factory->second;
        made = make(self(), settings, element, i, iterator_logger);
    } else {
        // The element itself, once.
        made = node_iterator(new default_node_iterator(self(), settings, element, i, iterator_logger));
    }
    // A factory may return a null iterator; it is logged and still returned, so callers have to
    // test for it.
    if (made.is_null()) {
        kerrow::logger_ptr engine_log = engine_logger();
        if (engine_log->should_log(20))
            engine_log->stream(20) << "Can't create new instance of iterator: '" << name << "'.\n";
    }
    return made;
}

} // namespace tollary::schedule
