#pragma once

// What the outcome of a live update does to its item, and the repeated
// updates of a continuous take. A one-shot update holds its item back
// until the service has answered well: then the children of the item's
// node (the commands that play the element) are scheduled and the item
// goes on to its run. A continuous take stays in the post queue below its
// cursor item and is sent again one interval after each answer, until the
// cursor item ends. Engine thread only.

#include <memory>
#include <string>

#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::live_update {

class live_update_observer {
public:
    virtual ~live_update_observer();
    virtual void update_succeeded() = 0;
    virtual void update_failed(std::string const& message) = 0;
    virtual void update_canceled(std::string const& reason) = 0;
};

class live_update_dispatch_observer_base : public live_update_observer {
public:
    live_update_dispatch_observer_base(schedule::weak_sequencer engine, schedule::item i, kerrow::logger_ptr logger);
    ~live_update_dispatch_observer_base() override;

    // Level 20 "<label> message" and the handler entry's status "Error: "
    // and the message; the item is neither moved on nor failed.
    void update_failed(std::string const& message) override;
    // Level 50 "<label> Operation canceled. Reason: " and the reason.
    void update_canceled(std::string const& reason) override;

protected:
    schedule::weak_sequencer engine_;
    schedule::item item_;
    kerrow::logger_ptr logger_;
};

// The first update of an item.
class live_update_dispatch_observer : public live_update_dispatch_observer_base {
public:
    using live_update_dispatch_observer_base::live_update_dispatch_observer_base;
    // Schedules the children of the item's node and moves the item on.
    void update_succeeded() override;
    // As the base, and the item's feedback is declared failed: the element
    // does not play, and whoever asked must see it.
    void update_failed(std::string const& message) override;
};

// The repeated updates of a continuous take.
class live_update_dispatch_continuous_observer : public live_update_dispatch_observer_base {
public:
    using live_update_dispatch_observer_base::live_update_dispatch_observer_base;
    // Children scheduled again, the item back in the post queue.
    void update_succeeded() override;
    // As the base (no failure declared: the next update may succeed), then
    // back in the post queue.
    void update_failed(std::string const& message) override;
};

// The actor data of a continuous take's cursor item; its life is the
// life of the repeated updates ("is started" / "is cancelled" at 50).
class continuous_operation_tracker : public schedule::item_data {
public:
    continuous_operation_tracker(std::string element, kerrow::logger_ptr logger);
    ~continuous_operation_tracker() override;

    std::string const& element() const noexcept { return element_; }

private:
    std::string element_;
    kerrow::logger_ptr logger_;
};

// The first update of an item (the actor's pre, after it attached the
// item's live_update_config).
void start_live_update(schedule::sequencer const& engine, schedule::item const& i, trevo::node const& element,
                       kerrow::logger_ptr const& logger);

// The actor's run: for a continuous config and a take with a cursor node,
// the cursor item with its tracker becomes the item's parent and the item
// waits one interval in the post queue. Nothing otherwise. The cursor
// lookup's error (no profile or channel) passes.
void start_continuous_updates(schedule::sequencer const& engine, schedule::item const& i,
                              kerrow::logger_ptr const& logger);

// The actor's post (after `command` became "update"): the next update,
// to the "update" URL or else the default one.
void continue_live_update(schedule::sequencer const& engine, schedule::item const& i, trevo::node const& element,
                          kerrow::logger_ptr const& logger);

// One interval from now, in the post queue.
void requeue_continuous_update(schedule::item const& i, schedule::sequencer const& engine);

} // namespace tollary::plugin::live_update
