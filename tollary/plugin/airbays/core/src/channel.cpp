/*
 * Arms one tree element per channel and keeps its slot node in the profile's playlist until the
 * channel is cleared. The arm method validates the path, clears the old slot, builds a slot node
 * or a private copy, publishes an "armed" entry and only then puts the node into the playlist.
 * From there the node's "loaded" and "available" attributes are mirrored into that entry, and fire
 * runs the slot's source with the variables kept from arming. Clearing does not take slot nodes
 * out of the tree itself but hands them to the lumberjack.
 */
#include "airbays/channel.hpp"

#include <set>
#include <utility>

#include "airbays/copy_slot.hpp"
#include "cuecard/playlist_functions.hpp"
#include "element_library/element_factory.hpp"
#include "element_library/runnable_element.hpp"
#include "trevo/treeutil/copy.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"

namespace tollary::plugin::airbays {

namespace tu = trevo::treeutil;

path_not_found::path_not_found() : std::runtime_error("Path not found.") {}
path_not_found::~path_not_found() = default;

channel::~channel() = default;

namespace {

bool is_element(trevo::node const& n) { return n && n->type() == trevo::node_types::element_node; }

trevo::node root_of(trevo::document const& doc) { return trevo::node(doc->first_child()); }

void set_slot_attributes(trevo::node const& n, std::string const& channel_name) {
    n->set_attribute("channel", channel_name);
    n->set_attribute("plexo_program", channel_name);
    n->set_attribute("loaded", "");
    n->set_attribute("available", "");
}

// Builds a new element object on each call, so callers keep the node rather than the object. A
// null from the factory and an element of another kind both end in the exception.
std::shared_ptr<runnable_element> runnable_of(trevo::node const& n, kerrow::logger_ptr const& logger) {
    auto e = std::dynamic_pointer_cast<runnable_element>(create_element(n, logger));
    if (!e) throw std::runtime_error("Element at path " + tu::path(n) + " is not runnable");
    return e;
}

trevo::node text_entry(trevo::document const& doc, std::string const& name, std::string const& text) {
    trevo::node entry = doc->create_element("entry");
    entry->set_attribute("name", name);
    entry->insert_before(doc->create_text_node(text), trevo::node());
    return entry;
}

trevo::node empty_entry(trevo::document const& doc, std::string const& name) {
    trevo::node entry = doc->create_element("entry");
    entry->set_attribute("name", name);
    return entry;
}

void remove_children(trevo::node const& n) {
    while (trevo::node_impl* c = n->first_child()) n->remove_child(trevo::node(c));
}

} // namespace

// Creates the runnable once just to test the source: one that cannot run throws here, before arm
// publishes anything. By then arm has already cleared the previous slot, so the channel is left
// without one.
armed_slot::armed_slot(trevo::node source, trevo::node slot, batch batch_nodes, schedule::item item,
                       kerrow::logger_ptr log)
    : source_node(std::move(source)),
      slot_node(std::move(slot)),
      nodes(std::move(batch_nodes)),
      arm_item(std::move(item)),
      logger(std::move(log)) {
    (void)runnable_of(source_node, logger);
}

// Maps a source node to what goes into the playlist, or null for other tags. A group is rebuilt
// recursively and drops children that yield null: a group holding an "element", a "video" and an
// "entry" becomes a group with a "ref" and a "video".
trevo::node make_slot_node(trevo::node const& n, std::string const& channel_name) {
    if (!is_element(n)) return trevo::node();
    trevo::document const doc = n->get_document();
    std::string const tag = n->name();
    trevo::node made;
    if (tag == "element") {
        made = doc->create_element("ref");
        made->insert_before(doc->create_text_node(tu::path(n)), trevo::node());
    } else if (tag == "ref" || tag == "video") {
        made = tu::copy(n);
    } else if (tag == "group") {
        made = doc->create_element("group");
        for (auto const& [name, value] : n->plain_attributes()) made->set_attribute(name, value);
        for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling())
            if (trevo::node child = make_slot_node(trevo::node(c), channel_name))
                made->insert_before(child, trevo::node());
    } else {
        return trevo::node();
    }
    // Set last so that these values replace any of the same name copied from the source; nested
    // children of a group get them too, through the recursion.
    set_slot_attributes(made, channel_name);
    return made;
}

// The notifications entry is looked up with name_ because the parameter has been moved from, so
// name_ must be declared before notifications_.
channel_trevo_impl::channel_trevo_impl(std::shared_ptr<lumberjack> jack, std::string name,
                                       trevo::node const& profile_notifications, trevo::document document,
                                       std::string profile_path, std::shared_ptr<activation_counter> counter,
                                       kerrow::logger_ptr logger)
    : lumberjack_(std::move(jack)),
      name_(std::move(name)),
      notifications_(tu::acquire_entry(profile_notifications, name_)),
      document_(std::move(document)),
      profile_path_(std::move(profile_path)),
      counter_(std::move(counter)),
      logger_(std::move(logger)) {}

// The notifiers go first because their callbacks capture this and would otherwise reach a channel
// that is being taken apart.
channel_trevo_impl::~channel_trevo_impl() {
    source_notifier_.reset();
    loaded_notifier_.reset();
    available_notifier_.reset();
    if (notifications_)
        if (trevo::node_impl* parent = notifications_->parent()) parent->remove_child(notifications_);
    slot_.reset();
    // May end the playlist's activation.
    activation_.reset();
}

// The path is checked before clear, so a wrong path throws and leaves the current slot armed. With
// copy set, the slot runs a private copy that is independent of the source; otherwise it runs the
// source itself.
void channel_trevo_impl::arm(bool copy, std::string const& element_path, schedule::item const& action_item) {
    trevo::node const element = tu::get_entry(root_of(document_), element_path);
    if (!is_element(element)) throw path_not_found();
    clear();

    schedule::item arm_item(action_item, action_item.element());
    if (copy) {
        // The environment of what the element finally refers to; a ring of
        // references stops where it comes round.
        trevo::node followed = element;
        // For a ref A pointing to a ref B pointing back to A, the set takes A and B, the second
        // insert of A fails, and the loop ends with A as the node whose environment is read.
        std::set<trevo::node> seen;
        while (followed && followed->type() == trevo::node_types::element_node && followed->name() == "ref" &&
               seen.insert(followed).second)
            followed = tu::follow_simple_reference(followed);
        if (followed) cuecard::extract_cuecard_env_to_context(followed, arm_item);
        arm_item.emancipate();
        copy_slot made = make_copy_slot(element, counter_->activator().copy_area(), name_);
        // The copy is both source and slot node. The batch names the container too, because it
        // sits in the copy area while the copy goes into the playlist, so removing one does not
        // remove the other.
        slot_.emplace(made.copy, made.copy, batch{made.container, made.copy}, arm_item, logger_);
    } else {
        arm_item.emancipate();
        trevo::node made = make_slot_node(element, name_);
        // A runnable source without a slot node still counts as armed: it is published and can be
        // fired, but has an empty batch and skips the playlist and the activation below.
        slot_.emplace(element, made, made ? batch{made} : batch{}, arm_item, logger_);
    }

    publish(element_path);

    if (trevo::node const slot = slot_->slot_node) {
        // The watches are set before the node enters the playlist, so changes made in response to
        // the insertion are mirrored as well.
        loaded_notifier_ = trevo::routebells::on_attribute_changed(
            slot, "loaded", [this](std::string const& value) { mirror("loaded", value); });
        available_notifier_ = trevo::routebells::on_attribute_changed(
            slot, "available", [this](std::string const& value) { mirror("available", value); });
        counter_->activator().elements()->insert_before(slot, trevo::node());
        // While any channel of the profile holds a live instance, this returns that same one and
        // activates nothing.
        activation_ = counter_->acquire();
    }

    if (copy)
        source_notifier_.reset();
    else
        source_notifier_ = trevo::routebells::on_disconnect(element, [this] { clear(); });
}

// Duration and description are read before any node is made, and the finished entry is inserted
// last, so a failure leaves no partial entry. For a copy they come from the copy, while the ref
// keeps the path given to arm.
void channel_trevo_impl::publish(std::string const& element_path) {
    trevo::node const& source = slot_->source_node;
    std::string const duration = runnable_of(source, logger_)->get_duration();
    std::string const description = runnable_of(source, logger_)->get_description();

    trevo::node armed = empty_entry(document_, "armed");
    trevo::node ref = document_->create_element("ref");
    ref->insert_before(document_->create_text_node(element_path), trevo::node());
    armed->insert_before(ref, trevo::node());
    armed->insert_before(text_entry(document_, "description", description), trevo::node());
    armed->insert_before(text_entry(document_, "duration", duration), trevo::node());
    // These names must match the ones arm passes to mirror, which looks the entries up by them.
    armed->insert_before(empty_entry(document_, "loaded"), trevo::node());
    armed->insert_before(empty_entry(document_, "available"), trevo::node());
    notifications_->insert_before(armed, trevo::node());
}

// Replaces the whole text: when "loaded" goes from "0" to "1", the old text node is removed first,
// or the entry would read "01". Without an armed entry the value is dropped.
void channel_trevo_impl::mirror(char const* attribute, std::string const& value) {
    trevo::node const target = tu::find_child_element(tu::find_child_element(notifications_, "armed"), attribute);
    if (!target) return;
    remove_children(target);
    target->insert_before(document_->create_text_node(value), trevo::node());
}

// Harmless on an empty channel. The attribute watches end first so that late changes on the
// discarded node cannot reach the entry of the next arm. It also runs from source_notifier_'s
// callback and leaves that notifier in place.
void channel_trevo_impl::clear() {
    loaded_notifier_.reset();
    available_notifier_.reset();
    if (slot_) {
        // Copied out because resetting the slot destroys its list.
        batch nodes = slot_->nodes;
        slot_.reset();
        lumberjack_->add_batch(std::move(nodes));
    }
    remove_children(notifications_);
}

void channel_trevo_impl::fire(std::string const& command, action_context const& context) {
    if (!slot_) return;
    trevo::node const element = context.item.element();
    schedule::item const outer(context.item, element);
    outer.set_variable("channel", name_);
    outer.set_variable("profile", profile_path_);
    schedule::item const fire_item(outer, element);
    // Arm variables only fill gaps: an armed title "News" is set if the fire item's title reads
    // empty, while a title "Sport" given at fire time stays. An empty value counts as a gap.
    for (auto const& [name, value] : slot_->arm_item.all_variables())
        if (fire_item.variable(name).empty()) fire_item.set_variable(name, value);
    runnable_of(slot_->source_node, logger_)->run_now(run_context{fire_item, context.text}, command);
}

void channel_trevo_impl::initialize() {
    // A plain arm of a node that makes no slot node has nothing in the
    // playlist to initialize.
    if (!slot_ || !slot_->slot_node) return;
    counter_->activator().initialize_element(slot_->slot_node);
}

} // namespace tollary::plugin::airbays
