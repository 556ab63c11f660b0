#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/simple_thread_pool.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/time/clock.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/item_queue.hpp"
#include "sequencer/moment.hpp"
#include "sequencer/timecode_clock_manager.hpp"
#include "trevo/node.hpp"

namespace boost::asio {
class io_context;
}

namespace kerrow::thread {
class scoped_thread_loop_runner;
}

namespace tollary::schedule {

class document_tasks_service;
class held_places;
class item_impl;
class moment_timer;
class sequencer;
class system_timer_with_timecodes;
struct queues_info;

// The part of the engine that items, actors and task serializers stand on:
// the three queues (run and post queue through item_bundle), the engine
// clock with its timecode clocks, the event loop, and the task serializers
// (the engine itself is the main one). The engine derives from it and
// supplies handler lookup, element listening and filters.
//
// Held by shared pointer only (sequencer handles share it).
class engine_core : public kerrow::body,
                    public item_bundle,
                    public kerrow::task_serializer,
                    public std::enable_shared_from_this<engine_core> {
public:
    using framepulse_reader = std::function<std::optional<timecode_clock_manager::reading>()>;

    // `core` is the event loop the engine thread drives; `timer` the clock
    // under the engine clock (the system clock by default). Adds the
    // document tasks service to the loop's context when it has none and
    // registers the internal timecode clock.
    engine_core(std::shared_ptr<kerrow::asyncore> core, kerrow::logger_ptr logger,
                std::shared_ptr<kerrow::timer> timer = kerrow::get_system_timer());
    // Unregisters the internal clock and stops the queue-status thread.
    // Pending document tasks are not run here: the engine runs them while
    // it is still whole (drain_tasks).
    ~engine_core() override;

    // A strong handle to this engine.
    sequencer self();

    // -- clock -----------------------------------------------------------
    // Now on the engine clock, with every registered clock's reading.
    moment time() const;
    std::shared_ptr<moment_timer const> get_timer() const;
    void register_framepulse(std::string const& name, std::function<timecode::location()> f);
    void unregister_framepulse(std::string const& name);
    // A function that looks the name up at each call; it keeps the clock
    // manager alive.
    framepulse_reader get_framepulse(std::string const& name) const;

    // -- queues ----------------------------------------------------------
    item_queue& pre_queue() noexcept { return pre_queue_; }
    item_queue const& pre_queue() const noexcept { return pre_queue_; }
    // No item queued, and no phase waiting in its place.
    bool is_idle() const noexcept;
    // The three sizes into the counters that the queue-status thread reads.
    void store_queue_sizes() noexcept;
    std::shared_ptr<queues_info> get_queues_info() const { return queues_info_; }

    // -- event loop ------------------------------------------------------
    kerrow::asyncore& main_asyncore() const noexcept { return *core_; }
    std::shared_ptr<kerrow::asyncore> shared_asyncore() const noexcept { return core_; }
    boost::asio::io_context& asio() const;
    // Makes a waiting event loop look at its queues again.
    void notify();

    // -- task serializers ------------------------------------------------
    // The main serializer: the task runs on the engine thread under the
    // lock of the settings element's document, in the order added.
    void add_task(kerrow::task_function task, std::string const& name) override;
    // The same; the task's number in the queue (0: not added), for
    // is_last_task.
    std::uint64_t add_numbered_task(kerrow::task_function task, std::string const& name);
    // The task so numbered waits still, the last of the queue: what is
    // added to its work now runs in the order of a task added now.
    bool is_last_task(std::uint64_t number) const;
    // Handed to the I/O serializer unchanged.
    void add_delayed_task(kerrow::task_function task, std::string const& name, kerrow::timedelta delay) override;
    // This engine in its serializer role; keeps the engine alive.
    std::shared_ptr<kerrow::task_serializer> get_task_serializer();
    // Empty until the first reset_task_serializers.
    std::shared_ptr<kerrow::task_serializer> get_io_task_serializer() const { return io_serializer_; }
    std::shared_ptr<kerrow::task_serializer> get_low_pri_task_serializer() const { return low_pri_serializer_; }
    std::shared_ptr<kerrow::simple_thread_pool> get_thread_pool() const { return thread_pool_; }
    std::size_t pending_document_tasks() const;
    // `locked`: the caller holds the document lock already.
    void run_pending_document_tasks(bool locked);
    // Under the document lock, until none is left (true) or `time_up()`
    // (false; the queue's own drain serves the rest).
    bool run_pending_document_tasks_until(std::function<bool()> const& time_up);
    void flush_low_pri_tasks(bool locked);

    // The engine's settings element; null until reset_task_serializers.
    trevo::node element() const { return element_; }
    // `n` is the engine's element (no handle of it taken).
    bool is_element(trevo::node const& n) const noexcept { return n == element_; }
    // Set once, at construction: a reference stays good for the engine's life.
    kerrow::logger_ptr const& engine_logger() const { return logger_; }

    // -- phases that wait in their place (item::go_on_after) ----------------
    // The waits (internal: the run loop and the items use them).
    held_places& places() noexcept { return *places_; }
    held_places const& places() const noexcept { return *places_; }
    // Some phase (or work of no queue) waits for work begun in it.
    bool phases_wait() const noexcept;
    // Any thread: the work of the wait `token` is done (`error`: it
    // failed). It goes on in a task of the engine (a wait of no queue) or
    // in its place, at the run loop's next look; a wait gone meanwhile is
    // passed over.
    void place_ready(std::uint64_t token, std::exception_ptr error);

    // -- work that must end before the engine does --------------------------
    // Work in pieces on the loop that holds what only it lets go of (the
    // sub-items of a deactivated item): kept while `work` lives, and
    // finished at once by finish_unfinished_work, since a loop that goes
    // with the engine never runs the rest. Entries whose work ended are
    // dropped as others come, so this holds what is live.
    void keep_unfinished_work(std::weak_ptr<void> work, std::function<void()> finish);
    // Under the document lock, as the engine ends: finishes every such
    // work still live.
    void finish_unfinished_work();

    // -- supplied by the engine --------------------------------------------
    // The handler of that type and instance, empty when there is none.
    virtual actor find_actor(std::string type, std::string instance) = 0;
    // The same for the element of `i`; a lookup that fails for want of a
    // factory or plug-in name also marks the feedback on the item's chain
    // failed, since nothing will run for it.
    virtual actor find_actor_for(item const& i, std::string type, std::string instance);
    // An item became active (inactive) on its element.
    virtual void add_element_listener(trevo::node const& element, item_impl* i) = 0;
    virtual void remove_element_listener(trevo::node const& element, item_impl* i) = 0;
    // The text of the item's element through the filter for it; nothing
    // when no filter serves that element.
    virtual std::optional<std::string> flatten_with_filter(item const& i) = 0;
    // What the filter for `element` readies ahead of its flatten in
    // `context` (filter::ready_ahead of the item the flatten makes); false
    // when no filter serves the element.
    virtual bool ready_with_filter(item const& context, trevo::node const& element, std::function<void()> done);

protected:
    // Takes the settings element and makes new I/O and low-priority
    // serializers on it (serializers handed out before keep working on
    // their weak references).
    void reset_task_serializers(trevo::node const& settings);
    // The "queue status logging loop" thread (std::clog unless told).
    void start_queue_status_logging(std::ostream* out = nullptr);
    void stop_queue_status_logging();
    // Runs every pending document task (each under its lock) and flushes
    // the low-priority tasks, for an engine that is going away.
    void drain_tasks();

private:
    item_queue pre_queue_;
    std::unique_ptr<held_places> places_;
    std::shared_ptr<kerrow::asyncore> core_;
    document_tasks_service* tasks_;
    std::shared_ptr<kerrow::task_serializer> io_serializer_;
    std::shared_ptr<kerrow::task_serializer> low_pri_serializer_;
    std::shared_ptr<kerrow::simple_thread_pool> thread_pool_;
    kerrow::logger_ptr logger_;
    std::shared_ptr<timecode_clock_manager> clocks_;
    std::shared_ptr<system_timer_with_timecodes> timer_;
    trevo::node element_;
    std::shared_ptr<queues_info> queues_info_;
    std::unique_ptr<kerrow::thread::scoped_thread_loop_runner> queue_status_thread_;
    std::vector<std::pair<std::weak_ptr<void>, std::function<void()>>> unfinished_;
};

} // namespace tollary::schedule
