#pragma once

// The environment an element runs under: its profile, channel and renderer
// handler. The profile (item variable `profile`, a path from the item's
// element) holds
//
//   execution_groups/GROUP/MEMBER/VARIABLE  (text: the value)
//   program/plexo, preview/plexo            (program and preview channel)
//   handlers/NAME                           (NAME mapped to an instance)
//
// and "/scheduler/NAME" with `type` "plexo" is a renderer handler. Nothing
// here changes the tree; it sets item variables and reports deprecated
// configurations.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "sequencer/deprecation_manager.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

struct environment_target {
    enum kind_type { renderer_handler, channel };
    kind_type kind = channel;
    std::string name;

    // renderer_handler: `plexo` = name, `channel` empty; channel: the reverse.
    void apply(schedule::item const& i) const;
};

// Settles the item's `plexo` and `channel` (and, without a profile, the
// defaults of `plexo_program` and `plexo_preview`). Deprecated
// configurations go to `deprecations` when it is set.
void resolve_execution_environment(std::shared_ptr<schedule::deprecation_manager> const& deprecations,
                                   schedule::item const& i);

// The same resolution under the name the channel handlers use (channel
// preparation replays it for every element of a playlist).
inline void prepare_channel_variables(std::shared_ptr<schedule::deprecation_manager> const& deprecations,
                                      schedule::item const& i) {
    resolve_execution_environment(deprecations, i);
}

// A problem sink: (code, text).
using channel_problem_reporter = std::function<void(std::string const&, std::string const&)>;

// Reports what resolve_execution_environment would find wrong with the
// item's `channel` and `plexo`, changing nothing. An empty reporter drops
// the reports.
void check_channel_variables(channel_problem_reporter const& report, schedule::item const& i);

// The node the item's `profile` variable names; null when it is empty or
// names nothing.
trevo::node get_profile_node(schedule::item const& i);

// The group's node in the profile; null without a profile or a group name
// or when the profile lacks the group. The decision is logged at 95 on
// `logger` (null: the current logger context).
trevo::node get_environment_group_node(trevo::node const& profile, std::string const& group,
                                       kerrow::logger_ptr const& logger = nullptr);
bool has_environment_group(trevo::node const& profile, std::string const& group,
                           kerrow::logger_ptr const& logger = nullptr);

// The items to run under, in order: one sub-item of `i` (for its element)
// per member of the group, carrying the member's variables; with
// `required` only the members that set that variable non-empty. Without a
// usable group: `i` itself, or nothing when `required` is given.
std::vector<schedule::item> get_environment_group_variables(schedule::item const& i, std::string const& group,
                                                            std::string const& required,
                                                            kerrow::logger_ptr const& logger = nullptr);

// The `plexo` texts of the group's members, non-empty ones, in order.
std::vector<std::string> get_group_renderer_handlers(trevo::node const& profile, std::string const& group);

// The handler entries below "/scheduler" of the renderers that play the
// element's channel under the profile, in member order.
std::vector<trevo::node> get_renderer_handler_nodes(schedule::item const& i, trevo::node const& profile,
                                                    trevo::node const& element);

// For the command "read": `is_preview_for_handler` is a renderer handler
// of the profile's program channel (kept when already given).
void set_preview_handler_for_read(schedule::item const& i);
// For the command "reload-scene": `preview_channel` is the preview side.
void set_preview_channel_for_reload(schedule::item const& i);

// The text of the entry at `path` below `n`: empty without the entry or
// children, the first child's value when it is text, else its flattened text.
std::string read_entry_text(trevo::node const& n, std::string const& path);

// `word` + "_program" names the profile's entry program/<word>, `word` +
// "_preview" its entry preview/<word> (their texts, empty when missing);
// any other channel name is returned as it is.
std::string program_preview_channel_path(trevo::node const& profile, std::string const& channel,
                                         std::string const& word);

} // namespace tollary::plugin
