// bin/gw-plugin/hostcard.pgw: answers reqMachInfo with listMachInfo.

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
        serve_messages([this](message_ptr const& m) {
            if (m->message_type() == "reqMachInfo") answer(*m);
        });
    }
    void on_exit() override {}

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
};

class hostcard : public actor_impl {
public:
    hostcard(std::string type, std::shared_ptr<properties_interface> props, services* registry)
        : actor_impl(std::move(type), props, registry), worker_(get_worker_loop()) {
        set_worker_delegate(&worker_);
    }
    ~hostcard() override { get_consumer().stop_and_join_thread(); }

private:
    hostcard_worker_loop worker_;
};

} // namespace plexogateway::plugin

extern "C" __attribute__((visibility("default"))) plexogateway::actor* create_actor(
    tollary::schedule::sequencer*, std::string type, std::shared_ptr<plexogateway::properties_interface> props,
    plexogateway::services* registry) {
    return new plexogateway::plugin::hostcard(std::move(type), std::move(props), registry);
}
