// bin/gw-plugin/hostcard.pgw: answers reqMachInfo with listMachInfo.

#include <atomic>
#include <stdexcept>

#include "mosbureau/ncsmgr.hpp"
#include "plexogateway/actor.hpp"
#include "plexogateway/dispatcher.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/messagefactory.hpp"
#include "plexogateway/mosbuilder.hpp"
#include "plexogateway/trace_error.hpp"
#include "sequencer/sequencer.hpp"

namespace plexogateway::plugin {

using mosbureau::ncsmgr;

class hostcard_worker_loop : public worker_loop_delegate {
public:
    using worker_loop_delegate::worker_loop_delegate;

    void run() override {
        while (!should_end()) {
            message_ptr m;
            try {
                m = wait_for_new_message();
            } catch (messagequeue_interrupted const&) {
                continue;
            }
            try {
                if (m && m->message_type() == "reqMachInfo") answer(*m);
            } catch (std::runtime_error const& e) {
                trace_error(std::string("connection_listener_loop failed: ") + e.what() + "\n");
                // Nobody drains the inbox any more: shut it, or senders block once it is full.
                ended_.store(true);
                get_consumer().stop();
                return;
            }
        }
    }
    void on_exit() override {}
    bool ended() const noexcept { return ended_.load(); }

private:
    void answer(message const& m) {
        auto ncs = services::get_as<ncsmgr>(ncsmgr::service_name);
        if (!ncs) {
            trace_error("hostcard: Failed to process message of type: " + m.message_type() +
                        ". Couldn't look up mandatory NCS manager.");
            return;
        }
        mos_version const version = ncs->get_by_ncsid(m.ncsid()).mos_protocol_version;
        mosbuilder b(m.mosid(), m.ncsid(), version, m.get_extract("messageid"));
        list_mach_info info(b);
        auto factory = messagefactory::get();
        if (!factory) throw std::runtime_error("no message factory");
        message_ptr out = factory->create_message(get_type(), m.actor_type(), info.to_text(), m.ncsid(), m.mosid(), "",
                                                  "", "", "listMachInfo");
        auto d = dispatcher::get();
        if (!d) throw std::runtime_error("no dispatcher");
        d->dispatch(out);
    }

    std::atomic<bool> ended_{false};
};

class hostcard : public actor_impl {
public:
    hostcard(std::string type, std::shared_ptr<properties_interface> props, services* registry)
        : actor_impl(std::move(type), props, registry), worker_(get_worker_loop()) {
        set_worker_delegate(&worker_);
    }
    ~hostcard() override { get_consumer().stop_and_join_thread(); }

    void put(message_ptr m) override {
        if (!worker_.ended()) {
            actor_impl::put(std::move(m));
            return;
        }
        if (!dropped_.exchange(true))
            trace_error("hostcard: the worker of actor type '" + get_type() +
                        "' has ended; messages to it are dropped.");
    }

private:
    hostcard_worker_loop worker_;
    std::atomic<bool> dropped_{false};
};

} // namespace plexogateway::plugin

extern "C" __attribute__((visibility("default"))) plexogateway::actor* create_actor(
    tollary::schedule::sequencer*, std::string type, std::shared_ptr<plexogateway::properties_interface> props,
    plexogateway::services* registry) {
    return new plexogateway::plugin::hostcard(std::move(type), std::move(props), registry);
}
