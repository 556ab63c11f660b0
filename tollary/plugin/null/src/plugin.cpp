// The plug-in "null": a handler that does nothing. Its entry reads
// status "good" as soon as the handler exists.

#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin {

class null : public schedule::actor_impl {
public:
    null(schedule::sequencer const&, trevo::node const& settings) : actor_impl(settings) { good(); }
};

namespace {

plugin_definition const definition = plugin_definition()
                                         .actor("null", make_actor_handler<null>("tollary::plugin::null"))
                                         .handler("null", "null")
                                         .initialize_actor("null", "null");

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
