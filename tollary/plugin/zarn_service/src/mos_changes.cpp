// The gateway actor's change notifications: every change of an element that
// the changelog reports goes to each connected newsroom system that asked
// for updates, as a mosObj.

#include "gateway_actor_impl.hpp"

#include "zarn_service/mos_documents.hpp"

#include "kerrow/curl/errors.hpp"
#include "plexogateway/configurationmgr.hpp"

#include <boost/system/system_error.hpp>

namespace tollary::plugin::quenby::detail {

void zarn_gateway_actor::forward_changes(coro::yield_context const& yield) {
    set_queue_connected(true);
    for (;;) {
        update_service::notification item;
        try {
            item = changes_->pop(yield);
        } catch (boost::system::system_error const&) {
            // The update service has gone: nothing more can come.
            log(85, "The change feed has ended.\n");
            return;
        }
        auto const& [entry, text] = item;
        if (!entry) {
            auto configuration = plexogateway::configurationmgr::get();
            bool const connected = text.empty();
            if (configuration)
                configuration->report_event_to_trevo(plexogateway::gw_trevo_log_level::info,
                                                     connected ? "db-connected" : "db-disconnected", "PlexoGateway",
                                                     "");
            set_queue_connected(connected);
            if (!connected) log(20, "Error: " + text + "\n");
            continue;
        }
        if (entry->resource != "element") continue;
        try {
            forward_change(*entry, yield);
        } catch (coro::forced_unwind const&) {
            throw;
        } catch (curl::easy_exception const& e) {
            log(20, "While fetching MOS XML: " + e.message + "\n");
        } catch (std::exception const& e) {
            log(20, std::string("Announcing a change failed: ") + e.what() + "\n");
        }
    }
}

void zarn_gateway_actor::forward_change(changelog_entry const& entry, coro::yield_context const& yield) {
    if (entry.operation < operation_insert || entry.operation > operation_delete) {
        log(30, "Unknown changelog operation\n");
        return;
    }
    std::string object;
    if (entry.operation != operation_delete) {
        try {
            object = fetch_mos_object(entry.quenbydbid, yield);
        } catch (error const& e) {
            log(20, std::string("While fetching MOS XML: ") + e.what() + "\n");
            return;
        }
    }
    pugi::xml_document doc;
    std::string failure;
    if (!build_change_document(doc, entry, object, failure)) {
        log(20, failure + "\n");
        return;
    }
    std::vector<std::string> const addresses = connection_addresses("NCS-MOS-client");
    log(95, "Now dispatching message to NCS clients\n");
    for (std::string const& address : addresses) {
        log(95, "Dispatching message to NCS client " + address + "\n");
        ncs_entry const record = record_by_address(address);
        if (record.name.empty()) {
            log(20, "No ncsid for " + address + "\n");
            continue;
        }
        if (!record.send_mosobj_updates) continue;
        std::string const text = write_change_for(doc, record.mosid, record.name, record.mos_protocol_version);
        dispatch(create_message("", text, record.name, record.mosid, "mosObj", "MOS-NOTIFIER"));
        log(95, "Finished dispatching message to NCS client " + address + "\n");
    }
}

} // namespace tollary::plugin::quenby::detail
