#pragma once
// One playout slot per channel of a profile: arm an element (or a private
// copy of it), fire it, clear it, initialize it; what is armed is published
// below the channel's notifications entry. Engine thread, document lock.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "airbays/lumberjack.hpp"
#include "airbays/profile_activator.hpp"
#include "kerrow/log/logger.hpp"
#include "routebells/notifier.hpp"
#include "sequencer/item.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::airbays {

// The element to arm is not in the tree; nothing has changed.
class path_not_found : public std::runtime_error {
public:
    path_not_found();
    ~path_not_found() override;
};

// What fire and fire_all run under: the action item and a text handed to
// the element run as its profile name (empty from the actor).
struct action_context {
    schedule::item item;
    std::string text;
};

class channel {
public:
    virtual ~channel();
    // Resolves the path from the document root (path_not_found), clears
    // the slot, then arms it.
    virtual void arm(bool copy, std::string const& element_path, schedule::item const& action_item) = 0;
    // Runs the armed element's actions for the command now; nothing when
    // the slot is empty.
    virtual void fire(std::string const& command, action_context const& context) = 0;
    // Hands the slot's nodes to the lumberjack and empties the published
    // entry; the playlist stays activated.
    virtual void clear() = 0;
    // Asks the playlist logic to initialize the slot node.
    virtual void initialize() = 0;
};

// What an armed slot holds.
struct armed_slot {
    // Makes the element object of the source once: a node the element
    // library cannot run throws here, before anything is kept.
    armed_slot(trevo::node source, trevo::node slot, batch nodes, schedule::item arm_item, kerrow::logger_ptr logger);

    trevo::node source_node; // what fires: the element, or the private copy
    trevo::node slot_node;   // what went into the playlist; may be null
    batch nodes;             // what the lumberjack gets at clear
    schedule::item arm_item; // its variables are offered to every fire
    kerrow::logger_ptr logger;
};

class channel_trevo_impl : public channel {
public:
    // Acquires the channel's entry below the profile's notifications entry.
    channel_trevo_impl(std::shared_ptr<lumberjack> jack, std::string name, trevo::node const& profile_notifications,
                       trevo::document document, std::string profile_path,
                       std::shared_ptr<activation_counter> counter, kerrow::logger_ptr logger);
    // Takes the notifications entry out; the slot node stays where it is.
    ~channel_trevo_impl() override;
    channel_trevo_impl(channel_trevo_impl const&) = delete;
    channel_trevo_impl& operator=(channel_trevo_impl const&) = delete;

    void arm(bool copy, std::string const& element_path, schedule::item const& action_item) override;
    void fire(std::string const& command, action_context const& context) override;
    void clear() override;
    void initialize() override;

    trevo::node const& notifications() const { return notifications_; }

private:
    void publish(std::string const& element_path);
    void mirror(char const* attribute, std::string const& value);

    std::shared_ptr<lumberjack> lumberjack_;
    std::string name_;
    std::optional<armed_slot> slot_;
    trevo::node notifications_;
    trevo::routebells::notifier source_notifier_;
    trevo::routebells::notifier loaded_notifier_;
    trevo::routebells::notifier available_notifier_;
    trevo::document document_;
    std::string profile_path_;
    std::shared_ptr<activation_counter> counter_;
    std::shared_ptr<activation_counter::instance> activation_;
    kerrow::logger_ptr logger_;
};

// The slot node of a plain arm: an "element" becomes a "ref" to it, a
// "ref" or "video" a deep copy, a "group" a new group of its attributes and
// converted children; anything else gives null. Every node made carries
// the slot attributes.
trevo::node make_slot_node(trevo::node const& n, std::string const& channel_name);

} // namespace tollary::plugin::airbays
