#pragma once
// What an element puts on which layer of which engine through a channel's
// members: graphics (templates or a command string) on renderer layers,
// videos on clip-channel, megalane or MVCP layers. Reads the tree, writes
// only what the command-string reader sets on member items.

#include "lanewatch_core/engine_address.hpp"
#include "lanewatch_core/plexo_state.hpp"

#include "kerrow/log/logger.hpp"
#include "sequencer/atom_conflict_resolver.hpp"
#include "sequencer/item.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

#include <map>
#include <memory>
#include <string>

namespace tollary::plugin::lanewatch {

using engine_layer_states = std::map<engine_layer, plexo_state>;

class element_state_resolver {
public:
    element_state_resolver(trevo::document document, kerrow::logger_ptr logger,
                           std::shared_ptr<schedule::atom_conflict_resolver> atoms);

    // `element` is not null. Members are the children of the item's
    // profile's "execution_groups/<channel>".
    engine_layer_states resolve(schedule::item const& item, std::string const& channel,
                                trevo::node const& element) const;

private:
    void resolve_graphic(schedule::item const& item, std::string const& channel, trevo::node const& element,
                         schedule::item const& atom_item, engine_layer_states& out) const;
    void resolve_command_string(schedule::item const& item, std::string const& channel, trevo::node const& element,
                                schedule::item const& atom_item, engine_layer_states& out) const;
    void resolve_video(schedule::item const& item, std::string const& channel, trevo::node const& element,
                       schedule::item const& atom_item, engine_layer_states& out) const;
    // Applies `computed` to the key's value; a graphic that leaves it
    // unknown reports the conflict.
    void enter(engine_layer_states& out, engine_layer const& key, plexo_state computed, std::string const& layer_text,
               std::string const& channel, bool report) const;

    trevo::document document_;
    trevo::node scheduler_;
    kerrow::logger_ptr logger_;
    std::shared_ptr<schedule::atom_conflict_resolver> atoms_;
};

} // namespace tollary::plugin::lanewatch
