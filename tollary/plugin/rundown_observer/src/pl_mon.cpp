/*
 * Watches one playlist for a profile and tells playlist listeners when it becomes active or
 * inactive. pl_mon is a thin owner that makes a numbered logger and the manager, which does the
 * work. The manager's start reads the settings first, then raises the activation event and
 * attaches to the next flag; is_monitored answers from those settings. stop raises the
 * deactivation event from values that start stored, so it must come after start. The flag listener
 * and the collection status are released in the manager's destructor.
 */
#include "pl_mon.hpp"

#include <utility>

#include "cuecard/collection_status.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/sequencer.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::rundown_observer {

namespace tu = trevo::treeutil;

namespace {
// Names the monitors' loggers; engine thread only.
int monitor_counter = 0;
} // namespace

pl_mon::pl_mon(trevo::document document, schedule::item creating_item,
               std::shared_ptr<kerrow::logger_base> const& parent,
               std::shared_ptr<cuecard::progress_set_provider> resources, bool monitor_operations) {
    ++monitor_counter;
    logger_ = parent->create_sublogger("pl_mon(" + std::to_string(monitor_counter) + ")", -1);
    manager_ = std::make_shared<pl_mon_manager_impl>(this, std::move(document), std::move(creating_item), logger_,
                                                     std::move(resources), monitor_operations);
}

pl_mon::~pl_mon() {
    // The manager goes first: it holds a plain pointer to this object and must not outlive it.
    manager_.reset();
    logger_.reset();
}

// Members are initialized in the order of their declaration, not of this list. playlist_ has to be
// declared before environment_, which reads it, and before creating_item_, which moves the
// parameter away; events_ likewise has to come before logger_.
pl_mon_manager_impl::pl_mon_manager_impl(pl_mon* owner, trevo::document document, schedule::item creating_item,
                                         std::shared_ptr<kerrow::logger_base> logger,
                                         std::shared_ptr<cuecard::progress_set_provider> resources,
                                         bool monitor_operations)
    : owner_(owner), document_(std::move(document)), playlist_(creating_item.element()),
      environment_(tu::acquire_entry(playlist_, "environment")), creating_item_(std::move(creating_item)),
      events_(std::make_shared<rundown_ear::playlist_event_multicaster>(logger)), resources_(std::move(resources)),
      logger_(std::move(logger)), monitor_operations_(monitor_operations) {}

pl_mon_manager_impl::~pl_mon_manager_impl() {
    log(95, "Monitor destructor\n");
    if (playlist_) cuecard::erase_playlist_collection_status(playlist_);
    if (creating_item_) creating_item_.deactivate();
    // Set only if start found a current profile. The listener was registered as a plain this
    // pointer, so it has to be taken off before the object is gone.
    if (next_flag_) {
        log(95, "Disconnecting listener on " + tu::path(next_flag_) + "\n");
        next_flag_->remove_child_listener(this);
    }
    log(95, "Monitor destructed\n");
}

// A null logger drops the text. The level is checked only here, after the caller has already built
// the string.
void pl_mon_manager_impl::log(int level, std::string const& text) const {
    if (logger_ && logger_->should_log(level)) logger_->write(level, text);
}

void pl_mon_manager_impl::read_settings(schedule::item const& item, std::string const& profile) {
    item_ = item;
    profile_ = profile;
    playlist_text_ = schedule::get_string(item, "playlist");
    // Status left by an earlier run would otherwise be taken for this one's.
    if (auto stale = tu::find_child_element(playlist_, "rundown_observer_status")) playlist_->remove_child(stale);
    logic_ = schedule::get_string(item, "logic");
    elements_ = tu::find_child_element(playlist_, "elements");
    // The throw leaves start before the activation event is raised and before the flag listener is
    // attached.
    if (!elements_)
        throw monitor_error("rundown_observer: Invalid playlist layout - missing <elements> node. Playlist path: '" +
                            tu::path(playlist_) + "'.");
    meta_ = tu::acquire_entry(playlist_, "meta");

    auto const activating = item.element();
    auto type_node = activating ? tu::find_child_element(activating, "monitor_type") : trevo::node();
    auto use_child_if = type_node ? tu::find_child_element(type_node, "use_child_if") : trevo::node();
    // A use_child_if element wins over plain text in monitor_type; its XML is then kept as the
    // type for the log. With plain text, "video" builds a filter, while "@all" or empty text
    // builds none.
    if (use_child_if) {
        filter_ = schedule::node_filter(use_child_if);
        has_filter_ = true;
        monitor_type_ = tu::element_to_xml(use_child_if);
    } else {
        monitor_type_ = schedule::get_string(item, "monitor_type");
        if (!monitor_type_.empty() && monitor_type_ != "@all") set_monitor_type_filter(monitor_type_);
    }
    if (monitor_type_.empty()) {
        log(95, "No monitor type set; monitoring all elements by default.\n");
        monitor_type_ = "@all";
    }
    send_add_during_init_ = schedule::get_string(item, "send_add_during_init") == "yes";
    trigger_groups_ = schedule::get_string(item, "trigger_groups") == "yes";
    log(95, "Prepared on playlist [" + playlist_text_ + "]\n" + "\tprofile              = [" + profile_ + "]\n" +
                "\tmonitor_type         = [" + monitor_type_ + "]\n" + "\tsend_add_during_init = [" +
                (send_add_during_init_ ? "YES" : "NO") + "]\n" + "\tm_trigger_groups     = [" +
                (trigger_groups_ ? "YES" : "NO") + "]\n" + "\tlogic                = [" + logic_ + "]\n");
}

// Turns a plain type into the same kind of condition that a use_child_if element expresses. For
// "video" the tree is root, use_child_if, or, and below that is_element_type and has_attribute,
// each with a name of "video". The nodes hang only under root and are not inserted into the
// document.
void pl_mon_manager_impl::set_monitor_type_filter(std::string const& type) {
    auto element = [&](std::string const& tag) { return document_->create_element(tag); };
    auto append = [](trevo::node const& parent, trevo::node const& child) {
        parent->insert_before(child, trevo::node());
        return child;
    };
    auto root = element("root");
    auto any = append(append(root, element("use_child_if")), element("or"));
    for (auto const* test : {"is_element_type", "has_attribute"}) {
        auto name = append(append(any, element(test)), element("name"));
        append(name, document_->create_text_node(type));
    }
    filter_ = schedule::node_filter(root);
    has_filter_ = true;
}

bool pl_mon_manager_impl::monitors_playlist_node() {
    auto activating = item_.element();
    // No setting means yes. The comparison is exact, so "YES" counts as no.
    auto n = activating ? tu::find_child_element(activating, "monitor_playlist_node") : trevo::node();
    if (!n) return true;
    return tu::acquire_text(n, "yes") == "yes";
}

bool pl_mon_manager_impl::is_monitored(trevo::node const& n) {
    // Tested before the filter, so without trigger_groups a group is refused even when the filter
    // would accept it or no filter is set.
    if (n->name() == "group" && !trigger_groups_) return false;
    if (!has_filter_) return true;
    auto engine = creating_item_.get_sequencer();
    return filter_.use_node(creating_item_, n, engine.get_timer()->now());
}

void pl_mon_manager_impl::add_playlist_event_listener(std::shared_ptr<rundown_ear::playlist_event_listener> listener) {
    // Dropping the registration keeps the listener until `events_` ends.
    events_->add_listener(std::move(listener));
}

schedule::item pl_mon_manager_impl::event_item() { return make_event_item(creating_item_); }

schedule::item pl_mon_manager_impl::make_event_item(schedule::item i) {
    // Counting running operations comes with the operation items.
    return i;
}

void pl_mon_manager_impl::start(schedule::item item, std::string const& profile) {
    read_settings(item, profile);
    // The flag's path comes from this entry in the playlist, not from the profile argument. It is
    // read before the activation event, so listeners that change the entry do not affect which
    // flag is watched. With "profiles/a" the node watched is "profiles/a/next_flag".
    auto const current = tu::simple_flatten(tu::get_entry(playlist_, "allocating_for_profile/current"));
    rundown_ear::acquire_playlist_changed_multicaster(document_)->playlist_activated(event_item(), *events_,
                                                                                    playlist_text_, profile_);
    watch_playlist_node_ = monitors_playlist_node();
    if (!current.empty()) {
        next_flag_ = tu::acquire_entry(playlist_, current + "/next_flag");
        next_flag_->add_child_listener(this);
        log(95, "Connecting child listener to " + current + "/next_flag\n");
    } else {
        log(95, "Profile not given. No next flag to monitor.\n");
    }
    cuecard::acquire_playlist_collection_status(creating_item_.get_sequencer(), playlist_);
}

void pl_mon_manager_impl::stop() {
    auto engine = creating_item_.get_sequencer();
    // Built anew with a default moment, on the element of the item that start was given, rather
    // than reusing the creating item.
    schedule::item fresh(engine, item_.element(), schedule::moment());
    rundown_ear::acquire_playlist_changed_multicaster(document_)->playlist_deactivated(make_event_item(fresh),
                                                                                      playlist_text_, profile_);
}

void pl_mon_manager_impl::playlist_node_removed() { clear_running_state(); }

void pl_mon_manager_impl::clear_running_state() {
    // If the tree has no such logic, nothing is done. Otherwise both variables are set before the
    // context is scheduled, so the logic can read them.
    auto logic = tu::get_entry(playlist_, "/logic/playlist_internal/clear_playlist_running_state");
    if (!logic) return;
    auto context = creating_item_.get_sequencer().create_context(logic);
    context.set_variable("profile", profile_);
    context.set_variable("playlist", playlist_text_);
    context.schedule();
}

} // namespace tollary::plugin::rundown_observer
