// The plug-in "sequence": the sequence actor and the sequence iterator.

#include "sequence.hpp"
#include "sequence_iterator/sequence_iterator.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin {
namespace {

plugin_definition const definition =
    plugin_definition()
        .actor("sequence", make_actor_handler<sequence>("tollary::plugin::sequence"))
        .handler("sequence", "sequence")
        .iterator("sequence", make_iterator_handler<sequence_iterator>("tollary::plugin::sequence_iterator"))
        .initialize_actor("sequence", "sequence");

} // namespace
} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
