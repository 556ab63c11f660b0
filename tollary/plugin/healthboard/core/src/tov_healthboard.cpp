/*
 * Turns changes in a watched playlist into status bus messages: ST for an entry's state, CC for
 * its continue count and HM for its channel. The on_ handlers pick which messages a change calls
 * for, compose fills in the names and ids, and dispatch runs the bus logic as a child of item_.
 * The CC and HM senders test complete() first and drop an incomplete message silently, whereas an
 * incomplete ST that reaches dispatch is logged.
 */
#include "healthboard/tov_healthboard.hpp"

#include <iostream>

#include "sequencer/moment_timer.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::healthboard {

namespace tu = trevo::treeutil;

// For example "ST pl|s1|e1|playing": kind, playlist, story, event and value.
std::string status_message::text() const {
    return kind + " " + playlist_name + "|" + story_id + "|" + event_id + "|" + value;
}

tov_healthboard::tov_healthboard(tov_monitoring_configuration const& config, kerrow::weak_task_serializer serializer,
                                 kerrow::logger_ptr logger)
    : healthboard_base(std::move(serializer), std::move(logger)), item_(config.item),
      playlist_path_(config.playlist_path), device_name_(config.device_name) {}

// playlist_path_ can still be used here, since members are destroyed after the destructor's body.
tov_healthboard::~tov_healthboard() { log(95, "Deactivated monitoring of playlist: '" + playlist_path_ + "'.\n"); }

bool tov_healthboard::is_ref(trevo::node const& n) const { return n->name() == "ref"; }
bool tov_healthboard::is_element(trevo::node const& n) const { return n->name() == "element"; }
bool tov_healthboard::is_group(trevo::node const& n) const { return n->name() == "group"; }

// The entry must not be null. A missing playlist or parent leaves its field empty, and it is left
// to the callers to test complete().
status_message tov_healthboard::compose(std::string const& kind, trevo::node const& entry,
                                        std::string const& value) const {
    status_message m;
    m.kind = kind;
    m.playlist_name = playlist_node() ? playlist_node()->get_attribute("name") : std::string();
    trevo::node const parent(entry->parent());
    // The story id is the parent's story_id attribute, not its name as in the MOS ids.
    m.story_id = parent ? parent->get_attribute("story_id") : std::string();
    m.event_id = entry->get_attribute("event_id");
    m.value = value;
    return m;
}

status_message tov_healthboard::st(trevo::node const& entry) const {
    // Any text in exists, whatever it says, makes the entry "unavailable"; just an empty or absent
    // value counts as available.
    return compose("ST", entry, entry->get_attribute("exists").empty() ? "available" : "unavailable");
}

void tov_healthboard::send_cc(trevo::node const& entry) {
    std::string count;
    // A ref takes the count from the node it points to, an element from its own attribute. If
    // neither yields one, the value is "ContinueCount=" with nothing after it.
    if (entry->name() == "ref") {
        if (trevo::node target = tu::follow_simple_reference(entry))
            count = tu::simple_flatten(tu::get_entry(target, "quenby/continue_count"));
    } else if (entry->name() == "element") {
        count = entry->get_attribute("ext_continue_count");
    }
    status_message const m = compose("CC", entry, "ContinueCount=" + count);
    if (m.complete()) dispatch(m);
}

void tov_healthboard::send_hm(trevo::node const& entry) {
    std::string channel = entry->get_attribute("plexo_program");
    // A ref's own channel wins over its target's, so the target is looked up just when the ref has
    // none.
    if (channel.empty() && entry->name() == "ref")
        if (trevo::node target = tu::follow_simple_reference(entry)) channel = target->get_attribute("plexo_program");
    // An attribute that holds its own name, "plexo_program", is treated like an unset one.
    if (channel.empty() || channel == "plexo_program") channel = "MAIN";
    status_message const m = compose("HM", entry, channel);
    if (m.complete()) dispatch(m);
}

void tov_healthboard::send_details(trevo::node const& entry) {
    send_cc(entry);
    send_hm(entry);
}

void tov_healthboard::on_ref_added(trevo::node n) {
    dispatch(st(n));
    // Details follow for a ref only while it is available; on_element_added sends them without
    // this test.
    if (n->get_attribute("exists").empty()) send_details(n);
}

void tov_healthboard::on_element_added(trevo::node n) {
    dispatch(st(n));
    send_details(n);
}

void tov_healthboard::on_ref_attr_changed(trevo::node n, std::string const& name, std::string const&,
                                          std::string const& new_value) {
    // Composed up front with the availability as its value; the item_status branch replaces that
    // value with the new status, the exists branch sends it as it is.
    status_message m = st(n);
    if (name == "status" || name == "ext_template" || name == "event_id") send_details(n);
    if (name == "item_status") {
        m.value = new_value;
        dispatch(m);
    } else if (name == "exists") {
        dispatch(m);
        // The ref has become available, so the details held back in on_ref_added go out now.
        if (new_value.empty()) send_details(n);
    } else if (name == "plexo_program") {
        send_hm(n);
    }
}

void tov_healthboard::on_element_attr_changed(trevo::node n, std::string const& name, std::string const&,
                                              std::string const& new_value) {
    status_message m = st(n);
    // Separate from the chain below, which doesn't test item_status: such a change sends one ST
    // and nothing else.
    if (name == "item_status") {
        m.value = new_value;
        dispatch(m);
    }
    if (name == "description" || name == "name" || name == "ext_template")
        send_details(n);
    else if (name == "integrated") {
        if (new_value == "yes") send_cc(n);
    } else if (name == "plexo_program")
        send_hm(n);
    else if (name == "ext_continue_count")
        send_cc(n);
}

void tov_healthboard::on_cursor_changed(std::string const& cursor, std::string const& text) {
    if (!playlist_node()) return;
    // The cursor's text is used as a path below the playlist; one that leads nowhere, such as a
    // cleared cursor, is ignored.
    trevo::node const entry = tu::get_entry(playlist_node(), text);
    if (!entry) return;
    // "last_taken" gives "playing", "last_read" gives "cued", and another cursor an empty value.
    std::string const value = cursor == "last_taken" ? "playing" : cursor == "last_read" ? "cued" : "";
    status_message const m = compose("ST", entry, value);
    if (m.complete())
        dispatch(m);
    else
        std::cerr << "Failed to dispatch ex command " << m.text() << "\n";
}

void tov_healthboard::dispatch(status_message const& m) {
    if (!m.complete()) {
        log(20, "Failed to dispatch message: '" + m.text() + "'.\n");
        return;
    }
    // The logic is looked up in the playlist's own document, so without a playlist node no message
    // can be sent.
    trevo::node const logic =
        playlist_node() ? tu::get_entry(playlist_node()->get_document(), "/logic/gateway/statusbus/send")
                        : trevo::node();
    if (!logic || !item_) {
        log(20, "Failed to run status bus logic to send message: '" + m.text() +
                    "'\nCouldn't obtain '/logic/gateway/statusbus/send' node.");
        return;
    }
    schedule::item i(item_, logic);
    i.set_variable("message", m.text());
    i.when(i.get_sequencer().get_timer()->now());
    i.schedule();
}

} // namespace tollary::plugin::healthboard
