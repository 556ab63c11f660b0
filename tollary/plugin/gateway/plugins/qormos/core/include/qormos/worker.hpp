#pragma once

// The MOS actor's message handling, apart from its threads: one call per
// message from the worker loop. Replies leave through the reply function
// (the module routes them to the dispatcher).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "plexogateway/message.hpp"
#include "qormos/context.hpp"
#include "qormos/playlist.hpp"
#include "qormos/releaser.hpp"
#include "trevo/document.hpp"

namespace tollary::gateway::qormos {

// Runs the element at once on the engine with the command ("take", "out"
// ...); the module schedules it as a child item of the gateway's item.
// Called under the document lock.
using control_function = std::function<void(trevo::node const& element, std::string const& command)>;

class message_handler {
public:
    message_handler(trevo::document doc, std::string actor_type, reply_function reply, bool smart_update = true);
    void set_control(control_function control) { control_ = std::move(control); }
    void set_settings(setting_function setting) { ctx_.setting = std::move(setting); }
    void set_run_item(run_item_function run_item) { ctx_.run_item = std::move(run_item); }
    // "protect_active_playlists": active playlists survive roDelete and roListAll.
    void set_protect_active_playlists(bool on) { protect_active_playlists_ = on; }
    // Gets the stored path of every embedded item built by a message, once
    // the message is done (the module posts the preparation task).
    void set_prepare_embedded(std::function<void(std::string const& path)> f) { prepare_embedded_ = std::move(f); }
    bool builds_ncs_subtree() const { return build_ncs_subtree_; }
    // Handles one message; every failure is logged, none leaves. False
    // when the handling failed (the throttle then does not restart).
    bool handle(plexogateway::message_ptr const& m);
    // The roAck text of the message with this status.
    plexogateway::message_ptr make_ro_ack(plexogateway::message const& m, std::string const& status) const;

private:
    void dispatch(plexogateway::message_ptr const& m);
    void send_ro_ack(plexogateway::message const& m, std::string const& status);
    // roAck "OK", or "NACK - Missing ids." and qormos_error.
    // roAck OK, or the NACK form when ids are missing or, for a type
    // stored from its tree (`needs_data`), when the parser built none.
    void ack_message(plexogateway::message const& m, ncs_place const& place, bool reply = true,
                     bool needs_data = false);
    void running_order(plexogateway::message const& m, ncs_place const& place);
    void delete_running_order(plexogateway::message const& m, ncs_place const& place);
    void update_directory(plexogateway::message const& m, ncs_place const& place);
    void patch_message(plexogateway::message const& m, ncs_place const& place);
    void ro_control(plexogateway::message const& m, ncs_place const& place);
    void count_message();
    build_context builder(ncs_place const& place);

    trevo::document doc_;
    std::string actor_type_;
    reply_function reply_;
    actor_context ctx_;
    control_function control_;
    std::function<void(std::string const&)> prepare_embedded_;
    std::vector<std::string> embedded_paths_; // of the message being handled
    trevo::node counter_; // "/testinfo/qormos/counter", when present at construction
    // Playlist path -> requests_ when its roCreate, roReplace or roList was
    // handled, until a roListAll settles it. The NCS answers a roReqAll on
    // another connection than the one its roCreate comes on, so a list
    // taken before a running order was made may arrive after it: a list
    // that leaves out a playlist recorded since this handler's last
    // roReqAll keeps it and is followed by a roReqAll of this handler,
    // whose answer decides.
    std::map<std::string, std::uint64_t> recorded_;
    std::uint64_t requests_ = 0;
    bool smart_update_;
    bool build_ncs_subtree_ = false;
    bool protect_active_playlists_ = false;
    // Last: gone before the document and the rest.
    releaser releaser_;
};

} // namespace tollary::gateway::qormos
