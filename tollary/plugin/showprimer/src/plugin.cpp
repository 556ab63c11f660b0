// The showprimer actor: in `pre` it snapshots the show (or the entry that
// `path` names) on the engine thread, collects what it uses on a thread of
// the engine's pool, and back on the engine thread binds the "uses" tree
// to the item (and, with `store_in_trevo`, stores it under the show)
// before it schedules the item's children.
//
// The pool thread reads the snapshots and the items they hold; items are
// engine-thread objects, so it collects while holding the document lock.

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "cuecard/playlist_functions.hpp"
#include "kerrow/async/run_in_thread_pool.hpp"
#include "kerrow/log/logger.hpp"
#include "prepare/resource_usage.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/sequencer.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

namespace {

// What the engine-thread stages share; made, used and dropped there.
struct show_task {
    schedule::item item;
    trevo::node show;
    bool store = false;
    schedule::weak_sequencer engine;
    kerrow::logger_ptr logger;
};

// What the pool thread uses.
struct pool_work {
    std::shared_ptr<prepare::scene_and_resources_usage> usage;
    prepare::detail::entry_snapshot_ptr snapshot;
    // Made on the engine thread so the pool thread copies no node handle.
    std::unique_ptr<trevo::document_lock> lock;
    schedule::weak_sequencer engine;
};

struct collected {
    std::shared_ptr<prepare::scene_and_resources_usage> usage;
    std::string error;
    bool abandoned = false;
};

std::string label(schedule::item const& i) {
    auto const text = schedule::get_string(i, "__protocol_transport_label__");
    return text.empty() ? std::string() : "<" + text + "> ";
}

collected collect_on_pool(pool_work& work) {
    collected result;
    result.usage = work.usage;
    // Bounded by the engine's life: it joins the pool when it goes.
    while (!work.lock->try_lock()) {
        if (!work.engine.lock()) {
            result.abandoned = true;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    try {
        work.usage->collect(work.snapshot);
    } catch (std::exception const& e) {
        result.error = e.what();
    }
    work.snapshot.reset();
    work.lock->unlock();
    return result;
}

void complete(show_task const& task, collected const& result) {
    if (result.abandoned) return;
    auto const& i = task.item;
    if (!result.error.empty()) {
        if (task.logger->should_log(20))
            task.logger->log(20, label(i) + "Show preparation of " + tu::path(i.element()) + " failed: " +
                                     result.error + "\n");
        ::declare_failure(i);
        return;
    }
    auto uses = result.usage->create_uses_node(task.show->get_document());
    i.set_env_node("uses", uses);
    if (task.logger->should_log(95)) task.logger->log(95, "Used resources: \n" + tu::element_to_xml(uses) + "\n");
    if (task.store) {
        if (auto old = tu::get_entry(task.show, "uses")) task.show->remove_child(old);
        uses->set_attribute("iterate", "skip");
        uses->set_attribute("backing", "transient");
        task.show->insert_before(uses, trevo::node());
    }
    if (auto engine = task.engine.lock()) engine.schedule_children(i, i.element(), i.when());
}

} // namespace

class showprimer : public schedule::actor_impl {
public:
    showprimer(schedule::sequencer const& engine, trevo::node const& settings)
        : actor_impl(settings), engine_(engine),
          store_(tu::acquire_child_element_text(settings, "store_in_trevo", "no") == "yes"),
          logger_(engine.get_logger(settings)), loop_(engine.shared_asyncore()) {
        if (!logger_) logger_ = kerrow::get_logger_context();
    }

    void pre(schedule::item i) override {
        auto const path = schedule::get_string(i, "path");
        auto target = path.empty() ? trevo::node() : tu::get_entry(i.element(), path);
        auto usage = std::make_shared<prepare::scene_and_resources_usage>(i, logger_, true);
        if (target) {
            auto collection = cuecard::find_collection_for_node(target);
            if (!collection) {
                fail(i, "Entry " + path + " lies in no \"elements\" collection; nothing prepared.\n");
                return;
            }
            // A top-level item has no parent to tell.
            if (auto parent = i.parent()) parent.set_variable("show", tu::path(collection));
            start(collection, i, usage->make_snapshot(target), usage);
            return;
        }
        auto const show_path = schedule::get_string(i, "show");
        auto show = show_path.empty() ? trevo::node() : tu::get_entry(i.element(), show_path);
        if (!show) {
            fail(i, "Neither path '" + path + "' nor show '" + show_path + "' names an entry; nothing prepared.\n");
            return;
        }
        start(show, i, usage->make_show_snapshot(show), usage);
    }

private:
    void fail(schedule::item const& i, std::string const& text) const {
        if (logger_->should_log(20)) logger_->log(20, label(i) + text);
        ::declare_failure(i);
    }

    void start(trevo::node const& show, schedule::item const& i, prepare::detail::entry_snapshot_ptr snapshot,
               std::shared_ptr<prepare::scene_and_resources_usage> usage) {
        auto loop = loop_.lock();
        if (!loop) return;
        auto task = std::make_shared<show_task>(show_task{i, show, store_, engine_.get_weak_reference(), logger_});
        auto work = std::make_shared<pool_work>();
        work->usage = std::move(usage);
        work->snapshot = std::move(snapshot);
        work->lock = std::make_unique<trevo::document_lock>(show->get_document(), boost::defer_lock);
        work->engine = engine_.get_weak_reference();
        std::function<collected()> on_pool = [work] { return collect_on_pool(*work); };
        std::function<void(collected)> follow_up = [task](collected result) {
            auto engine = task->engine.lock();
            if (!engine) return;
            engine.get_task_serializer()->add_task([task, result] { complete(*task, result); },
                                                   "showprimer_callback");
        };
        if (!kerrow::run_in_thread_pool<collected>(loop, std::move(on_pool), std::move(follow_up), "showprimer_task"))
            fail(i, "No thread pool to prepare the show on; nothing prepared.\n");
    }

    schedule::sequencer engine_;
    bool store_;
    kerrow::logger_ptr logger_;
    std::weak_ptr<kerrow::asyncore> loop_;
};

} // namespace tollary::plugin

namespace {

using namespace tollary;

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("showprimer", plugin::make_actor_handler<plugin::showprimer>("tollary::plugin::showprimer"))
        .handler("showprimer", "showprimer")
        .initialize_actor("showprimer", "showprimer");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
