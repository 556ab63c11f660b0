#pragma once

// What an engine plug-in is built against. A plug-in is a module named
// NAME.qpx in the folder `plugin` beside the executable (add_qpx_plugin).
// It defines all three entry points below; the engine refuses a module
// that lacks one of them.
//
//   create_plugin      once per engine initialisation, with the engine's
//                      handle (valid only during the call; copy it). It
//                      registers the plug-in's factories, declares its
//                      handler entries with ensure_handler and returns its
//                      context, which the engine hands back unread.
//   initialize_plugin  after every plug-in was created, when plug-in
//                      initialisation is on; usually find_actor for the
//                      plug-in's own handler, result dropped.
//   destroy_plugin     once per context when the engine drops its
//                      plug-ins (every reset, and its destruction): removes
//                      the factories and frees the context. A null context
//                      does nothing.
//
// All three, and every factory call, run on the engine thread with the
// document lock held.

#include <exception>
#include <string_view>

namespace tollary::schedule {
class sequencer;
}

extern "C" {
void* create_plugin(tollary::schedule::sequencer* engine);
void initialize_plugin(void* context);
void destroy_plugin(void* context);
}

namespace tollary::schedule {

using create_plugin_function = void* (*)(sequencer*);
using initialize_plugin_function = void (*)(void*);
using destroy_plugin_function = void (*)(void*);

// What a factory writes to standard error when its handler's constructor
// throws a runtime error (it then returns the empty handle):
// "FAIL <class name> could not create handler:\n     <error text>\n".
void print_handler_creation_failure(std::string_view class_name, std::exception const& error);

} // namespace tollary::schedule
