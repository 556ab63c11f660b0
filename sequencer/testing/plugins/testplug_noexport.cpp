// A module that lacks destroy_plugin: the engine must refuse it.

#include "sequencer/plugin_interface.hpp"
#include "sequencer/sequencer.hpp"

extern "C" void* create_plugin(tollary::schedule::sequencer* engine) {
    engine->ensure_handler("noexport", "noexport");
    return nullptr;
}

extern "C" void initialize_plugin(void*) {}
