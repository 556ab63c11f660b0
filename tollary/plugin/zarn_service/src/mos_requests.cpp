// The gateway actor's requests and replies: mosReqObj answered with the
// object, mosReqAll acknowledged and answered by a push of every object,
// the gateway's pushMosReqAll, mosObjCreate refused.

#include "gateway_actor_impl.hpp"

#include "zarn_service/mos_documents.hpp"
#include "zarn_service/transfer.hpp"

#include "coro/async_condition.hpp"
#include "coro/spawn.hpp"

#include "kerrow/curl/errors.hpp"
#include "kerrow/curl_core.hpp"

#include <pugixml.hpp>

namespace tollary::plugin::quenby::detail {

// One mosListAll being gathered. Steps of its coroutines never overlap (one
// serializer), so the counts and the document need no lock.
struct zarn_gateway_actor::list_state {
    explicit list_state(boost::asio::io_context& io) : done(io) {}
    pugi::xml_document doc;
    pugi::xml_node list_all;
    std::vector<std::string> ids;
    std::size_t next = 0;
    std::size_t outstanding = 0;
    std::size_t workers = 0;
    coro::async_condition done;
};

namespace {

// What a failure that is no zarn_gateway_actor::error says.
std::string failure_text(std::exception const& e) { return e.what(); }

} // namespace

void zarn_gateway_actor::serve_requests(coro::yield_context const& yield) {
    set_fetcher_connected(true);
    for (;;) {
        plexogateway::message_ptr const m = inbox_->pop(yield);
        if (!m) continue;
        try {
            serve(m, yield);
        } catch (coro::forced_unwind const&) {
            throw;
        } catch (curl::easy_exception const& e) {
            log(20, "Serving " + m->message_type() + " failed: " + e.message + "\n");
        } catch (std::exception const& e) {
            log(20, "Serving " + m->message_type() + " failed: " + failure_text(e) + "\n");
        }
    }
}

void zarn_gateway_actor::serve(plexogateway::message_ptr const& m, coro::yield_context const& yield) {
    std::string const type = m->message_type();
    ncs_entry const record = record_by_ncsid(m->ncsid());
    plexogateway::mosbuilder const builder(record.mosid, record.name, record.mos_protocol_version,
                                           m->get_extract("messageid"));
    if (type == "mosObjCreate") {
        dispatch(create_message("", builder.build_mos_ack("", "", "NACK", "mosObjCreate is not supported"),
                                m->ncsid(), m->mosid(), "mosAck"));
    } else if (type == "pushMosReqAll") {
        if (record.send_mosobj_updates) start_push(record, yield);
    } else if (type == "mosReqAll") {
        dispatch(create_message("", builder.build_mos_ack("", "", "ACK", ""), m->ncsid(), m->mosid(), "mosAck"));
        start_push(record, yield);
    } else if (type == "mosReqObj") {
        serve_object_request(*m, builder, record, yield);
    }
}

void zarn_gateway_actor::serve_object_request(plexogateway::message const& m, plexogateway::mosbuilder const& builder,
                                              ncs_entry const& record, coro::yield_context const& yield) {
    pugi::xml_document request;
    pugi::xml_parse_result const parsed = request.load_buffer(m.msg().data(), m.msg().size());
    if (!parsed) {
        send_nack(builder, "", m, parsed.description());
        return;
    }
    std::string const obj_id = find_request_object_id(request);
    if (obj_id.empty()) {
        send_nack(builder, "", m, "Missing mosReqObj/objID");
        return;
    }
    std::string text;
    try {
        text = fetch_mos_object(obj_id, yield);
    } catch (error const& e) {
        send_nack(builder, obj_id, m, std::string("While fetching object: ") + e.what());
        return;
    }
    std::string failure;
    std::optional<std::string> reply = build_object_reply(record.mosid, record.name, record.mos_protocol_version,
                                                          m.get_extract("messageid"), text, failure);
    if (!reply) {
        send_nack(builder, obj_id, m, failure);
        return;
    }
    dispatch(create_message("server", *reply, m.ncsid(), m.mosid(), "mosObj"));
}

void zarn_gateway_actor::send_nack(plexogateway::mosbuilder const& builder, std::string const& obj_id,
                                   plexogateway::message const& request, std::string const& description) {
    std::string const text = builder.build_mos_ack(obj_id, "", "NACK", description);
    dispatch(create_message("", text, request.ncsid(), request.mosid(), "mosAck"));
    log(20, "An error happened while processing a mosReqObj request: " + text);
}

// -- pushes ----------------------------------------------------------------------

void zarn_gateway_actor::start_push(ncs_entry const& record, coro::yield_context const& yield) {
    coro::spawn(yield, [this, record](coro::yield_context inner) { push_all_objects(record, inner); });
}

void zarn_gateway_actor::push_all_objects(ncs_entry const& record, coro::yield_context const& yield) {
    try {
        if (record.always_use_mosobj)
            send_each_mos_obj(record, yield);
        else
            send_mos_list_all(record, yield);
    } catch (coro::forced_unwind const&) {
        throw;
    } catch (curl::easy_exception const& e) {
        log(20, "Pushing the objects to " + record.name + " failed: " + e.message + "\n");
    } catch (std::exception const& e) {
        log(20, "Pushing the objects to " + record.name + " failed: " + failure_text(e) + "\n");
    }
}

void zarn_gateway_actor::send_mos_list_all(ncs_entry const& record, coro::yield_context const& yield) {
    auto state = std::make_shared<list_state>(io_);
    state->list_all = state->doc.append_child("mos").append_child("mosListAll");
    try {
        state->ids = list_object_ids(yield);
    } catch (error const& e) {
        log(20, std::string("Failed to get changelist: ") + e.what() + "\n");
        return;
    }
    // A bounded number of fetches at once: each worker takes the next id
    // until none is left, so the objects still stand in finishing order.
    state->outstanding = state->ids.size();
    std::size_t const workers = std::min(state->ids.size(), push_fetches_at_once);
    state->workers = workers;
    for (std::size_t i = 0; i < workers; ++i)
        coro::spawn(yield, [this, state](coro::yield_context inner) { list_worker(state, inner); });
    while (state->outstanding != 0 && state->workers != 0) state->done.wait(yield);
    log(95, "All MOS element received.\n");
    pugi::xml_node mos = state->doc.child("mos");
    mos.insert_child_before("mosID", state->list_all).append_child(pugi::node_pcdata).set_value(record.mosid.c_str());
    mos.insert_child_before("ncsID", state->list_all).append_child(pugi::node_pcdata).set_value(record.name.c_str());
    if (record.mos_protocol_version.carries_message_id())
        mos.insert_child_before("messageID", state->list_all)
            .append_child(pugi::node_pcdata)
            .set_value(inject_message_id);
    dispatch(create_message("push", write_raw(state->doc), record.name, record.mosid, "mosListAll"));
}

void zarn_gateway_actor::list_worker(std::shared_ptr<list_state> const& state, coro::yield_context const& yield) {
    // Counted down however the worker ends (its coroutine destroyed too), so
    // the gathering coroutine is never left waiting on it.
    struct worker_guard {
        list_state& s;
        ~worker_guard() {
            --s.workers;
            s.done.notify();
        }
    } guard{*state};
    while (state->next < state->ids.size()) {
        std::string const id = state->ids[state->next++];
        fetch_list_entry(*state, id, yield);
    }
}

void zarn_gateway_actor::fetch_list_entry(list_state& state, std::string const& id, coro::yield_context const& yield) {
    struct count_down {
        list_state& s;
        ~count_down() {
            --s.outstanding;
            s.done.notify();
        }
    } guard{state};
    try {
        std::string const text = fetch_mos_object(id, yield);
        append_parsed(state.list_all, text);
    } catch (coro::forced_unwind const&) {
        throw;
    } catch (curl::easy_exception const& e) {
        log(20, "Ignoring " + id + ": " + e.message + "\n");
    } catch (std::exception const& e) {
        log(20, "Ignoring " + id + ": " + failure_text(e) + "\n");
    }
}

void zarn_gateway_actor::send_each_mos_obj(ncs_entry const& record, coro::yield_context const& yield) {
    std::vector<std::string> ids;
    try {
        ids = list_object_ids(yield);
    } catch (error const& e) {
        log(20, std::string("Failed to get changelist: ") + e.what() + "\n");
        return;
    }
    // The same bound on fetches at once; this push does not wait for them.
    struct shared_ids {
        std::vector<std::string> ids;
        std::size_t next = 0;
    };
    auto work = std::make_shared<shared_ids>();
    work->ids = std::move(ids);
    std::size_t const workers = std::min(work->ids.size(), push_fetches_at_once);
    for (std::size_t i = 0; i < workers; ++i)
        coro::spawn(yield, [this, work, record](coro::yield_context inner) {
            while (work->next < work->ids.size()) {
                std::string const id = work->ids[work->next++];
                send_mos_obj(id, record, inner);
            }
        });
}

void zarn_gateway_actor::send_mos_obj(std::string const& id, ncs_entry const& record, coro::yield_context const& yield) {
    try {
        std::string const text = fetch_mos_object(id, yield);
        pugi::xml_document doc;
        pugi::xml_node mos = start_mos_document(doc, record.mosid, record.name, record.mos_protocol_version, "");
        append_parsed(mos, text);
        dispatch(create_message("", write_raw(doc), record.name, record.mosid, "mosObj"));
    } catch (coro::forced_unwind const&) {
        throw;
    } catch (curl::easy_exception const& e) {
        log(20, "Ignoring " + id + ": " + e.message + "\n");
    } catch (std::exception const& e) {
        log(20, "Ignoring " + id + ": " + failure_text(e) + "\n");
    }
}

// -- fetching --------------------------------------------------------------------

std::vector<std::string> zarn_gateway_actor::list_object_ids(coro::yield_context const& yield) {
    return split_object_ids(http_get(kerrow::net::uri_to_string(elements_uri_), yield));
}

std::string zarn_gateway_actor::fetch_mos_object(std::string const& id, coro::yield_context const& yield) {
    std::string url;
    try {
        url = fill_uri_template(mos_object_link_, id).string();
    } catch (kerrow::net::invalid_port_number_exception const&) {
        throw error("The template for mosobj did not resolve as a valid URI");
    }
    return http_get(url, yield);
}

std::string zarn_gateway_actor::http_get(std::string const& url, coro::yield_context const& yield) {
    curl_transfer const transfer = make_request(url, insecure_https_);
    log(95, "Requesting " + url + "\n");
    boost::system::error_code ec;
    perform_request(curl_, transfer.handle, yield[ec]);
    if (ec != make_error_code(CURLE_OK)) {
        set_fetcher_connected(false);
        throw error("While requesting '" + url + "': " + ec.message());
    }
    long const status = transfer.handle->response_code();
    if (status >= 400) {
        if (status != 404) set_fetcher_connected(false);
        throw error("While requesting '" + url + "': received HTTP error code " + std::to_string(status) + "\n");
    }
    set_fetcher_connected(true);
    return std::move(*transfer.body);
}

} // namespace tollary::plugin::quenby::detail
