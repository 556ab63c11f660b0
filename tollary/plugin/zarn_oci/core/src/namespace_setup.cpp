#include "zarn_oci/namespace_setup.hpp"

#include "trevo/treeutil/text.hpp"
#include "zarn_oci/db_handler.hpp"

namespace tollary::plugin {

namespace {

void log(kerrow::logger_ptr const& logger, std::string const& text) {
    if (logger && logger->should_log(20)) logger->write(20, text);
}

} // namespace

std::vector<std::string> register_namespace_handlers(trevo::document const& doc, trevo::node const& handler_node,
                                                     std::shared_ptr<kerrow::asyncore> const& event_loop,
                                                     std::weak_ptr<kerrow::task_serializer> const& serializer,
                                                     kerrow::logger_ptr const& logger,
                                                     trevo::namespace_manager& manager) {
    std::vector<std::string> prefixes;
    trevo::node const main(doc->first_child());
    if (!main || main->type() != trevo::node_types::element_node) {
        log(logger, "Namespace Manager failed during initialization. Missing main node in TREVO document.\n");
        handler_node->set_attribute("status", "error");
        return prefixes;
    }
    trevo::node const scheduler(main->child("scheduler"));
    if (!scheduler || scheduler->type() != trevo::node_types::element_node) {
        log(logger, "Namespace Manager failed during initialization. Missing scheduler node in TREVO document.\n");
        handler_node->set_attribute("status", "error");
        return prefixes;
    }
    for (trevo::node_impl* child : scheduler->children()) {
        if (child->type() != trevo::node_types::element_node || child->name() != "namespace") continue;
        trevo::node const entry(child);
        std::string const prefix = trevo::treeutil::acquire_child_element_text(entry, "name_space", "");
        std::string const library = trevo::treeutil::acquire_child_element_text(entry, "dll_name", "");
        if (prefix.empty()) continue;
        if (library != "db_handler.nsh") {
            log(logger, "ERROR loading namespace handler : " + prefix + " - " + library + "\n");
            continue;
        }
        auto handler = std::make_shared<db_handler>(prefix, entry, event_loop, serializer, logger);
        try {
            manager.add_handler(prefix, handler);
            prefixes.push_back(prefix);
        } catch (trevo::namespace_already_exists const&) {
            log(logger, "Namespace '" + prefix + "' already exists.\n");
        }
    }
    handler_node->set_attribute("status", "good");
    return prefixes;
}

void unregister_namespace_handlers(trevo::namespace_manager& manager, std::vector<std::string> const& prefixes) {
    for (auto const& prefix : prefixes) manager.remove_handler(prefix);
}

} // namespace tollary::plugin
