#pragma once

// An element that can be run: an action becomes the command map's list of
// commands, and each command one engine item on the element node at the
// given moment, so that the handler the node names does the work. Runs
// leave their traces in the tree only: the items, the collection's cursor
// entries and, for the kinds that ask for it, `updated` and `guid`.

#include <memory>
#include <string>

#include "cuecard/cuecard.hpp"
#include "element_library/command_map.hpp"
#include "element_library/generic_element.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment.hpp"

namespace tollary::plugin {

// Under what an element runs.
struct run_context {
    schedule::item item;
    // Tree path of the profile that asked for the run; may be empty.
    std::string profile;
};

// Elements that repeat without end.
class loopable {
public:
    virtual ~loopable();
    virtual bool is_looping() const = 0;
};

class runnable_element : public generic_element {
public:
    // Writes nothing into the tree.
    runnable_element(trevo::node node, std::shared_ptr<command_map const> commands, std::string collection_path,
                     std::shared_ptr<kerrow::logger_base> logger);
    ~runnable_element() override;

    // The attribute `channel`.
    virtual std::string get_channel() const;
    // The attribute `duration`.
    virtual std::string get_duration() const;
    // The item under which the element's own node runs.
    virtual schedule::item create_subitem(schedule::item const& i) const;
    // The tag is exactly "element".
    virtual bool is_element_node(trevo::node const& n) const;

    // run_action_commands at the engine clock's current moment.
    void run_now(run_context const& context, std::string const& action);
    // Schedules one item per command of the action, each at the moment.
    void run_action_commands(run_context const& context, std::string const& action, schedule::moment const& when);
    // Records the element as its collection's last taken, cued or read one.
    void update_cursors(std::string const& command);

    std::string const& collection_path() const { return collection_path_; }
    std::shared_ptr<command_map const> const& commands() const { return commands_; }

protected:
    // Stamps `updated` when empty and gives an empty `guid` a new id.
    void initialize_identity();

private:
    void schedule_command(run_context const& context, std::string const& command, schedule::moment const& when);
    void schedule_instance_command(trevo::node const& n, std::string const& command, schedule::item const& parent,
                                   std::string const& profile, schedule::moment const& when);
    bool run_legacy_entry_command(run_context const& context, std::string const& command,
                                  schedule::moment const& when);

    std::string collection_path_;
    std::shared_ptr<command_map const> commands_;
};

// The tree path of the nearest ancestor that is an element collection
// node; empty when none is.
std::string find_collection_path(trevo::node const& n);
// "take" -> "last_taken", "cue" -> "last_cued", "read" -> "last_read",
// anything else empty.
std::string cursor_name_for_command(std::string const& command);
// Each attribute of the node becomes an item variable that is still empty
// (also in the item's ancestors).
void copy_attributes_to_variables(trevo::node const& n, schedule::item const& i);
// A group: it has a collection status; any other node: it has a cuecard.
bool has_cuecard_entry(generic_element const& e);
cuecard::cuecard* get_cuecard_entry(generic_element const& e);

} // namespace tollary::plugin
