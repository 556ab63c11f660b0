// A plug-in whose create_plugin registers factories and then fails.

#include <stdexcept>

#include "sequencer/actor.hpp"
#include "sequencer/filter.hpp"
#include "sequencer/node_iterator.hpp"
#include "sequencer/plugin_interface.hpp"
#include "sequencer/sequencer.hpp"

// The factories registered here make empty handles; what matters is that the engine already holds
// three of them when the function fails.
extern "C" void* create_plugin(tollary::schedule::sequencer* engine) {
    using namespace tollary::schedule;
    engine->add_actor_factory("throwing", [](sequencer, tollary::trevo::node) { return actor(); });
    engine->add_filter_factory("throwing_filter", [](sequencer, tollary::trevo::node) { return filter(); });
    engine->add_iterator_factory("throwing_iterator",
                                 [](sequencer, tollary::trevo::node, tollary::trevo::node, item,
                                    kerrow::logger_ptr) { return node_iterator(); });
    // Thrown after the registrations and before any context is returned, so the engine has no
    // pointer to hand to destroy_plugin.
    throw std::runtime_error("create_plugin gave up");
}

// Both entry points are defined so that the module is not refused for lacking one, and
// create_plugin is reached.
extern "C" void initialize_plugin(void*) {}
extern "C" void destroy_plugin(void*) {}
