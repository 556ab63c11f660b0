#pragma once

// The service's actor in the MOS gateway, of actor type "MOS-DB": it answers
// newsroom systems' object requests (mosReqObj, mosReqAll; the gateway's
// pushMosReqAll; mosObjCreate is refused) with the client product's
// elements as MOS objects fetched over HTTP, and announces every change of
// an element from the changelog as a mosObj to the systems that asked for
// updates. No thread of its own: an unbounded inbox and two coroutines on
// the engine's low-priority task serializer.

#include "zarn_feed/service_document.hpp"
#include "zarn_service/update_service.hpp"

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/net/uri.hpp"
#include "plexogateway/actor.hpp"
#include "plexogateway/services.hpp"

#include <boost/asio/io_context.hpp>

#include <memory>

namespace kerrow {
class curl_core;
}

namespace tollary::plugin::quenby {

// Never throws for a missing gateway service: the actor then logs which are
// missing and does not start (messages put to it are dropped, with one
// line).
std::unique_ptr<plexogateway::actor> make_zarn_gateway_actor(
    plexogateway::services* services, boost::asio::io_context& io, std::shared_ptr<kerrow::curl_core> curl,
    kerrow::weak_task_serializer serializer, kerrow::logger_ptr logger, kerrow::net::uri elements_uri,
    service_link mos_object_link, std::unique_ptr<update_service::consumer> changes, bool insecure_https);

} // namespace tollary::plugin::quenby
