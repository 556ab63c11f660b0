#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/body.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment.hpp"
#include "trevo/node.hpp"

namespace tollary::schedule {

class engine_core;
class item_bundle;
class item_container;
class item_queue;

// The state of one item; reached through `item`. Fields are kept by the
// item operations, so they are read here and changed only through them.
class item_impl : public kerrow::body {
public:
    ~item_impl() override;

    std::int32_t serial() const noexcept { return f_.serial; }
    // Nesting depth: 0 for a top-level item.
    std::int32_t generation() const noexcept { return f_.generation; }
    // False when the element had a non-empty `atomic` attribute at creation.
    bool not_atomic() const noexcept { return f_.not_atomic; }
    // True when the element had a non-empty `description` at creation.
    bool reports_status() const noexcept { return f_.reports_status; }
    item_container* current_container() const noexcept { return f_.current_container; }
    item_queue* run_queue() const noexcept { return f_.run_queue; }
    item_queue* post_queue() const noexcept { return f_.post_queue; }
    // The private queues of a prepared item, or null.
    item_bundle* prepare_context() const noexcept { return f_.prepare_context.get(); }

private:
    friend class item;
    friend struct item_access;
    item_impl() = default;

    // The key an item queue orders by, taken when the item entered it.
    struct queue_key {
        kerrow::time when;
        std::vector<std::int32_t> chain; // serials from the top-level item down
    };

    struct fields {
        std::weak_ptr<item_impl> self_ref;
        item parent_item;
        std::weak_ptr<engine_core> engine_ref;
        kerrow::weak_task_serializer serializer_ref;
        trevo::node element_node;
        actor item_actor;
        moment item_moment;
        // When it last took its place in the engine's pre queue: its pre
        // is due no earlier, however far back its moment lies.
        kerrow::time entered_pre_queue;
        item_container* current_container = nullptr;
        bool active_flag = false;
        // Deactivated, its sub-items ended in pieces: they are stopped.
        bool ending_sub_items = false;
        bool not_atomic = true;
        bool reports_status = false;
        std::int32_t serial = 0;
        std::int32_t generation = 0;
        std::list<weak_item> child_items;
        std::list<weak_item>::iterator position_in_parent;
        actor_impl::action_item_list::iterator position_in_actor;
        std::map<std::string, std::string> variable_map;
        std::map<std::string, trevo::node> environment_map;
        // What filters worked out ahead of a flatten in this item, by element.
        std::vector<std::pair<trevo::node, std::shared_ptr<kerrow::body>>> readied;
        std::shared_ptr<kerrow::body> actor_data;
        std::unique_ptr<item_bundle> prepare_context;
        item_queue* run_queue = nullptr;
        item_queue* post_queue = nullptr;
        queue_key key;
    };
    fields f_;
};

} // namespace tollary::schedule
