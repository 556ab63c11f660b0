/*
 * Counts the take and continue commands given to a playlist entry and records, per profile and
 * channel, which entry was taken last as a cursor node. The receiver is a component of the entry's
 * node; notify_command_receiver finds that node from a schedule item and lets the receiver update
 * its counters, then the cursor. The input comes from the item's variables: command, profile,
 * channel and, for finding the node, element.
 */
#include "cuecard/command_receiver.hpp"

#include "cuecard/playlist_functions.hpp"
#include "registry.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::cuecard {

namespace {

std::string const receiver_body = "command_receiver";

trevo::node document_node_of(schedule::item const& i) {
    trevo::node const e = i.element();
    return e ? e->get_document().as_node() : trevo::node();
}

// The node whose receiver counts the item's commands (it may carry none).
trevo::node receiver_node(schedule::item const& i) {
    // A marked item wins; only without one is the path in the "element" variable looked up, from
    // the document node.
    schedule::item const first = find_first_marked_item(i, receiver_body);
    if (first) return find_top_marked_item(first, receiver_body).element();
    trevo::node const doc = document_node_of(i);
    return doc ? trevo::treeutil::get_entry(doc, i.variable("element")) : trevo::node();
}

command_receiver* find_receiver(trevo::node const& n) {
    return n ? detail::find_body<command_receiver>(n, receiver_body) : nullptr;
}

// Profile "/p/main" and channel "A" give "/p/main/continuous_live_update/A"; with either one empty
// the path would name a wrong node, so it throws.
std::string cursor_path(schedule::item const& i) {
    std::string const profile = i.variable("profile");
    if (profile.empty())
        throw context_variable_missing_error("Cannot get cursor for " + trevo::treeutil::path(i.element()) +
                                             ". Profile is empty.");
    std::string const channel = i.variable("channel");
    if (channel.empty())
        throw context_variable_missing_error("Cannot get cursor for " + trevo::treeutil::path(i.element()) +
                                             ". Channel is empty.");
    return profile + "/continuous_live_update/" + channel;
}

void remove_from_parent(trevo::node const& n) {
    if (trevo::node const parent = n->parent()) parent->remove_child(n);
}

} // namespace

command_receiver::counter::counter(std::string name, attribute_setter& setter)
    : name_(std::move(name)), setter_(&setter) {
    setter_->set_attribute(name_, "0");
}

void command_receiver::counter::increment() { setter_->set_attribute(name_, std::to_string(++count_)); }

void command_receiver::counter::reset() {
    count_ = 0;
    setter_->set_attribute(name_, "0");
}

// Both counters write "0" through *setter_ while they are built, so setter_ must be initialised
// before them.
command_receiver::command_receiver(trevo::node const& playlist, trevo::node const& entry)
    : playlist_node_(playlist), entry_node_(entry), setter_(std::make_unique<attribute_setter>(entry)),
      take_count_("take_count", *setter_), continue_count_("continue_count", *setter_) {}

command_receiver::~command_receiver() = default;

void command_receiver::clear() {
    take_count_.reset();
    continue_count_.reset();
}

// Take, continue, continue, take moves the counts (take/continue) through 1/0, 1/1, 1/2 and 2/0;
// "out" clears the continue count only, and other commands count nothing.
void command_receiver::notify(schedule::item const& i) {
    std::string const command = i.variable("command");
    if (command == "take") {
        take_count_.increment();
        continue_count_.reset();
    } else if (command == "continue") {
        continue_count_.increment();
    } else if (command == "out") {
        continue_count_.reset();
    }

    // An empty profile or channel throws here, with the counters already changed.
    std::string const path = cursor_path(i);
    trevo::node const entry = entry_node_.try_lock();
    if (!entry) return;
    std::string const entry_path = trevo::treeutil::path(entry);
    trevo::node const doc = document_node_of(i);
    if (command == "take") {
        if (trevo::node const old = trevo::treeutil::get_entry(doc, path)) remove_from_parent(old);
        if (trevo::node const cursor = trevo::treeutil::acquire_entry(i.element(), path)) {
            cursor->set_attribute("backing", "transient");
            trevo::treeutil::set_simple_text(cursor, entry_path);
        }
        if (trevo::node const playlist = playlist_node_.try_lock()) {
            trevo::node const last = trevo::treeutil::acquire_entry(playlist, "last_taken_element");
            last->set_attribute("backing", "transient");
            trevo::treeutil::set_simple_text(last, entry_path);
        }
    } else if (command == "out") {
        trevo::node const cursor = trevo::treeutil::get_entry(doc, path);
        // Another entry may have been taken on the channel since: after A and then B, the cursor
        // names B, and an "out" for A leaves it alone.
        if (cursor && trevo::treeutil::simple_flatten(cursor) == entry_path) remove_from_parent(cursor);
    }
}

void attach_command_receiver(trevo::node playlist, trevo::node entry) {
    // The old receiver goes first, so that its setter blanks the count attributes before the new
    // one writes its zeros, not after.
    entry->remove_component(receiver_body);
    entry->set_component(receiver_body, std::make_shared<command_receiver>(playlist, entry));
}

void detach_command_receiver(trevo::node entry) { entry->remove_component(receiver_body); }

void notify_command_receiver(schedule::item const& i) {
    if (command_receiver* r = find_receiver(receiver_node(i))) r->notify(i);
}

void clear_count(trevo::node n) {
    if (command_receiver* r = find_receiver(n)) r->clear();
}

void clear_playlist_last_taken_element(trevo::node playlist) {
    // Only an existing child is emptied; none is made.
    if (trevo::node const last = trevo::treeutil::find_child_element(playlist, "last_taken_element"))
        trevo::treeutil::set_simple_text(last, "");
}

trevo::node find_top_command_receiver_node(schedule::item i) {
    trevo::node const n = receiver_node(i);
    return find_receiver(n) ? n : trevo::node::null;
}

trevo::node get_live_update_cursor_node(schedule::item i) {
    // Other commands return before cursor_path, so they need neither profile nor channel.
    if (i.variable("command") != "take") return trevo::node::null;
    return trevo::treeutil::get_entry(document_node_of(i), cursor_path(i));
}

} // namespace tollary::cuecard
