// The plug-in "relative": one actor class under the handler names
// "relative" and "composite".

#include "relative_plugin.hpp"

#include <stdexcept>

#include "relative.hpp"

namespace tollary::plugin {
namespace {

// The flag is captured by value because the factory is called long after this function has
// returned. It is all that separates the two modes, and it also picks the name printed on a
// failure.
schedule::sequencer::actor_factory make_relative(bool composite) {
    return [composite](schedule::sequencer engine, trevo::node settings) {
        try {
            return schedule::actor(new relative(engine, engine.get_atom_conflict_resolver(), settings,
                                                engine.get_logger(settings), composite),
                                   settings);
        } catch (std::runtime_error const& e) {
            // A std::runtime_error from the constructor ends here as an empty actor; an exception
            // of another kind passes through to the caller.
            schedule::print_handler_creation_failure(composite ? "composite" : "relative", e);
            return schedule::actor();
        }
    };
}

} // namespace

plugin_definition const& relative_plugin_definition() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static plugin_definition const definition = plugin_definition()
                                                    .actor("relative", make_relative(false))
                                                    .actor("composite", make_relative(true))
                                                    .handler("relative", "relative")
                                                    .handler("composite", "composite")
                                                    .initialize_actor("relative", "relative");
    return definition;
}

} // namespace tollary::plugin
