#pragma once
// One engine layer, or one worked-out layer, and the rules by which
// element content changes it. Contents that cannot share a layer make it
// unknown; nothing here throws of its own. Engine thread only.
//
// Where a rule also changes the handler node, scene or flag, it does so
// after layer_state::set returned, so callbacks see the previous values.

#include "lanewatch_shared/state.hpp"

#include "trevo/node.hpp"

#include <string>

namespace tollary::plugin::lanewatch {

struct plexo_state {
    trevo::node handler;
    std::string scene; // the transition-logic background scene
    bool use_all_directors = false;
    layer_state state{{}, empty_state{}};
};

// The layer becomes empty; node, scene and flag stay.
void clear_layer(plexo_state& target);

void set_video(plexo_state& target, trevo::node handler, element_path path, atom a, document_ptr document);
void set_graphic(plexo_state& target, trevo::node handler, graphic_state graphic, bool use_all_directors);
void begin_transition_logic(plexo_state& target, trevo::node handler, std::string scene);
void set_transition_logic_layer(plexo_state& target, std::string const& name, std::string state_name,
                                graphic_state graphic);
// Applies the worked-out layer's content (consumed) to the target.
void apply_layer(plexo_state& target, plexo_state& worked_out);

// Deep copies: documents duplicated, no callbacks.
document_ptr copy_document(document_ptr const& d);
graphic_state copy_graphic(graphic_state const& g);
layer_content copy_content(layer_content const& c);
layer_state copy_layer_state(layer_state const& l);

// In place, no callbacks; no effect unless the content is transition logic.
void remove_transition_logic_layer(layer_state& l, std::string const& name);
void clear_transition_logic_layers(layer_state& l);

} // namespace tollary::plugin::lanewatch
