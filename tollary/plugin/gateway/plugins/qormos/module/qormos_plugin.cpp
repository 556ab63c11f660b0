// bin/gw-plugin/qormos.pgw: the MOS actor. Its worker thread handles the
// inbox in arrival order (qormos/worker.hpp); the listener thread ends at once.

#include <stdexcept>

#include "plexogateway/actor.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/dispatcher.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/trace_error.hpp"
#include "qormos/throttle.hpp"
#include "qormos/worker.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"

namespace tollary::gateway::qormos {

using plexogateway::message_ptr;

// Runs on the worker thread and joins the throttle to the message handler: wait for a message,
// sleep if the rate asks for it, handle it, restart the interval. Messages are handled one at a
// time, so a throttle sleep also delays those queued behind.
class qormos_worker_loop : public plexogateway::worker_loop_delegate {
public:
    qormos_worker_loop(plexogateway::worker_loop& loop, trevo::document doc, std::string const& type,
                       bool smart_update)
        : worker_loop_delegate(loop), handler_(
                                          std::move(doc), type,
                                          [](message_ptr const& reply) {
                                              // The dispatcher is looked up for each reply, and a
                                              // reply is dropped when there is none.
                                              if (auto d = plexogateway::dispatcher::get()) d->dispatch(reply);
                                          },
                                          smart_update) {
        // Called from the handler's ro_control, which holds the document lock throughout, so work
        // added here keeps other users of the document waiting. The command arrives already
        // translated, for example "take" for EXECUTE.
        handler_.set_control([](trevo::node const& element, std::string const& command) {
            auto config = plexogateway::configurationmgr::get();
            if (!config) return;
            schedule::item item(config->get_item(), element);
            item.set_variable("command", command);
            item.set_variable("profile", "/config/profiles/DEFAULT");
            item.set_variable("plexofolder", "");
            item.set_variable("plexo_preview", "plexo_preview");
            // Without a sequencer the item gets no start time but is still scheduled.
            if (auto engine = item.get_sequencer()) item.when(engine.get_timer()->now());
            item.schedule();
        });
    }

    void run() override {
        while (!should_end()) {
            message_ptr m;
            try {
                m = wait_for_new_message();
            } catch (std::exception const& e) {
                info(std::string("qormos: got exception when waiting for message: ") + e.what() + "\n");
                // A failed wait costs no more than this round: should_end() is asked again before
                // the next wait.
                continue;
            }
            if (!m) continue;
            throttle_.before_message(m->message_type(), m->ro_id());
            // A message that failed leaves the interval running from the last success. Only the
            // wait is inside the try, so the lock_wait_abandoned that handle() rethrows leaves
            // run() from here and ends the loop.
            if (handler_.handle(m)) throttle_.after_message();
        }
        info("qormos_worker_loop exited!\n");
    }
    void on_exit() override {}

private:
    static void info(std::string const& text) {
        if (auto l = plexogateway::log::logger::get()) l->log(text);
    }
    // With no configuration manager the text is empty, which the throttler reads as rate 0, no
    // throttling.
    static std::string rate_setting() {
        auto config = plexogateway::configurationmgr::get();
        return config ? config->get("mosconfig", "qor_msg_per_sec", true) : std::string();
    }
    message_handler handler_;
    message_throttler throttle_{rate_setting()};
};

class qormos_listener_loop : public plexogateway::listener_loop_delegate {
public:
    using listener_loop_delegate::listener_loop_delegate;
    void run() override {}
    void on_exit() override {}
};

// Owns both delegates and hands their addresses to the base class, so they must outlive the
// threads that run them.
class qormos : public plexogateway::actor_impl {
public:
    qormos(std::string type, std::shared_ptr<plexogateway::properties_interface> props,
           plexogateway::services* registry)
        : actor_impl(type, props, registry), listener_(get_listener_loop()),
          worker_(get_worker_loop(), document(), type,
                  !(props && props->get("disable_smart_update") == "yes")) {
        set_listener_delegate(&listener_);
        set_worker_delegate(&worker_);
    }
    // Members are destroyed after this body, so both threads are joined here, while listener_ and
    // worker_ still exist.
    ~qormos() override {
        get_supplier().stop_and_join_thread();
        get_consumer().stop_and_join_thread();
    }

private:
    // Static because it is called while the members are still being built. Its exception makes the
    // constructor fail, and create_actor passes it on to its caller.
    static trevo::document document() {
        auto config = plexogateway::configurationmgr::get();
        if (!config) throw std::runtime_error("qormos: no configuration manager");
        return config->get_document();
    }
    qormos_listener_loop listener_;
    qormos_worker_loop worker_;
};

} // namespace tollary::gateway::qormos

// C linkage keeps the exported name unmangled, so it can be found by name in the loaded module.
// The caller receives a plain pointer from new; nothing here keeps or deletes it.
extern "C" __attribute__((visibility("default"))) plexogateway::actor* create_actor(
    tollary::schedule::sequencer*, std::string type, std::shared_ptr<plexogateway::properties_interface> props,
    plexogateway::services* registry) {
    return new tollary::gateway::qormos::qormos(std::move(type), std::move(props), registry);
}
