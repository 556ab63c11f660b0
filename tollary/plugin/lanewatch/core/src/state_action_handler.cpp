/*
 * Carries out a command, such as "out", on one layer of a channel. For every engine layer serving
 * that channel it picks the logic for the kind of state found there, schedules it with the
 * engine's variables and, for "out", clears the recorded state. The resulting engine states are
 * merged into one, which becomes the channel's published layer. Commands with no matching logic
 * end in a no_action_available exception.
 */
#include "lanewatch/state_action_handler.hpp"

#include "lanewatch_core/channels.hpp"
#include "lanewatch_core/merge.hpp"

#include "sequencer/item.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::lanewatch {

namespace {

// The cases follow the order of alternatives in layer_content, as does the switch in run_action.
// The names are also the element names searched below /logic/state_actions, so changing one
// changes which logic is found.
char const* kind_name(layer_content const& c) {
    switch (c.index()) {
    case 0: return "video_state";
    case 1: return "tl_state";
    case 2: return "graphic_state";
    case 3: return "unknown_state";
    default: return "empty_state";
    }
}

// The logic item for the kind and command, with the engine's variables.
schedule::item make_logic_item(schedule::sequencer const& engine, trevo::node const& logic, std::string const& kind,
                               std::string const& command, std::string const& handler_path, int layer) {
    // The lookup goes by kind first and then by command, so "out" for a video is the element out
    // inside video_state. A gap at either level throws before any item is created.
    trevo::node kind_node = trevo::node(logic->child(kind));
    if (!kind_node) throw no_action_available(kind + " has no logic");
    trevo::node command_node = trevo::node(kind_node->child(command));
    if (!command_node) throw no_action_available(kind + " does not have command: " + command);
    schedule::item i = engine.create_context(command_node);
    i.set_variable(kind == "video_state" ? "video" : "plexo", handler_path);
    // Other layer numbers leave plexo_layer unset, so the logic sees no value from here for them.
    if (layer == front_layer) i.set_variable("plexo_layer", "FRONT");
    else if (layer == middle_layer) i.set_variable("plexo_layer", "MAIN");
    else if (layer == back_layer) i.set_variable("plexo_layer", "BACK");
    return i;
}

} // namespace

state_action_handler::state_action_handler(kerrow::logger_ptr logger, trevo::document document,
                                           schedule::weak_sequencer engine, std::weak_ptr<internal_state> internal,
                                           std::weak_ptr<state> s)
    : logger_(std::move(logger)), document_(std::move(document)), engine_(std::move(engine)), state_(std::move(s)),
      internal_(std::move(internal)) {}

// Returns silently when a state or the engine is gone, but throws action_error for an unknown
// profile or channel. An empty tl_layers means every transition logic layer.
void state_action_handler::run_action(std::string const& command, std::string const& profile,
                                      std::string const& channel, int layer,
                                      std::vector<std::string> const& tl_layers) {
    auto internal = internal_.lock();
    if (!internal) return;
    auto published = state_.lock();
    if (!published) return;
    schedule::sequencer engine = engine_.lock();
    if (!engine) return;

    auto p = published->profiles.find(profile);
    if (p == published->profiles.end()) throw action_error("Profile not found");
    auto c = p->second.channels.find(channel);
    if (c == p->second.channels.end()) throw action_error("Channel not found");
    layer_state& target = channel_layer(c->second, layer);
    // Starts out empty, and each engine's state is merged into it; if no engine matches the layer,
    // the published layer ends up empty.
    layer_state accumulated{{}, empty_state{}};

    auto engines = internal->channel_engines.find({profile, channel});
    if (engines == internal->channel_engines.end()) return;
    bool const out = command == "out";
    for (resolved_renderer const& key : engines->second) {
        if (key.layer != layer) continue;
        auto found = internal->engines.find(key);
        if (found == internal->engines.end()) continue; // the runner keeps every engine layer there
        plexo_state& engine_layer = found->second.state;
        trevo::node root = document_.as_node();
        trevo::node logic = trevo::treeutil::get_entry(root, "/logic/state_actions");
        if (!logic) throw no_action_available("logic not present");
        std::string const handler_path =
            trevo::treeutil::subpath(engine_layer.handler, trevo::treeutil::get_entry(root, "/scheduler"));
        // The switch reads this copy because clearing for "out" changes the engine's own state
        // while its kind and layer names are still in use.
        layer_state const copy = copy_layer_state(engine_layer.state);
        std::string const kind = kind_name(copy.kind);
        switch (copy.kind.index()) {
        case 0: { // video
            make_logic_item(engine, logic, kind, command, handler_path, layer).schedule();
            // Follows the scheduling, so a missing logic element throws first and the recorded
            // state is kept.
            if (out) clear_layer(engine_layer);
            break;
        }
        case 1: { // transition logic
            schedule::item logic_item = make_logic_item(engine, logic, kind, command, handler_path, layer);
            logic_item.set_variable("background", engine_layer.scene);
            std::vector<std::string> names = tl_layers;
            // The names come from the copied state when the caller gave none, so each existing
            // layer gets its own item.
            if (names.empty())
                for (auto const& [name, entry] : std::get<tl_state>(copy.kind).layers) names.push_back(name);
            for (auto const& name : names) {
                // One child item for each name, all inheriting the background variable from
                // logic_item, which itself is not scheduled.
                schedule::item child(logic_item, logic_item.element());
                child.set_variable("tl_layer", name);
                child.schedule();
                // With layers A and B present, "out" for A alone removes A and keeps B; with an
                // empty list both get an item and all layers are cleared together after the loop.
                if (out && !tl_layers.empty()) remove_transition_logic_layer(engine_layer.state, name);
            }
            if (out && tl_layers.empty()) clear_transition_logic_layers(engine_layer.state);
            break;
        }
        case 2: { // graphic
            schedule::item i = make_logic_item(engine, logic, kind, command, handler_path, layer);
            i.set_variable("use_all_directors", engine_layer.use_all_directors ? "yes" : "no");
            if (!profile.empty()) i.set_variable("profile", profile);
            i.schedule();
            if (out) clear_layer(engine_layer);
            break;
        }
        case 3: throw no_action_available("unknown_state");
        default:
            if (logger_ && logger_->should_log(95)) logger_->stream(95) << "No action for empty_state\n";
            break;
        }
        // Taken after the switch, so the merge sees what the command left behind and not the state
        // before it.
        layer_state fresh = copy_layer_state(engine_layer.state);
        merge_engine_layer(*logger_, accumulated, fresh);
    }
    // Set once, after all engines have been merged, so no partial result of the loop is published.
    target.set(std::move(accumulated.kind));
}

} // namespace tollary::plugin::lanewatch
