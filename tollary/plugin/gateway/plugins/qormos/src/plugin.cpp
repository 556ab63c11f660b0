// bin/gw-plugin/qormos.pgw: the MOS actor. Its worker thread handles the
// inbox in arrival order (qormos/worker.hpp); the listener thread ends at once.

#include <stdexcept>
#include <string>

#include "plexogateway/actor.hpp"
#include "plexogateway/config_reference.hpp"
#include "plexogateway/configurationmgr.hpp"
#include "plexogateway/connectionmgr.hpp"
#include "plexogateway/dispatcher.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/trace_error.hpp"
#include "qormos/controller.hpp"
#include "qormos/embedded.hpp"
#include "qormos/playlist.hpp"
#include "qormos/throttle.hpp"
#include "qormos/worker.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/freed_under_lock.hpp"

namespace tollary::gateway::qormos {

using plexogateway::message_ptr;

// Ties the MOS message handler to the running gateway. The worker loop waits for a message, lets
// the throttle pace it and hands it to the handler, whose replies leave through the dispatcher.
// Engine items and embedded elements are not worked on in that thread: they are posted as tasks to
// the configuration manager. The actor reads its start settings first, builds both loops from them
// and then registers the loops as delegates. Its destructor joins both threads while the loops
// still exist.
class qormos_worker_loop : public plexogateway::worker_loop_delegate {
public:
    // doc_ is copied from doc before std::move passes doc on to handler_. This order comes from
    // the field declarations, not from this list, so declaring handler_ ahead of doc_ would leave
    // doc_ with a moved-from document.
    qormos_worker_loop(plexogateway::worker_loop& loop, trevo::document doc, std::string const& type,
                       bool smart_update, bool protect_active_playlists)
        : worker_loop_delegate(loop), doc_(doc), handler_(
                                          std::move(doc), type,
                                          [](message_ptr const& reply) {
                                              // With no dispatcher at hand the reply is dropped
                                              // and handling goes on.
                                              if (auto d = plexogateway::dispatcher::get()) d->dispatch(reply);
                                          },
                                          smart_update) {
        handler_.set_run_item(&run_item);
        // The element itself becomes the item's node and the command travels as a variable, so a
        // roCtrl EXECUTE arrives here as "take" and runs as an item with command=take.
        handler_.set_control([](trevo::node const& element, std::string const& command) {
            run_item(element, {{"command", command},
                               {"profile", "/config/profiles/DEFAULT"},
                               {"plexofolder", ""},
                               {"plexo_preview", "plexo_preview"}});
        });
        // Without a configuration manager a setting reads as an empty string, the same as one that
        // has no value.
        handler_.set_settings([](std::string const& map, std::string const& key, bool quiet) {
            auto config = plexogateway::configurationmgr::get();
            return config ? config->get(map, key, quiet) : std::string();
        });
        handler_.set_protect_active_playlists(protect_active_playlists);
        {
            // The inner block releases the lock as soon as the service is built, before the
            // remaining callbacks are set.
            trevo::document_lock lock(doc_);
            refgraph_ = std::make_shared<trevo::refgraph::refgraph_service>(doc_);
        }
        // Queued tasks hold the service weakly. A strong reference in a task could be the last
        // one, and the service would then be destroyed wherever that task ends instead of in the
        // destructor under the lock.
        std::weak_ptr<trevo::refgraph::refgraph_service> weak = refgraph_;
        // Nothing here captures this: a task may still be queued when the worker loop is gone, so
        // it carries its own document handle and path.
        handler_.set_prepare_embedded([weak, doc = doc_](std::string const& path) {
            auto config = plexogateway::configurationmgr::get();
            if (!config) return;
            config->add_task([weak, item = config->get_item(), doc, path] {
                prepare_embedded_element(weak, item, doc, path);
            }, "prepare embedded mos element");
        });
    }
    // The service follows the document under its lock; the worker's thread
    // may no longer have it at its stop.
    ~qormos_worker_loop() override { trevo::free_under_lock(doc_, refgraph_); }

    // A one-shot engine item below the gateway's item, at the engine's now.
    // Items belong to the engine thread: a task there makes and schedules it.
    static void run_item(trevo::node const& node, item_variables const& variables) {
        auto config = plexogateway::configurationmgr::get();
        if (!config) return;
        // node and variables are captured by value because the caller's references may have ended
        // by the time the task runs.
        config->add_task(
            [parent = config->get_item(), node, variables] {
                // The catch sits inside the task, since the caller has long returned and could not
                // receive the exception.
                try {
                    schedule::item item(parent, node);
                    for (auto const& [name, value] : variables) item.set_variable(name, value);
                    // The time and the variables are set before schedule() hands the item over. An
                    // item without a sequencer is scheduled with no time set.
                    if (auto engine = item.get_sequencer()) item.when(engine.get_timer()->now());
                    item.schedule();
                } catch (std::exception const& e) {
                    plexogateway::trace_error(std::string("qormos: Failed to run an item. Details: ") + e.what() +
                                              "\n");
                }
            },
            "qormos: run item");
    }

    void run() override {
        while (!should_end()) {
            message_ptr m;
            try {
                m = wait_for_new_message();
            } catch (std::exception const& e) {
                info(std::string("qormos: got exception when waiting for message: ") + e.what() + "\n");
                // A failed wait goes back to should_end(), so one exception does not end the
                // worker thread. A null message takes the same way.
                continue;
            }
            if (!m) continue;
            throttle_.before_message(*m);
            // The throttle is told about a message only if handle() returned true; others do not
            // reach after_message().
            if (handler_.handle(m)) throttle_.after_message();
        }
        info("qormose_worker_loop exited!\n");
    }
    void on_exit() override {}

private:
    static void info(std::string const& text) {
        if (auto l = plexogateway::log::logger::get()) l->log(text);
    }
    // Static because it runs in the initializer of throttle_, while the loop is still being built.
    // The rate is read once, so a later change of the setting does not reach a running actor.
    static std::string rate_setting() {
        auto config = plexogateway::configurationmgr::get();
        return config ? config->get("mosconfig", "qor_msg_per_sec", true) : std::string();
    }
    trevo::document doc_;
    message_handler handler_;
    // The strong reference that decides the service's life: tasks get weak ones, and the
    // destructor gives this one up under the document lock.
    std::shared_ptr<trevo::refgraph::refgraph_service> refgraph_;
    message_throttler throttle_{rate_setting()};
};

class qormos_listener_loop : public plexogateway::listener_loop_delegate {
public:
    using listener_loop_delegate::listener_loop_delegate;
    void run() override {}
    void on_exit() override {}
};

class qormos : public plexogateway::actor_impl {
public:
    // Smart update stays on unless the property is exactly "yes"; missing properties leave it on
    // too.
    qormos(std::string type, std::shared_ptr<plexogateway::properties_interface> props,
           plexogateway::services* registry)
        : actor_impl(type, props, registry), start_(type), listener_(get_listener_loop()),
          worker_(get_worker_loop(), start_.doc, type, !(props && props->get("disable_smart_update") == "yes"),
                  start_.protect_active_playlists) {
        set_listener_delegate(&listener_);
        set_worker_delegate(&worker_);
    }
    ~qormos() override {
        // Both threads must have ended before the members go, because they run code in listener_
        // and worker_, which are destroyed right after this body.
        get_supplier().stop_and_join_thread();
        get_consumer().stop_and_join_thread();
    }

private:
    // The start: the MOS playlists group, the settings read once and the
    // roReqAll that every NCS connection sends first. Runs inside the
    // gateway's start, under the document lock.
    struct startup {
        explicit startup(std::string const& type) {
            auto config = plexogateway::configurationmgr::get();
            // The exception leaves the constructor of the actor, and so create_actor, before
            // either loop is built.
            if (!config) throw std::runtime_error("qormos: no configuration manager");
            doc = config->get_document();
            mos_playlists_group(doc, "");
            auto map = [&](char const* key) {
                return plexogateway::get_from_config_map("mosconfig", key, config->get_config_node());
            };
            std::string const mos_id = map("mosid");
            std::string const ncs_id = map("ncsid");
            protect_active_playlists = setting_is_on(map("protect_active_playlists"));
            // Without a connection manager the start still succeeds, just with no initial message
            // registered.
            if (auto connections = plexogateway::connectionmgr::get())
                connections->add_initial_message("roReqAll", make_ro_req_all_message(type, mos_id, ncs_id));
        }
        trevo::document doc;
        bool protect_active_playlists = false;
    };
    // Must stay ahead of the loops: worker_ is built from start_.doc and
    // start_.protect_active_playlists, and members are initialized in the order of declaration.
    startup start_;
    qormos_listener_loop listener_;
    qormos_worker_loop worker_;
};

} // namespace tollary::gateway::qormos

// C linkage keeps the symbol name unmangled and the visibility attribute exports it, so it can be
// looked up by name. The actor is created with new and not kept here: the caller owns it.
extern "C" __attribute__((visibility("default"))) plexogateway::actor* create_actor(
    tollary::schedule::sequencer*, std::string type, std::shared_ptr<plexogateway::properties_interface> props,
    plexogateway::services* registry) {
    return new tollary::gateway::qormos::qormos(std::move(type), std::move(props), registry);
}
