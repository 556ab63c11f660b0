// zarn_service.qpx: the plug-in's three entry points. The capability entry
// /system/capabilities/has_zarn_service says that the plug-in is loaded.

#include "zarn_service/service_actor.hpp"

#include "sequencer/sequencer.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"

namespace {

namespace tu = tollary::trevo::treeutil;
using tollary::schedule::sequencer;

constexpr char const* capability = "/system/capabilities/has_zarn_service";

} // namespace

extern "C" __attribute__((visibility("default"))) void* create_plugin(sequencer* engine) {
    auto* context = new sequencer(*engine);
    tollary::trevo::node const root = context->element();
    tollary::trevo::document_lock lock(root->get_document());
    tu::acquire_entry(root, capability);
    context->add_actor_factory("zarn_service", &tollary::plugin::quenby::create_zarn_service);
    return context;
}

extern "C" __attribute__((visibility("default"))) void initialize_plugin(void*) {}

extern "C" __attribute__((visibility("default"))) void destroy_plugin(void* context) {
    auto* engine = static_cast<sequencer*>(context);
    if (!engine) return;
    engine->remove_actor_factory("zarn_service");
    if (tollary::trevo::node const root = engine->element()) {
        tollary::trevo::document_lock lock(root->get_document());
        if (tollary::trevo::node entry = tu::get_entry(root, capability))
            if (tollary::trevo::node parent = tollary::trevo::node(entry->parent())) parent->remove_child(entry);
    }
    delete engine;
}
