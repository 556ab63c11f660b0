// The actor "janitor": in pre it finds the node named by `path`, watches
// the node's parent and moves its item to the post queue at its moment plus
// `interval`; in post it removes the node. When the node leaves its parent
// before that, the item is deactivated and post never comes.

#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "interval.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/body.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/freed_under_lock.hpp"
#include "trevo/listener.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

using namespace tollary;

// Hears its node leave the parent it watches and then queues the
// deactivation of the janitor's item.
class janitor_listener : public trevo::read_only_listener {
public:
    janitor_listener(trevo::node watched, schedule::weak_item janitor_item, kerrow::weak_task_serializer serializer)
        : watched_(std::move(watched)), item_(std::move(janitor_item)), serializer_(std::move(serializer)) {}
    janitor_listener(janitor_listener const&) = delete;
    janitor_listener& operator=(janitor_listener const&) = delete;
    ~janitor_listener() override { unregister(); }

    void watch(trevo::node const& parent) {
        parent_ = parent;
        parent_->add_child_listener(this);
    }

    void child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const&) override {
        if (child != watched_) return;
        if (parent == parent_) unregister();
        schedule::item const janitor_item = item_.lock();
        if (!janitor_item) return;
        kerrow::add_task(
            serializer_,
            [janitor_item] {
                janitor_item.remove_from_container();
                janitor_item.deactivate();
            },
            "schedule deactivating item");
    }
    void child_moved_away(trevo::node const&, trevo::node const& child, trevo::node const& old_parent,
                          std::string const&, trevo::node const& old_previous_sibling) override {
        child_removed(old_parent, child, old_previous_sibling);
    }

private:
    void unregister() {
        if (!parent_) return;
        parent_->remove_child_listener(this);
        parent_ = trevo::node();
    }

    trevo::node watched_;
    trevo::node parent_; // registered here until the node leaves it
    schedule::weak_item item_;
    kerrow::weak_task_serializer serializer_;
};

// The janitor item's data: whenever it is let go, its node goes too (from
// whatever parent holds it then).
class janitor_actor_data : public kerrow::body {
public:
    janitor_actor_data(trevo::node watched, schedule::weak_item janitor_item, kerrow::weak_task_serializer serializer)
        : watched_(watched),
          listener_(std::make_unique<janitor_listener>(watched, std::move(janitor_item), std::move(serializer))) {
        if (trevo::node parent = watched_->parent()) listener_->watch(parent);
    }
    // The node taken out and the listener taken off under the lock: where
    // the item goes on a thread that cannot have it, by the next thread
    // that takes it.
    ~janitor_actor_data() override {
        trevo::document const doc = watched_->get_document();
        trevo::do_under_lock(doc, "the janitor's removal",
                             [watched = std::move(watched_), listener = std::move(listener_)] {
                                 try {
                                     if (trevo::node parent = watched->parent()) parent->remove_child(watched);
                                 } catch (std::exception const& e) {
                                     std::cerr << "janitor: could not remove " << trevo::treeutil::path(watched) << ": "
                                               << e.what() << "\n";
                                 }
                             });
    }

    trevo::node const& watched() const noexcept { return watched_; }

private:
    trevo::node watched_;
    // Registered by its address until it goes.
    std::unique_ptr<janitor_listener> listener_;
};

class janitor_actor : public schedule::actor_impl {
public:
    janitor_actor(schedule::sequencer const& engine, trevo::node const& settings)
        : actor_impl(settings), logger_(engine.get_logger(settings)),
          default_interval_(trevo::treeutil::acquire_child_element_text(settings, "interval", "24:00:00:00")),
          serializer_(engine.get_task_serializer()) {}

    void pre(schedule::item i) override {
        trevo::node watched;
        if (auto data = i.get_actor_data<janitor_actor_data>()) {
            watched = data->watched();
        } else if (auto handed = i.get_actor_data<kerrow::body_shell<trevo::node>>()) {
            // A feedback node handed over by its writer (trevo_feedback) as it goes.
            watched = handed->value;
            if (!watched) return;
        } else {
            std::string const path = schedule::get_string(i, "path");
            if (path.empty()) {
                log(20, "Attribute 'path' must be set in the scheduling environment\n");
                return;
            }
            watched = trevo::treeutil::get_entry(i.element(), path);
            if (!watched) {
                log(20, "Given path inexistant: " + path + "\n");
                return;
            }
        }
        i.set_actor_data(std::make_shared<janitor_actor_data>(watched, schedule::weak_item(i), serializer_));
        std::int64_t const seconds =
            janitor::interval_seconds(schedule::acquire_string(i, "interval", default_interval_), logger_);
        schedule::moment m = i.when();
        m += kerrow::timedelta::seconds(seconds);
        i.when(m);
        i.move_to_post_queue();
    }

    void post(schedule::item i) override {
        auto data = i.get_actor_data<janitor_actor_data>();
        if (!data) return;
        trevo::node const& watched = data->watched();
        if (trevo::node parent = watched->parent()) parent->remove_child(watched);
    }

private:
    void log(int level, std::string const& text) const {
        if (logger_->should_log(level)) logger_->stream(level) << text;
    }

    kerrow::logger_ptr logger_;
    std::string default_interval_;
    kerrow::weak_task_serializer serializer_;
};

namespace {

plugin::plugin_definition const definition = plugin::plugin_definition()
                                                 .actor("janitor", plugin::make_actor_handler<janitor_actor>("janitor_actor"))
                                                 .handler("janitor", "janitor")
                                                 .initialize_actor("janitor", "janitor");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
