// bin/gw-plugin/heartbeat.pgw: heartbeats to the newsroom systems on the
// gateway's own connections, and answers to theirs.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "mosbureau/ncsmgr.hpp"
#include "plexogateway/actor.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/connectionmgr.hpp"
#include "plexogateway/failure_of.hpp"
#include "plexogateway/gateway.hpp"
#include "plexogateway/messagefactory.hpp"
#include "plexogateway/mosbuilder.hpp"
#include "plexogateway/trace_error.hpp"

namespace plexogateway::plugin {

using mosbureau::ncs_entry;
using mosbureau::ncsmgr;

class heartbeat_generator : public listener_loop_delegate {
public:
    heartbeat_generator(listener_loop& loop, int interval) : listener_loop_delegate(loop), interval_(interval) {}

    void run() override {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait_for(lock, std::chrono::seconds(interval_), [&] { return ending_; });
                if (ending_) return;
            }
            if (should_end()) return;
            auto ncs = services::get_as<ncsmgr>(ncsmgr::service_name);
            if (!ncs) {
                trace_error("Heartbeat generator failed to send heartbeat message to NCS systems. Couldn't obtain "
                            "mandatory NCS manager service.");
                return;
            }
            // A round that fails is traced; the next comes at its time.
            std::string const failure = failure_of([&] {
                cycle(*ncs, "NCS-MOS-client");
                cycle(*ncs, "NCS-RO-client");
            });
            if (!failure.empty()) trace_error("Heartbeat generator failed to send heartbeats: " + failure);
        }
    }
    void on_exit() override {}
    void end() {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        wake_.notify_all();
    }

private:
    void cycle(ncsmgr& ncs, std::string const& type) {
        auto mgr = connectionmgr::get();
        auto factory = messagefactory::get();
        if (!mgr || !factory) return;
        for (auto const& c : mgr->get_connections(type)) {
            ncs_entry const e = ncs.find_entry(c.remote_ip);
            if (e.name.empty()) {
                std::string const text =
                    "Heartbeat module failed to obtain NCS configuration for NCS with ip: {" + c.remote_ip + "}\n";
                trace_error(text);
                if (auto config = configurationmgr::get())
                    config->report_event_to_trevo(gw_trevo_log_level::error, text, "PlexoGateway", "");
                continue;
            }
            if (!e.send_heartbeat) continue;
            mosbuilder b(e.mosid, e.name, e.mos_protocol_version, "");
            message_ptr m =
                factory->create_message(get_type(), type, b.build_heartbeat(), e.name, e.mosid, "", "", "", "heartbeat");
            if (e.mos_protocol_version.carries_message_id()) m->set_inject_message_id(true);
            mgr->send(m, type, c.remote_ip);
        }
    }

    int const interval_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ending_ = false;
};

class heartbeat_responder : public worker_loop_delegate {
public:
    using worker_loop_delegate::worker_loop_delegate;

    void run() override {
        serve_messages([this](message_ptr const& m) {
            std::string const from = m->actor_type();
            static std::string const server = "-server";
            if (from.size() >= server.size() && from.compare(from.size() - server.size(), server.size(), server) == 0)
                answer(m);
        });
    }
    void on_exit() override {}

private:
    void answer(message_ptr const& m) {
        auto ncs = services::get_as<ncsmgr>(ncsmgr::service_name);
        if (!ncs) {
            trace_error("Heartbeat generator failed to respond on heartbeat message to NCS systems. Couldn't obtain "
                        "mandatory NCS manager service.");
            return;
        }
        auto mgr = connectionmgr::get();
        auto factory = messagefactory::get();
        if (!mgr || !factory) return;
        mos_version const version = ncs->get_by_ncsid(m->ncsid()).mos_protocol_version;
        std::string const id = m->get_extract("messageid");
        mosbuilder b(m->mosid(), m->ncsid(), version, id);
        message_ptr out = factory->create_message(get_type(), m->actor_type(), b.build_heartbeat(), m->ncsid(),
                                                  m->mosid(), "", "", "", "heartbeat");
        // Without a received id the placeholder goes out: let the connection fill it.
        if (id.empty() && version.carries_message_id()) out->set_inject_message_id(true);
        // On the connection it came on: another from the same address may be
        // one whose peer stopped reading.
        mgr->send(out, m->actor_type(), m->source_ip(), m->get_extract("source_port"));
    }
};

class heartbeat : public actor_impl {
public:
    heartbeat(std::string type, std::shared_ptr<properties_interface> props, services* registry)
        : actor_impl(std::move(type), props, registry),
          generator_(get_listener_loop(), interval(props)),
          responder_(get_worker_loop()) {
        set_listener_delegate(&generator_);
        set_worker_delegate(&responder_);
    }
    ~heartbeat() override {
        get_consumer().stop();
        get_supplier().stop();
        generator_.end();
        get_supplier().stop_and_join_thread();
        get_consumer().stop_and_join_thread();
    }

private:
    // 0 or below would send without pause: the default then.
    static int interval(std::shared_ptr<properties_interface> const& props) {
        int value = 0;
        if (props && to_int32(props->get("heartbeat_interval"), value) && value > 0) return value;
        return 30;
    }

    heartbeat_generator generator_;
    heartbeat_responder responder_;
};

} // namespace plexogateway::plugin

extern "C" __attribute__((visibility("default"))) plexogateway::actor* create_actor(
    tollary::schedule::sequencer*, std::string type, std::shared_ptr<plexogateway::properties_interface> props,
    plexogateway::services* registry) {
    return new plexogateway::plugin::heartbeat(std::move(type), std::move(props), registry);
}
