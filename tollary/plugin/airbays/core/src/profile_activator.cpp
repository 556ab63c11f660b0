/*
 * Gives a profile its private playlist nodes and turns playlist events into scheduled items of
 * logic entries found in the tree. Each hook passes node paths as text variables to one shared
 * routine, which looks up the logic and queues it. The counter hands all channels one shared
 * instance, whose creation goes with activate and whose destruction calls deactivate.
 */
#include "airbays/profile_activator.hpp"

#include <exception>
#include <utility>

#include "kerrow/log/logger.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"

namespace tollary::plugin::airbays {

namespace tu = trevo::treeutil;

profile_activator::~profile_activator() = default;

namespace {

trevo::node named_entry(trevo::document const& doc, std::string const& name) {
    trevo::node n = doc->create_element("entry");
    n->set_attribute("name", name);
    return n;
}

} // namespace

// The later initializers use document_, so it must stay declared ahead of them. The playlist gets
// its "elements" entry before it is attached, so it enters the tree complete.
seq_profile_activator::seq_profile_activator(trevo::node const& profile, schedule::sequencer const& engine,
                                             kerrow::logger_ptr logger)
    : document_(profile->get_document()),
      internal_(tu::get_fresh_internal_node(document_)),
      playlist_(named_entry(document_, "playlist")),
      elements_(named_entry(document_, "elements")),
      profile_(profile),
      copy_area_(document_->create_element("entry")),
      engine_(engine.get_weak_reference()),
      logger_(std::move(logger)) {
    playlist_->insert_before(elements_, trevo::node());
    internal_->insert_before(playlist_, trevo::node());
    internal_->insert_before(copy_area_, trevo::node());
}

seq_profile_activator::~seq_profile_activator() {
    if (trevo::node_impl* parent = playlist_->parent()) parent->remove_child(playlist_);
}

void seq_profile_activator::activate() {
    run_hook("/logic/playlist/activate", {{"playlist", tu::path(playlist_)}, {"profile", tu::path(profile_)}});
}

// The path is taken while the playlist is still in the tree: an instance owns a reference to the
// activator, so the activator's destructor, which removes the playlist, cannot run before this
// call.
void seq_profile_activator::deactivate() { run_hook("/logic/playlist/deactivate", {{"playlist", tu::path(playlist_)}}); }

void seq_profile_activator::initialize_element(trevo::node const& n) {
    run_hook("/logic/playlist/initialize_element", {{"path", tu::path(n)}, {"profile", tu::path(profile_)}});
}

void seq_profile_activator::initialize() {
    run_hook("/logic/playlist/initialize", {{"playlist", tu::path(playlist_)}, {"profile", tu::path(profile_)}});
}

// Queues the logic and returns without waiting for it. With the engine gone it does nothing and
// logs nothing.
void seq_profile_activator::run_hook(char const* logic,
                                     std::initializer_list<std::pair<char const*, std::string>> variables) const {
    schedule::sequencer const engine = engine_.lock();
    if (!engine) return;
    // Looked up on every call, so logic added to the tree later is found by the next hook.
    trevo::node const entry = tu::get_entry(document_.as_node(), logic);
    // An item needs an element: without the logic there is nothing to queue.
    if (!entry) {
        if (logger_ && logger_->should_log(30))
            logger_->write(30, std::string("airbays: no logic at ") + logic + ", nothing scheduled for " +
                                   tu::path(profile_) + "\n");
        return;
    }
    schedule::item const context = engine.create_context(entry);
    // Variables must be in place before the item is scheduled. For activate these are "playlist"
    // and "profile", each holding a path.
    for (auto const& [name, value] : variables) context.set_variable(name, value);
    context.schedule();
}

// Does not activate; acquire has done so before it creates an instance.
activation_counter::instance::instance(std::shared_ptr<profile_activator> activator)
    : activator_(std::move(activator)) {}

activation_counter::instance::~instance() {
    // Destructors are noexcept by default, so an exception leaving this one would terminate the
    // process.
    try {
        activator_->deactivate();
    } catch (std::exception const& e) {
        auto const logger = kerrow::get_logger_context();
        if (logger && logger->should_log(20))
            logger->write(20, std::string("airbays: deactivation failed: ") + e.what() + "\n");
    }
}

activation_counter::activation_counter(std::shared_ptr<profile_activator> activator)
    : activator_(std::move(activator)) {}

// Only a weak reference is kept here, so the channels alone decide how long the activation lasts.
// If A and B arm, A activates and B shares the instance; when A lets go nothing happens, when B
// does the playlist is deactivated, and the next acquire activates again. Missing logic is only
// logged, not thrown, so an instance is made in that case too.
std::shared_ptr<activation_counter::instance> activation_counter::acquire() {
    if (auto live = instance_.lock()) return live;
    // Activated first: a failing hook leaves no instance to deactivate.
    activator_->activate();
    auto fresh = std::make_shared<instance>(activator_);
    instance_ = fresh;
    return fresh;
}

} // namespace tollary::plugin::airbays
