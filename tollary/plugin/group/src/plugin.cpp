// The plug-in "group": an element whose iterator name is "group" is walked
// exactly as a sequence.

#include "sequence_iterator/sequence_iterator.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin {
namespace {

plugin_definition const definition = plugin_definition().iterator(
    "group", make_iterator_handler<sequence_iterator>("tollary::plugin::group_iterator"));

} // namespace
} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
