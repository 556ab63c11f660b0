// The plug-in "section": the section iterator only, so it declares no
// handler entry and looks nothing up at initialisation.

#include "section_iterator.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin {
namespace {

plugin_definition const definition = plugin_definition().iterator(
    "section", make_iterator_handler<section_iterator>("tollary::plugin::section_iterator"));

} // namespace
} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
