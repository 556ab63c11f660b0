#pragma once
// The handler "lanewatch_monitor": publishes the channel state of one
// channel-state handler (setting `lanewatch_handler`) to the subscribers of
// one STOMP server (setting `stomp_host_handler`). A SUBSCRIBE to
// /state/profile/P or /state/channel/P/C is answered with the current
// state, and every change is sent again, as an Atom feed (profile) or entry
// (channel), or a plain-text note when the profile or channel is not there.
//
// SUBSCRIBE frames arrive on the engine's event loop without the document
// lock, so the frame handler reads no tree: it queues its answer on the
// engine's I/O serializer, which runs it under the lock. Publication runs
// in the state's change callbacks. The session hook and the frame handlers
// hold the monitor's alive flag and do nothing once the monitor is gone.
// A publication makes the body once for each base URL among the sessions
// subscribed to the destination, shared by those sessions (a level-95
// line says for how many).

#include "lanewatch/state_watcher.hpp"

#include "kerrow/log/logger.hpp"
#include "kerrow/net/uri_reference.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/sequencer.hpp"
#include "stomp/stomp_frame.hpp"
#include "trevo/node.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tollary::plugin::lanewatch {

// One MESSAGE frame's body and its single header ("content-type").
struct frame_content {
    std::string body;
    stomp::header_list headers;
};

// The base for links: the "baseurl" text when it is an absolute URI (a
// scheme, an authority, only URI characters); otherwise none, logged at 20
// on `logger`.
std::optional<kerrow::net::URI> base_uri_of(std::optional<std::string> const& base_url,
                                            kerrow::logger_ptr const& logger);

frame_content channel_entry_content(state const& s, std::string const& profile, std::string const& channel,
                                    std::optional<std::string> const& base_url, kerrow::logger_ptr const& logger);
frame_content profile_feed_content(state const& s, std::string const& profile,
                                   std::optional<std::string> const& base_url, std::string const& feed_id,
                                   kerrow::logger_ptr const& logger);

class monitor : public schedule::actor_impl {
public:
    monitor(schedule::sequencer const& engine, trevo::node const& settings);
    ~monitor() override;

private:
    std::shared_ptr<bool> alive_;
    std::unique_ptr<state_watcher> watcher_;
};

} // namespace tollary::plugin::lanewatch
