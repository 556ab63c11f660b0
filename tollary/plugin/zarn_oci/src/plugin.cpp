// The engine plug-in zarn_oci: the handler "zarn_oci", whose actor does its
// work when it is made and undoes it when it goes. It offers the gateway
// the MOS database and notifier actors of libmosvault.so ("MOS-DB",
// "MOS-NOTIFIER") and installs one database namespace handler per
// `namespace` entry below /scheduler.

#include <iostream>
#include <optional>

#include "dbapi/loaders.hpp"
#include "kerrow/os/dynamic_library.hpp"
#include "mosbureau/ncsmgr.hpp"
#include "plexogateway/actor.hpp"
#include "plexogateway/config_reference.hpp"
#include "plexogateway/connection.hpp"
#include "plexogateway/plugin_registry.hpp"
#include "plexogateway/properties.hpp"
#include "plexogateway/services.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "zarn_oci/namespace_setup.hpp"

namespace tollary::plugin {

namespace {

using properties_ptr = std::shared_ptr<plexogateway::properties_interface>;
using create_mosdb_function = plexogateway::actor* (*)(std::string, properties_ptr, plexogateway::services*);
using create_mosnotifier_function = plexogateway::actor* (*)(std::string, properties_ptr, plexogateway::services*,
                                                             std::weak_ptr<kerrow::task_serializer>);

// The gateway's configuration node: the entry named by the gateway handler's
// config_path. An empty path names no node (it would be the document node,
// whose only child is the whole tree).
trevo::node configuration_node(trevo::node const& gateway, trevo::document const& doc) {
    std::string const path = trevo::treeutil::acquire_child_element_text(gateway, "config_path", "");
    if (path.empty()) return trevo::node();
    trevo::node const config = trevo::treeutil::get_entry(doc.as_node(), path);
    if (!config || config->type() != trevo::node_types::element_node) return trevo::node();
    return config;
}

// The keys of the section "mosconfig", in the order they are read; a
// missing key gives the empty text (and the gateway's warning).
properties_ptr read_mosconfig(trevo::node const& config,
                              std::initializer_list<std::pair<char const*, char const*>> keys_to_properties) {
    auto properties = plexogateway::make_properties();
    for (auto const& [key, property] : keys_to_properties)
        properties->set(property, plexogateway::get_from_config_map("mosconfig", key, config));
    return properties;
}

bool enabled(bool implicit, trevo::node const& config) {
    return !implicit || plexogateway::is_true(plexogateway::get_from_config_map("mosconfig", "enable_db", config));
}

struct mosdb_actor_factory {
    trevo::node gateway;
    create_mosdb_function creator;
    trevo::document doc;
    bool implicit;
    kerrow::logger_ptr logger;

    std::unique_ptr<plexogateway::actor> operator()(plexogateway::services* registry) const {
        if (!plexogateway::services::get(plexogateway::plugin::mosbureau::ncsmgr::service_name)) {
            if (logger && logger->should_log(85))
                logger->write(85, "ncsmgr is not available. Gateway is configured as client. Not using zarn_oci "
                                  "plugin.\n");
            return nullptr;
        }
        properties_ptr properties;
        {
            trevo::document_lock lock(doc);
            trevo::node const config = configuration_node(gateway, doc);
            if (!config || !enabled(implicit, config)) return nullptr;
            properties = read_mosconfig(config, {{"db_sid", "sid"},
                                                 {"db_user", "user"},
                                                 {"db_pwd", "pwd"},
                                                 {"db_schema_name", "schema_name"},
                                                 {"log_db_messages", "verbose"},
                                                 {"object_time_base", "object_time_base"}});
        }
        properties->set("sql_mos_list_all_proc", "ZARN_CONTENT.GET_ALL_ELEMENTS");
        return std::unique_ptr<plexogateway::actor>(creator("MOS-DB", properties, registry));
    }
};

struct mosnotifier_actor_factory {
    trevo::node gateway;
    create_mosnotifier_function creator;
    trevo::document doc;
    bool implicit;
    std::weak_ptr<kerrow::task_serializer> serializer;

    std::unique_ptr<plexogateway::actor> operator()(plexogateway::services* registry) const {
        auto properties = plexogateway::make_properties();
        {
            trevo::document_lock lock(doc);
            trevo::node const config = configuration_node(gateway, doc);
            if (!config || !enabled(implicit, config)) return nullptr;
            auto read = [&](char const* key, char const* property) {
                properties->set(property, plexogateway::get_from_config_map("mosconfig", key, config));
            };
            read("use_extended_aq", "use_extend_aq");
            read("log_db_messages", "mq_verbose");
            read("db_schema_name", "mq_schema_name");
            read("db_sid", "tnsname");
            read("db_user", "username");
            read("db_pwd", "password");
            read("object_time_base", "object_time_base");
            properties->set("mq_message_type", "ZARNMESSAGE_TYP");
            properties->set("mq_queue_name", "ZARN_MESSAGE_QUEUE");
            properties->set("mq_identifier", "mosnotifier");
            read("oracle_9i_compatible", "oracle_9i_compatible");
            properties->set("mq_rule", "tab.user_data.msg_type_id BETWEEN 300 AND 399");
        }
        return std::unique_ptr<plexogateway::actor>(creator("MOS-NOTIFIER", properties, registry, serializer));
    }
};

class zarn_oci_actor : public schedule::actor_impl {
public:
    zarn_oci_actor(std::shared_ptr<trevo::namespace_manager> manager, trevo::document const& doc,
                   trevo::node const& handler, std::shared_ptr<kerrow::asyncore> const& event_loop,
                   std::weak_ptr<kerrow::task_serializer> const& serializer, kerrow::logger_ptr logger)
        : actor_impl(trevo::node()), namespace_manager_(std::move(manager)), logger_(std::move(logger)) {
        trevo::node const scheduler = trevo::treeutil::get_entry(doc.as_node(), "/scheduler");
        std::string const gateway_name = trevo::treeutil::acquire_child_element_text(handler, "gateway", "gateway");
        trevo::node const gateway = scheduler ? trevo::node(scheduler->child(gateway_name)) : trevo::node();
        if (gateway && gateway->type() == trevo::node_types::element_node) {
            // The registry lives as long as somebody holds it: a gateway that
            // starts later must still find the factories.
            registry_ = plexogateway::get_plugin_registry(gateway);
            bool const implicit = handler->get_attribute("implicit") == "yes";
            load_mosvault();
            if (create_mosdb_actor_)
                mosdb_registration_ = registry_->add(mosdb_actor_factory{gateway, create_mosdb_actor_, doc, implicit, logger_});
            if (create_mosnotifier_actor_)
                mosnotifier_registration_ = registry_->add(
                    mosnotifier_actor_factory{gateway, create_mosnotifier_actor_, doc, implicit, serializer});
        }
        namespace_prefixes_ =
            register_namespace_handlers(doc, handler, event_loop, serializer, logger_, *namespace_manager_);
    }

    ~zarn_oci_actor() override {
        unregister_namespace_handlers(*namespace_manager_, namespace_prefixes_);
        logger_.reset();
        namespace_manager_.reset();
        mosnotifier_registration_.reset();
        mosdb_registration_.reset();
        registry_.reset();
        mosvault_library_.reset();
    }

private:
    // Beside the executable like the other database libraries, so the
    // library search path cannot pick other code.
    void load_mosvault() {
        try {
            mosvault_library_.emplace(zarn_oci::lib_file("mosvault.dll"));
        } catch (std::runtime_error const& e) {
            if (logger_ && logger_->should_log(40))
                logger_->write(40, std::string("Failed to load library mosvault.dll") + ": " + e.what() + "\n");
            create_mosdb_actor_ = nullptr;
            create_mosnotifier_actor_ = nullptr;
            mosvault_library_.reset();
            return;
        }
        create_mosdb_actor_ = reinterpret_cast<create_mosdb_function>(mosvault_library_->symbol("create_mosdb_actor"));
        create_mosnotifier_actor_ =
            reinterpret_cast<create_mosnotifier_function>(mosvault_library_->symbol("create_mosnotifier_actor"));
    }

    std::optional<kerrow::osutil::dynamic_library> mosvault_library_;
    create_mosdb_function create_mosdb_actor_ = nullptr;
    create_mosnotifier_function create_mosnotifier_actor_ = nullptr;
    std::shared_ptr<plexogateway::plugin_registry> registry_;
    std::shared_ptr<void> mosdb_registration_;
    std::shared_ptr<void> mosnotifier_registration_;
    std::vector<std::string> namespace_prefixes_;
    std::shared_ptr<trevo::namespace_manager> namespace_manager_;
    kerrow::logger_ptr logger_;
};

schedule::actor make_zarn_oci_actor(schedule::sequencer engine, trevo::node handler) {
    try {
        trevo::document const doc = handler->get_document();
        return schedule::actor(new zarn_oci_actor(doc->namespace_manager(), doc, handler, engine.shared_asyncore(),
                                                  engine.get_task_serializer(), engine.get_logger(handler)),
                               handler);
    } catch (std::runtime_error const& e) {
        schedule::print_handler_creation_failure("zarn_oci", e);
        return schedule::actor();
    }
}

plugin_definition const definition = plugin_definition()
                                         .actor("zarn_oci", make_zarn_oci_actor)
                                         .handler("zarn_oci", "zarn_oci")
                                         .initialize_actor("zarn_oci", "zarn_oci");

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
