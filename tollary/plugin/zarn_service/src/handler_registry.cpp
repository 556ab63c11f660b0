#include "zarn_service/handler_registry.hpp"

#include "zarn_service/zarn_handler.hpp"

#include "trevo/treeutil/paths.hpp"

#include <boost/system/system_error.hpp>

namespace tollary::plugin::quenby {

namespace tu = trevo::treeutil;

handler_registry::handler_registry(bool remove_on_delete, trevo::document doc,
                                   std::shared_ptr<trevo::namespace_manager> manager,
                                   kerrow::weak_task_serializer serializer, std::shared_ptr<kerrow::curl_core> curl,
                                   unsigned eviction_delay, kerrow::logger_ptr logger, bool insecure)
    : remove_on_delete_(remove_on_delete), doc_(std::move(doc)), manager_(std::move(manager)),
      serializer_(std::move(serializer)), curl_(std::move(curl)), eviction_delay_(eviction_delay),
      logger_(std::move(logger)), insecure_(insecure) {}

handler_registry::~handler_registry() {
    if (manager_)
        for (auto const& path : paths_) manager_->remove_handler(path);
}

void handler_registry::register_handlers(service_document const& document) {
    for (auto const& entry : document.resolve_entries) register_handler(entry);
}

void handler_registry::register_handler(service_collection const& entry) {
    std::string const& path = entry.trevo_path();
    if (path.empty()) {
        logger_->log(20, "Missing path for resolve entry.\n");
        return;
    }
    // The handler marks its namespace entry transient, which keeps it and
    // everything below it out of the saved document: refused where that
    // would drop persisted content ("/", "/scheduler", "/config", ...).
    if (tu::exists_in_memory(doc_.as_node(), path)) {
        trevo::node const existing = tu::get_entry(doc_.as_node(), path);
        if (existing && existing->first_child() && existing->get_attribute("backing") != "transient") {
            logger_->log(20, "Tree path '" + path + "' holds persisted content.\n");
            return;
        }
    }
    auto handler = std::make_shared<zarn_handler>(logger_, doc_, path, entry, serializer_, eviction_delay_, curl_,
                                                  insecure_);
    try {
        manager_->add_handler(path, handler);
    } catch (trevo::namespace_already_exists const&) {
        logger_->log(20, "Namespace '" + path + "' already exists.\n");
        return;
    }
    paths_.push_back(path);
    by_resource_.emplace(entry.resource(), handler);
}

std::shared_ptr<zarn_handler> handler_registry::handler_for(std::string const& resource) const {
    auto it = by_resource_.find(resource);
    return it == by_resource_.end() ? nullptr : it->second.lock();
}

void handler_registry::monitor_operations(std::unique_ptr<update_service::consumer> consumer, trevo::node entry,
                                          coro::yield_context const& yield) {
    for (;;) {
        update_service::notification item;
        try {
            item = consumer->pop(yield);
        } catch (boost::system::system_error const&) {
            if (logger_->should_log(95)) logger_->write(95, "Exiting monitoring of operations\n");
            consumer.reset();
            return;
        }
        auto const& [change, text] = item;
        if (!change) {
            if (text.empty()) {
                logger_->log(85, "Connected\n");
                entry->set_attribute("status", "good");
            } else {
                logger_->log(20, "Error: " + text + "\n");
                entry->set_attribute("status", "error: " + text);
            }
            continue;
        }
        auto known = by_resource_.find(change->resource);
        if (known == by_resource_.end()) {
            logger_->log(40, "Resource " + change->resource + " unknown. Ignoring change.\n");
            continue;
        }
        entry->set_attribute("status", "good");
        std::shared_ptr<zarn_handler> const handler = known->second.lock();
        if (!handler) {
            consumer.reset();
            return;
        }
        switch (change->operation) {
        case operation_insert: handler->retry_element(change->quenbydbid); break;
        case operation_update: handler->refresh_element(change->quenbydbid); break;
        case operation_delete:
            if (remove_on_delete_) handler->remove_element(change->quenbydbid);
            break;
        default: logger_->log(30, "Unknown changelog operation\n"); break;
        }
    }
}

} // namespace tollary::plugin::quenby
