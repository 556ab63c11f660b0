/*
 * Prepares an embedded element once the reference graph reports it complete: its data update is
 * applied, and an element still without a channel then takes one from the target of its
 * master_template. Nothing happens when the graph service is gone or the path finds no element.
 */
#include "qormos/embedded.hpp"

#include <exception>

#include "element_library/element_data_update.hpp"
#include "plexogateway/trace_error.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"

namespace tollary::gateway::qormos {

void prepare_embedded_element(std::weak_ptr<trevo::refgraph::refgraph_service> const& refgraph,
                              schedule::item const& host, trevo::document const& doc, std::string const& path) {
    auto graph = refgraph.lock();
    if (!graph) return;
    trevo::node element = trevo::treeutil::get_entry(doc.as_node(), path);
    if (!element) return;
    // The callback captures copies, because it may run after this call has returned and its
    // reference parameters are gone.
    graph->when_complete(element, [host, element, path] {
        schedule::item item = host ? schedule::item(host, element) : schedule::item();
        try {
            plugin::element_data_update(item, element).apply();
        } catch (std::exception const& e) {
            // Runs on the engine thread: a bad template is reported, never thrown there.
            plexogateway::trace_error("qormos: failed to prepare embedded element " + path + ": " + e.what());
            return;
        }
        // Checked after the update, so a channel which that step has set is kept too.
        if (!element->get_attribute("channel").empty()) return;
        trevo::node master = element->child("master_template");
        if (!master) return;
        trevo::node target = trevo::treeutil::follow_simple_reference(master);
        if (!target) return;
        std::string channel = target->get_attribute("channel");
        // With channel "" and plexo_program "B" on the target, the element gets "B"; with both
        // empty, it gets an empty channel.
        if (channel.empty()) channel = target->get_attribute("plexo_program");
        element->set_attribute("channel", channel);
    });
}

} // namespace tollary::gateway::qormos
