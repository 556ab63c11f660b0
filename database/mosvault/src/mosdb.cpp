#include "mosvault/mosdb.hpp"

#include <iostream>

#include "dbapi/loaders.hpp"
#include "dbdrv/names.hpp"
#include "mosvault/parsers.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/connection.hpp"
#include "plexogateway/dispatcher.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/messagefactory.hpp"
#include "plexogateway/trace_error.hpp"

namespace plexogateway::plugin {

using mosbureau::ncs_entry;
using mosbureau::ncsmgr;

namespace {

void dispatch(message_ptr m) {
    auto d = dispatcher::get();
    if (!d) throw std::runtime_error("mosdb: no dispatcher to send " + m->message_type());
    d->dispatch(std::move(m));
}

message_ptr make(std::string const& type, std::string const& context, std::string const& text,
                 std::string const& ncsid, std::string const& mosid, std::string const& message_type) {
    auto f = messagefactory::get();
    if (!f) throw std::runtime_error("mosdb: no message factory to build " + message_type);
    return f->create_message(type, context, text, ncsid, mosid, "", "", "", message_type);
}

} // namespace

mos_obj object_from_row(mos_message const& envelope, tollary::storeback::db_element const& row,
                        ncs_entry const& record, std::string const& time_base, bool& data_failed) {
    data_failed = false;
    std::string data;
    if (record.mosobj_include_data) {
        elementparser p("UTF-8");
        if (p.parse(row.content))
            data = p.text();
        else
            data_failed = true;
    }
    mos_obj o(envelope);
    o.obj_id = std::to_string(row.id);
    o.slug = o.abstract = o.description = row.slug;
    o.time_base = time_base;
    o.duration = row.duration;
    o.status = 1;
    o.created = row.created;
    if (record.mosobj_include_continue) o.continue_count = std::to_string(row.column8 == -1 ? row.column7 : row.column8);
    o.has_data = record.mosobj_include_data;
    o.has_embedded_media = record.mosobj_include_media;
    if (o.has_data) o.data = data;
    return o;
}

mosdb::mosdb(std::string type, std::shared_ptr<properties_interface> properties, services* registry)
    : actor_impl(std::move(type), properties, registry) {
    auto get = [&](char const* key) { return properties ? properties->get(key) : std::string(); };
    verbose_ = is_true(get("verbose"));
    object_time_base_ = get("object_time_base");
    session_settings_ = {{"tnsname", get("sid")},
                         {"username", get("user")},
                         {"password", get("pwd")},
                         {"schemaname", get("schema_name")},
                         {"get_all_elements_procedure", get("sql_mos_list_all_proc")}};
    initialise_database();
    worker_delegate_ = std::make_unique<mosdb_worker_loop>(get_worker_loop(), *this);
    set_worker_delegate(worker_delegate_.get());
}

mosdb::~mosdb() {
    if (worker_delegate_) worker_delegate_->stop_and_join_thread();
    worker_delegate_.reset();
    session_settings_.clear();
    session_factory_.reset();
    session_.reset();
}

bool mosdb::initialise_database() {
    auto gateway_log = log::logger::get();
    // The tnsname may carry a password (postgresql://user:password@...).
    if (gateway_log)
        gateway_log->log("mosdb: Trying to connect to [" + dbdrv::redacted(session_settings_["tnsname"]) + "]");
    try {
        session_factory_.reset(tollary::storeback::load_storeback(gateway_log ? gateway_log->get_local_logger() : nullptr,
                                                                  "storeback.dll"));
    } catch (std::runtime_error const& e) {
        std::cerr << "Failed during db initialization.\n" << e.what() << std::endl;
        return false;
    }
    if (!session_factory_) {
        std::cerr << "Failed to load storeback DLL. Please verify that the Oracle OCI library has been installed and "
                     "is available through the 'path' system environment. A computer restart is required after "
                     "installing the Oracle Client software."
                  << std::endl;
        return false;
    }
    session_ = session_factory_->create_session(session_settings_);
    if (!session_) return false;
    if (auto cfg = configurationmgr::get()) {
        cfg->report_event_to_trevo(gw_trevo_log_level::info, "database initialized", "PlexoGateway", "");
        cfg->set_dbfecther_connected(true);
    }
    if (verbose_ && gateway_log) gateway_log->log(std::string("mosdb: Initialized in ") + "OCI" + " mode.");
    return true;
}

void mosdb::send(std::string const& context, std::string const& text, ncs_entry const& record,
                 std::string const& type) {
    dispatch(make(get_type(), context, text, record.name, record.mosid, type));
}

void mosdb::send_object_list(ncs_entry const& record, std::string const& context) {
    mosbuilder const envelope(record.mosid, record.name, record.mos_protocol_version, "");
    mos_list_all list(envelope);
    std::string const order = record.always_use_mosobj ? "ASC" : "DESC";
    // Without a session there are no rows: an empty list.
    std::vector<tollary::storeback::db_element> const rows =
        session_ ? session_->get_elements(record.moslist_days_count, order) : std::vector<tollary::storeback::db_element>{};
    for (auto const& row : rows) {
        bool failed = false;
        mos_obj const o = object_from_row(envelope, row, record, object_time_base_, failed);
        if (failed) {
            std::string const text =
                "mosdb: XML parser failed to parse element data  in 'content' field of 'plakat_data' table.";
            trace_error(text);
            if (auto cfg = configurationmgr::get())
                cfg->report_event_to_trevo(gw_trevo_log_level::error, text, "PlexoGateway", "");
        }
        if (record.always_use_mosobj)
            send("", o.str(), record, "mosObj");
        else
            list.add_object(o);
    }
    if (!record.always_use_mosobj) send(context, list.to_text(), record, "mosListAll");
}

void mosdb::send_list(ncs_entry const& record, std::string const& mode) {
    if (mode == "push_empty") {
        mosbuilder const envelope(record.mosid, record.name, record.mos_protocol_version, "");
        send("push", envelope.build_mos_list_all(), record, "mosListAll");
        return;
    }
    send_object_list(record, mode);
    if (verbose_)
        if (auto l = log::logger::get()) l->log("mosdb: Message(s) built and sent");
}

void mosdb_worker_loop::send_ack(mosbuilder const& envelope, message const& m, std::string const& status,
                                 std::string const& description) {
    dispatch(make(actor_->get_type(), "", envelope.build_mos_ack("", "", status, description), m.ncsid(), m.mosid(),
                  "mosAck"));
}

void mosdb_worker_loop::handle(message const& m) {
    std::string const type = m.message_type();
    auto ncs = services::get_as<ncsmgr>(ncsmgr::service_name);
    if (!ncs) {
        trace_error("mosdb: Failed to process message of type: " + type + ". Couldn't look up mandatory NCS manager.");
        return;
    }
    ncs_entry const record = ncs->get_by_ncsid(m.ncsid());
    mosbuilder const envelope(record.mosid, record.name, record.mos_protocol_version, m.get_extract("messageid"));
    if (type == "mosReqObj") {
        send_ack(envelope, m, "NACK", "Plexo| Gateway error: mosReqObj method not implemented.");
    } else if (type == "mosObjCreate") {
        send_ack(envelope, m, "NACK", "Plexo| Gateway error: mosObjCreate method not implemented.");
    } else if (type == "mosReqAll" && record.send_mosobj_updates) {
        send_ack(envelope, m, "ACK", "");
        actor_->send_list(record, "");
    } else if (type == "pushMosReqAll" && record.send_mosobj_updates) {
        actor_->send_list(record, m.get_extract("empty") == "true" ? "push_empty" : "push");
    }
}

void mosdb_worker_loop::run() {
    serve_messages([this](message_ptr const& m) { handle(*m); });
}

} // namespace plexogateway::plugin
