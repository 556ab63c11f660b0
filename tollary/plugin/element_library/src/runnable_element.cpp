/*
 * Turns an action on a node into scheduled child items. run_now reads the engine's clock once and
 * passes that moment to run_action_commands, which sends each command of the action down one of
 * three routes: an instanced group, an old-style entry handled by logic in the document, or a
 * plain child item on the node itself. Once a command has been scheduled, update_cursors records
 * the node's path under the collection if that command has a cursor. Free functions at the end
 * supply the cursor names, the collection path and the copying of attributes to variables.
 */
#include "element_library/runnable_element.hpp"

#include <stdexcept>

#include "cuecard/collection_status.hpp"
#include "cuecard/command_receiver.hpp"
#include "element_library/element_filter.hpp"
#include "sequencer/deprecation_manager.hpp"
#include "sequencer/sequencer.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

loopable::~loopable() = default;

// An empty collection_path is accepted and turns cursor updates off. commands must not be null,
// since run_action_commands dereferences it without a check.
runnable_element::runnable_element(trevo::node node, std::shared_ptr<command_map const> commands,
                                   std::string collection_path, std::shared_ptr<kerrow::logger_base> logger)
    : generic_element(std::move(node), std::move(logger)),
      collection_path_(std::move(collection_path)),
      commands_(std::move(commands)) {}

runnable_element::~runnable_element() = default;

std::string runnable_element::get_channel() const { return get_attribute("channel"); }

std::string runnable_element::get_duration() const { return get_attribute("duration"); }

// The sub item keeps the element of the given item. Node attributes are added as variables only
// when this node is an <element>.
schedule::item runnable_element::create_subitem(schedule::item const& i) const {
    schedule::item sub = i.subitem(i.element());
    trevo::node const own = get_node();
    if (is_element_node(own)) copy_attributes_to_variables(own, sub);
    return sub;
}

bool runnable_element::is_element_node(trevo::node const& n) const { return n->name() == "element"; }

void runnable_element::run_now(run_context const& context, std::string const& action) {
    schedule::sequencer const engine = context.item.get_sequencer();
    // An item without engine has no clock to read.
    if (!engine) throw std::runtime_error("Cannot run " + action + " on " + get_path() + ": the item has no engine");
    // Read once for the whole action, so that all its commands share the same moment.
    schedule::moment const now = engine.get_timer()->now();
    run_action_commands(context, action, now);
}

void runnable_element::run_action_commands(run_context const& context, std::string const& action,
                                           schedule::moment const& when) {
    trevo::node const n = get_node();
    // A group without an instance attribute, or with an empty one, takes the same route as other
    // nodes.
    bool const instanced_group = n->name() == "group" && !n->get_attribute("instance").empty();
    for (std::string const& command : commands_->get_commands(action)) {
        if (instanced_group) {
            schedule::item const sub = context.item.subitem(context.item.element());
            schedule_instance_command(n, command, sub, context.profile, when);
            // schedule_instance_command leaves the cursors alone, unlike the other two routes, so
            // they are updated here.
            update_cursors(command);
        } else if (!run_legacy_entry_command(context, command, when)) {
            // Reached only when the legacy route returned false, meaning the node is neither an
            // entry nor a ref to one.
            schedule_command(context, command, when);
        }
    }
}

void runnable_element::schedule_command(run_context const& context, std::string const& command,
                                        schedule::moment const& when) {
    schedule::item const sub = context.item.subitem(context.item.element());
    schedule::item const child(sub, get_node());
    child.set_variable("command", command);
    // An empty profile leaves the variable unset instead of storing an empty text.
    if (!context.profile.empty()) child.set_variable("profile", context.profile);
    child.when(when);
    child.schedule();
    update_cursors(command);
}

void runnable_element::schedule_instance_command(trevo::node const& n, std::string const& command,
                                                 schedule::item const& parent, std::string const& profile,
                                                 schedule::moment const& when) {
    schedule::item const child(parent, n);
    child.set_variable("command", command);
    if (!profile.empty()) child.set_variable("profile", profile);
    // The receiver gets the child with command and profile already set, but before it has a time
    // or is scheduled. "out" is the one command it is not told about.
    if (command != "out") cuecard::notify_command_receiver(child);
    child.when(when);
    child.schedule();
}

// The result says whether the command was dealt with here, not whether something was scheduled.
// Missing logic also gives true, which keeps the caller from scheduling the entry as an ordinary
// element.
bool runnable_element::run_legacy_entry_command(run_context const& context, std::string const& command,
                                                schedule::moment const& when) {
    trevo::node const n = get_node();
    trevo::node entry;
    if (n->name() == "entry") {
        entry = n;
    } else if (n->name() == "ref") {
        // A ref counts only if its target is an element node named entry; otherwise entry stays
        // null and the caller falls back to schedule_command.
        trevo::node const target = trevo::treeutil::follow_simple_reference(n);
        if (target && target->type() == trevo::node_types::element_node && target->name() == "entry") entry = target;
    }
    if (!entry) return false;

    // For a ref, directory and element describe the target, while the cursor later gets the path
    // of the ref itself. An entry at /a/b gives directory /a and element /a/b.
    std::string const directory = trevo::treeutil::path(entry->parent());
    trevo::node const logic = trevo::treeutil::get_entry(n->get_document().as_node(), "/logic/element/run");
    if (!logic) {
        auto const& log = logger();
        if (log && log->should_log(20))
            log->stream(20) << "No logic at /logic/element/run to handle " << command << " on "
                            << trevo::treeutil::path(n) << "\n";
        return true;
    }
    schedule::item const sub = create_subitem(context.item);
    // The engine is optional here: without it, or without a deprecation manager, only the report
    // is skipped.
    if (schedule::sequencer const engine = context.item.get_sequencer()) {
        if (auto const deprecations = engine.get_deprecation_manager())
            deprecations->report("legacy element as entry tag",
                                 std::string("Running graphic element as <entry> or <ref> that points to <entry>") +
                                     " tag is deprecated. Please migrate to <element> or <ref> that" +
                                     " point to <element>.");
    }
    // The child runs on the logic node, not on the entry, so the entry has to be passed along as
    // variables.
    schedule::item const child(sub, logic);
    child.set_variable("command", command);
    child.set_variable("directory", directory);
    child.set_variable("element", trevo::treeutil::path(entry));
    if (!context.profile.empty()) child.set_variable("profile", context.profile);
    child.when(when);
    child.schedule();
    update_cursors(command);
    return true;
}

// With collection path /c, "take" writes this node's path to /c/cursors/globals/last_taken.
// Nothing is written for an empty collection path or a command without a cursor.
void runnable_element::update_cursors(std::string const& command) {
    if (collection_path_.empty()) return;
    std::string const cursor = cursor_name_for_command(command);
    if (cursor.empty()) return;
    trevo::node const n = get_node();
    trevo::node const entry = trevo::treeutil::acquire_entry(n->get_document().as_node(),
                                                             collection_path_ + "/cursors/globals/" + cursor);
    if (entry) trevo::treeutil::set_simple_text(entry, trevo::treeutil::path(n));
}

void runnable_element::initialize_identity() {
    trevo::node const n = get_node();
    trevo::treeutil::acquire_updated(n);
    // An existing guid is kept, so building another object on the same node does not change its
    // identity.
    if (n->get_attribute("guid").empty()) n->set_attribute("guid", schedule::create_unique_id());
}

// The search starts at the parent, so a collection node yields the collection around it, not
// itself. The nearest match wins, and no match gives an empty string.
std::string find_collection_path(trevo::node const& n) {
    for (trevo::node a = n->parent(); a && a->type() == trevo::node_types::element_node; a = a->parent())
        if (is_element_collection_node(a)) return trevo::treeutil::path(a);
    return std::string();
}

// The empty result means "no cursor" to update_cursors; "out", for example, has none.
std::string cursor_name_for_command(std::string const& command) {
    if (command == "take") return "last_taken";
    if (command == "cue") return "last_cued";
    if (command == "read") return "last_read";
    return std::string();
}

void copy_attributes_to_variables(trevo::node const& n, schedule::item const& i) {
    // A variable that already has a value wins over the attribute of the same name.
    for (auto const& [name, value] : n->all_attributes())
        if (i.variable(name).empty()) i.set_variable(name, value);
}

// For a group the answer rests on its playlist collection status, so true does not imply that
// get_cuecard_entry returns a pointer for it.
bool has_cuecard_entry(generic_element const& e) {
    trevo::node const n = e.get_node();
    if (n->name() == "group") return cuecard::get_playlist_collection_status(n) != nullptr;
    return cuecard::get_cuecard(n) != nullptr;
}

cuecard::cuecard* get_cuecard_entry(generic_element const& e) { return cuecard::get_cuecard(e.get_node()); }

} // namespace tollary::plugin
