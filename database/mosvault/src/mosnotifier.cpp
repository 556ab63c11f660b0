#include "mosvault/mosnotifier.hpp"

#include <boost/lexical_cast.hpp>

#include "dbapi/loaders.hpp"
#include "dbapi/settings.hpp"
#include "kerrow/os/fileutil.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/connection.hpp"
#include "plexogateway/connectionmgr.hpp"
#include "plexogateway/dispatcher.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/messagefactory.hpp"
#include "plexogateway/mosbuilder.hpp"

namespace plexogateway::plugin {

using mosbureau::ncs_entry;
using mosbureau::ncsmgr;
namespace storeback = tollary::storeback;

namespace {

constexpr char const* owner = "PlexoGateway";

void log_at(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level)) logger->write(level, text);
}

void event(gw_trevo_log_level level, std::string const& desc, std::string const& msg = {}) {
    if (auto cfg = configurationmgr::get()) cfg->report_event_to_trevo(level, desc, owner, msg);
}

// Logged at level 20 and reported as an error event.
void failure(kerrow::logger_ptr const& logger, std::string const& text, std::string const& msg = {}) {
    log_at(logger, 20, text);
    event(gw_trevo_log_level::error, text, msg);
}

} // namespace

std::optional<std::string> subscriber_name(std::string const& identifier, std::string const& host) {
    std::string h = host;
    for (char& c : h)
        if (c == '-' || c == '.') c = '_';
    long const room = 29 - 3 - static_cast<long>(identifier.size());
    if (room <= 8) return std::nullopt;
    if (static_cast<long>(h.size()) > room) h.resize(static_cast<std::size_t>(room));
    return "GW_" + h + "_" + identifier;
}

std::shared_ptr<ncsmgr> get_ncsmgr(kerrow::logger_ptr const& logger) {
    auto ncs = services::get_as<ncsmgr>(ncsmgr::service_name);
    if (!ncs)
        failure(logger, "Mos Notifier failed to send mosObj message to NCS systems. Couldn't obtain mandatory NCS "
                        "manager service.");
    return ncs;
}

// -- the consumer --------------------------------------------------------------

message_consumer::message_consumer(mosnotifier& owner_, bool verbose, bool extended, kerrow::logger_ptr logger)
    : extended_aq(extended), notifier_(&owner_), verbose_(verbose), logger_(std::move(logger)) {}

void message_consumer::connected() {
    auto cfg = configurationmgr::get();
    if (!cfg) return;
    cfg->report_event_to_trevo(gw_trevo_log_level::info, "db-connected", owner, "");
    cfg->set_messagequeue_connected(true);
}

void message_consumer::disconnected() {
    auto cfg = configurationmgr::get();
    if (!cfg) return;
    cfg->set_messagequeue_connected(false);
    cfg->report_event_to_trevo(cfg->is_in_shutdown() ? gw_trevo_log_level::info : gw_trevo_log_level::error,
                               "db-disconnected", owner, "");
}

void message_consumer::error(std::string const& text) {
    event(gw_trevo_log_level::error, "Database module error: " + text);
}

void message_consumer::message(std::shared_ptr<storeback::queuecourier::mqmessage_impl> m) {
    if (!m) return;
    if (verbose_) {
        std::string const text = "mosnotifier: AQ Client received message: [type: '" + std::to_string(m->type) +
                                 "', id: '" + std::to_string(m->id) + "', msg: '" + m->msg + "', operation: '" +
                                 m->operation;
        log_at(logger_, 40, text + "', data: '" + m->data + "'].");
        event(gw_trevo_log_level::verbose, text + "'].", m->data);
    }
    if (m->type != 300) return;
    std::string element_data;
    std::string const* object_xml = &m->data;
    if (extended_aq.load()) {
        elementparser p("UTF-8");
        if (p.parse(m->data))
            element_data = p.text();
        else
            failure(logger_, "mosnotifier: XML parser failed to parse element data in extended db message (AQ).");
        object_xml = &m->msg;
    }
    dbparser parser("UTF-8");
    if (!parser.parse(*object_xml)) {
        failure(logger_, "mosnotifier: XML parser failed to parse db message (AQ).",
                "Check that the AQ protocol in the database matches the gateway setting (checkbox 'use extended AQ' "
                "in General config)");
        return;
    }
    parser.fields().element_data = element_data;
    notifier_->notify_ncs_systems(parser.fields());
}

mosnotifier_queue::~mosnotifier_queue() {
    // The client's thread calls the consumer: it ends first.
    client.reset();
}

// -- the actor -----------------------------------------------------------------

mosnotifier::mosnotifier(std::string type, std::shared_ptr<properties_interface> properties, services* registry,
                         std::weak_ptr<kerrow::task_serializer> owner_ref)
    : actor_impl(std::move(type), properties, registry) {
    // No worker drains the inbox: a bounded inbox would block its senders.
    get_consumer().stop();
    properties_impl const none;
    properties_interface const& p = properties ? *properties : static_cast<properties_interface const&>(none);
    object_time_base_ = p.get("object_time_base");
    if (auto l = log::logger::get()) logger_ = l->get_local_logger();
    try {
        build_queue_link(p, std::move(owner_ref));
    } catch (std::runtime_error const& e) {
        queue_.reset();
        failure(logger_, std::string("mosnotifier: DB Message Queue has been disabled due to initialization errors.\n") +
                             e.what());
    }
    log_at(logger_, 40, "mosnotifier: DB Message Queue is Enabled.");
}

mosnotifier::~mosnotifier() {
    // The queue client calls back into this object: it stops first.
    queue_.reset();
}

void mosnotifier::put(message_ptr m) {
    if (!dropped_.exchange(true))
        if (auto l = log::logger::get())
            l->log_warning("mosnotifier: actor of type '" + get_type() + "' takes no messages; dropped [" +
                           (m ? m->message_type() : std::string()) + "] and any later ones.");
}

void mosnotifier::build_queue_link(properties_interface const& p, std::weak_ptr<kerrow::task_serializer> owner_ref) {
    bool const verbose = is_true(p.get("mq_verbose"));
    // The gateway's database plug-in hands the setting on as
    // "use_extend_aq"; the documented spelling wins when both are given.
    std::string use_extended = p.get("use_extended_aq");
    if (use_extended.empty()) use_extended = p.get("use_extend_aq");
    auto consumer = std::make_shared<message_consumer>(*this, verbose, is_true(use_extended), logger_);
    queue_ = std::make_unique<mosnotifier_queue>();
    queue_->verbose = verbose;
    queue_->consumer = consumer;
    queue_->logger = logger_;
    queue_->owner_ref = owner_ref;

    std::map<std::string, std::string> settings{{"tnsname", p.get("tnsname")},
                                                {"username", p.get("username")},
                                                {"password", p.get("password")},
                                                {"messagetype", p.get("mq_message_type")},
                                                {"schemaname", p.get("mq_schema_name")},
                                                {"queuename", p.get("mq_queue_name")},
                                                {"rule", p.get("mq_rule")},
                                                {"nls_lang", p.get("nls_lang")},
                                                {"object_base_url", p.get("object_base_url")},
                                                {"object_url_postfix", p.get("object_url_postfix")}};
    auto const name = subscriber_name(p.get("mq_identifier"), kerrow::hostname());
    if (!name) {
        log_at(logger_, 20, "mosnotifier: Failed to initialize DB Message Queue. The 'mq_identifier' property is too "
                            "long.");
        return;
    }
    settings["subscribername"] = *name;
    if (verbose)
        if (auto l = log::logger::get())
            l->log(std::string("mosnotifier: Initializing AQ Client in ") + "OCI" + " mode, [subscriber: '" + *name +
                   "'].");

    kerrow::scoped_logger_context context(logger_);
    std::unique_ptr<storeback::dbconfig_reader> reader;
    try {
        reader.reset(tollary::plugin::zarn_oci::load_storeconf_loader(settings, logger_));
        if (!reader)
            failure(logger_, "Failed to load dbconfig_reader DLL. Please verify that the Oracle OCI library has been "
                             "installed and is available through the 'path' system environment. A computer restart "
                             "is required after installing the Oracle Client software.");
    } catch (std::runtime_error const& e) {
        log_at(logger_, 20, std::string("Failed during db initialization.\n") + e.what());
    }

    storeback::apply_default_nls_lang(settings);
    if (reader) {
        // Without a reader the character set stays the client's choice and
        // the protocol the use_extended_aq setting.
        std::string id;
        if (reader->get_charset_id(storeback::nls_charset_part(settings["nls_lang"]), id)) settings["charset_id"] = id;
        std::string protocol;
        reader->get_parameter("protocol", protocol);
        consumer->extended_aq = protocol == "4";
    }

    if (configurationmgr::get()) {
        auto ncs = get_ncsmgr(logger_);
        if (ncs && ncs->has_flagged_entry() && !consumer->extended_aq.load())
            event(gw_trevo_log_level::error,
                  "The database is not configured to use extended AQ, but this is needed by some of the NCS servers "
                  "configured in this gateway.",
                  "NCS Servers need extended AQ if they are configured to include data in mosObj (advanced "
                  "settings).");
    }

    queue_settings_ = settings;
    queue_->client.reset(tollary::plugin::zarn_oci::load_queuecourier(queue_->owner_ref, settings, consumer, false, {}));
    if (!queue_->client)
        failure(logger_, std::string("mosnotifier: ERROR: ") + "Failed during db message queue " +
                             "initialization. Couldn't load queuecourier Dll.\n");
    else if (verbose)
        log_at(logger_, 40, "mosnotifier: AQ Client initialized [subscriber: '" + *name + "'].");
}

std::string mosnotifier::build_mos_obj(ncs_entry const& record, db_message_fields const& f) const {
    mosbuilder const envelope(record.mosid, record.name, record.mos_protocol_version, "");
    mos_obj o(envelope);
    o.abstract = f.description;
    o.obj_id = f.dnr;
    o.slug = f.description;
    o.group = f.gruppe;
    o.time_base = object_time_base_;
    o.duration = -1;
    try {
        o.duration = boost::lexical_cast<float>(f.dur);
    } catch (boost::bad_lexical_cast const&) {
    }
    // An action other than I, U and D writes an empty status.
    o.status = f.action == "I" ? 0 : f.action == "U" ? 1 : f.action == "D" ? 2 : -1;
    o.created = f.saved_date;
    o.description = f.description;
    if (!f.stop_points.empty() && record.mosobj_include_continue) o.continue_count = f.stop_points;
    o.has_data = record.mosobj_include_data;
    o.has_embedded_media = record.mosobj_include_media;
    if (o.has_data || o.has_embedded_media) o.data = f.element_data;
    o.has_template_info = false;
    if (o.obj_id.empty() || o.slug.empty())
        event(gw_trevo_log_level::warning,
              "Got database message with empty object-id or slug from database \n"
              "This might be caused by mismatch in Extended AQ settings in gateway / Database\n");
    return o.str();
}

void mosnotifier::notify_ncs_systems(db_message_fields const& fields) {
    auto ncs = get_ncsmgr(logger_);
    if (!ncs) return;
    auto connections = connectionmgr::get();
    if (!connections) return;
    for (auto const& c : connections->get_connections("NCS-MOS-client")) {
        ncs_entry const record = ncs->find_entry(c.remote_ip);
        if (record.name.empty()) {
            failure(logger_, "Mos notifier failed to obtain NCS configuration for NCS " + std::string("with ip: {") +
                                 c.remote_ip + "}\n");
            continue;
        }
        if (!record.send_mosobj_updates) continue;
        try {
            std::string const text = build_mos_obj(record, fields);
            auto factory = messagefactory::get();
            if (!factory) throw std::runtime_error("no message factory");
            message_ptr m =
                factory->create_message(get_type(), "", text, record.name, record.mosid, "", "", "", "mosObj");
            if (fields.action == "D") m->set_low_priority(true);
            auto d = dispatcher::get();
            if (!d) throw std::runtime_error("no dispatcher");
            d->dispatch(m);
        } catch (std::runtime_error const& e) {
            failure(logger_, "Mos notifier failed to notify ncs: " + record.name + ", reason: " + e.what() + "\n");
        }
    }
}

} // namespace plexogateway::plugin
