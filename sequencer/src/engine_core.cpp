/*
 * Sets up the shared parts a sequencer engine runs on (document task service, thread pool, clocks,
 * timer, queue counters) and takes in the work handed to it. Work enters as named tasks:
 * add_numbered_task() wraps each with the logger and timer and files it under the document of the
 * settings element, and the run_pending calls or drain_tasks() run it later.
 * reset_task_serializers() has to come first, because it supplies that element and the
 * delayed-task serializer. place_ready() uses the same task path to resume waits held in places_.
 */
#include "sequencer/engine_core.hpp"

#include <boost/asio/io_context.hpp>
#include <stdexcept>

#include "held_places.hpp"
#include "kerrow/async/low_pri_tasks_service.hpp"
#include "kerrow/async/thread_loop.hpp"
#include "sequencer/document_tasks_service.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/queue_status.hpp"
#include "sequencer/sequencer.hpp"
#include "sequencer/task_serializers.hpp"

namespace tollary::schedule {

std::string const sequencer::internal_framepulse_name = "_internal_framepulse";

namespace {

// 24:00:00:00 at 25 frames per second.
timecode::location internal_framepulse() { return timecode::location(2160000, 25.0); }

} // namespace

// The order matters: the loop and logger are settled before anything uses them, and the clock
// manager exists before the timer built on it. A null loop throws; a null logger is replaced by
// the context's.
engine_core::engine_core(std::shared_ptr<kerrow::asyncore> core, kerrow::logger_ptr logger,
                         std::shared_ptr<kerrow::timer> timer)
    : places_(std::make_unique<held_places>()), core_(std::move(core)), logger_(std::move(logger)) {
    if (!core_) throw std::invalid_argument("engine: an event loop is required");
    if (!logger_) logger_ = kerrow::get_logger_context();
    // The io_context owns the service and has one of its type, so tasks_ is a plain pointer, and
    // engines on the same loop share it.
    tasks_ = &boost::asio::use_service<document_tasks_service>(core_->get_io_service());
    tasks_->set_logger(logger_);
    thread_pool_ = std::make_shared<kerrow::simple_thread_pool>(2, "pool", logger_);
    // Work handed to the event loop's pool runs on the engine's.
    core_->set_thread_pool(thread_pool_);
    clocks_ = std::make_shared<timecode_clock_manager>();
    timer_ = std::make_shared<system_timer_with_timecodes>(std::move(timer), clocks_);
    queues_info_ = std::make_shared<queues_info>();
    clocks_->register_clock(sequencer::internal_framepulse_name, internal_framepulse);
}

// The clock manager is shared with the timer and with readers from get_framepulse(), so it may
// outlive the engine; the internal name is therefore taken out explicitly.
engine_core::~engine_core() {
    clocks_->unregister_clock(sequencer::internal_framepulse_name);
    stop_queue_status_logging();
}

sequencer engine_core::self() { return sequencer(shared_from_this()); }

// -- clock -------------------------------------------------------------------

moment engine_core::time() const { return timer_->now(); }

std::shared_ptr<moment_timer const> engine_core::get_timer() const { return timer_; }

void engine_core::register_framepulse(std::string const& name, std::function<timecode::location()> f) {
    clocks_->register_clock(name, std::move(f));
}

void engine_core::unregister_framepulse(std::string const& name) { clocks_->unregister_clock(name); }

// The reader keeps the manager and the name, not the engine, and looks the name up on each call.
engine_core::framepulse_reader engine_core::get_framepulse(std::string const& name) const {
    return [clocks = clocks_, name] { return clocks->get_clock(name); };
}

// A held place counts as work: with all three queues empty and one phase waiting, the engine is
// not idle. Pending document tasks are not looked at here.
bool engine_core::is_idle() const noexcept {
    return pre_queue_.empty() && run_queue.empty() && post_queue.empty() && places_->empty();
}

bool engine_core::phases_wait() const noexcept { return !places_->empty(); }

void engine_core::place_ready(std::uint64_t token, std::exception_ptr error) {
    // A task: the waits are read and changed under the document lock on
    // the engine thread, wherever the work ended.
    std::weak_ptr<engine_core> const weak = weak_from_this();
    // The weak reference lets a queued task outlive the engine without keeping it alive; such a
    // task then does nothing.
    add_task(
        [weak, token, error = std::move(error)]() mutable {
            auto const engine = weak.lock();
            if (!engine) return;
            // A wait of no phase: what it gives goes to the task's log.
            auto now = engine->places().ready(token, std::move(error));
            // The item may have stopped being active while the task was queued; then neither the
            // error nor the rest is used.
            if (!now || !now->i.is_active()) return;
            // An error wins over the rest: it leaves through the task, and the remaining work is
            // not run.
            if (now->error) std::rethrow_exception(now->error);
            if (now->rest) now->rest(now->i);
        },
        "go on in place");
}

// The status logging thread is given queues_info_, not the queues, so the sizes have to be copied
// there.
void engine_core::store_queue_sizes() noexcept {
    queues_info_->store(pre_queue_.size(), run_queue.size(), post_queue.size());
}

// -- event loop --------------------------------------------------------------

boost::asio::io_context& engine_core::asio() const { return core_->get_io_service(); }

actor engine_core::find_actor_for(item const& /*i*/, std::string type, std::string instance) {
    return find_actor(std::move(type), std::move(instance));
}

bool engine_core::ready_with_filter(item const&, trevo::node const&, std::function<void()>) { return false; }

void engine_core::notify() { core_->notify(); }

// -- task serializers --------------------------------------------------------

void engine_core::add_task(kerrow::task_function task, std::string const& name) {
    add_numbered_task(std::move(task), name);
}

std::uint64_t engine_core::add_numbered_task(kerrow::task_function task, std::string const& name) {
    // An empty function, or a call before the settings element is set, queues nothing and returns
    // 0.
    if (!task || !element_) {
        if (logger_->should_log(20)) {
            if (!task)
                logger_->stream(20) << "add_task() received an invalid function object\n"
                                    << "task will not be added to the task list\n"
                                    << "task name = " << name << "\n";
            else
                logger_->stream(20) << "add_task() called before the engine has a settings element\n"
                                    << "task will not be added to the task list\n"
                                    << "task name = " << name << "\n";
        }
        return 0;
    }
    // The document is picked now, so a later reset_task_serializers() does not change where this
    // task was filed.
    return tasks_->add(element_->get_document(), run_document_task{logger_, timer_, std::move(task), name});
}

bool engine_core::is_last_task(std::uint64_t number) const { return tasks_->is_last(number); }

void engine_core::add_delayed_task(kerrow::task_function task, std::string const& name, kerrow::timedelta delay) {
    if (io_serializer_) io_serializer_->add_delayed_task(std::move(task), name, delay);
}

// The returned pointer shares ownership of the whole engine, so whoever holds it keeps the engine
// alive.
std::shared_ptr<kerrow::task_serializer> engine_core::get_task_serializer() {
    return std::shared_ptr<kerrow::task_serializer>(shared_from_this(), static_cast<kerrow::task_serializer*>(this));
}

std::size_t engine_core::pending_document_tasks() const { return tasks_->size(); }

void engine_core::run_pending_document_tasks(bool locked) { tasks_->run_pending(locked); }

bool engine_core::run_pending_document_tasks_until(std::function<bool()> const& time_up) {
    return tasks_->run_pending_until(time_up);
}

void engine_core::flush_low_pri_tasks(bool locked) {
    boost::asio::use_service<kerrow::low_pri_tasks_service>(core_->get_io_service()).flush(locked);
}

void engine_core::reset_task_serializers(trevo::node const& settings) {
    element_ = settings;
    io_serializer_ = std::make_shared<io_task_serializer>(trevo::weak_node(settings),
                                                          kerrow::weak_task_serializer(core_));
    low_pri_serializer_ = std::make_shared<low_pri_task_serializer>(trevo::weak_node(settings),
                                                                    std::weak_ptr<kerrow::asyncore>(core_));
}

// While a logger is running, a second call is ignored along with its stream; stop first to change
// the stream.
void engine_core::start_queue_status_logging(std::ostream* out) {
    if (queue_status_thread_) return;
    queue_status_thread_ = std::make_unique<kerrow::thread::scoped_thread_loop_runner>(
        std::make_shared<queue_status_loop_logger>(queues_info_, out), "queue status logging loop");
}

void engine_core::stop_queue_status_logging() { queue_status_thread_.reset(); }

// Document tasks run first, and there is no second pass here for those that low-priority tasks
// add.
void engine_core::drain_tasks() {
    run_pending_document_tasks(false);
    flush_low_pri_tasks(false);
}

void engine_core::keep_unfinished_work(std::weak_ptr<void> work, std::function<void()> finish) {
    // Entries whose work is gone are dropped on each addition, so the list does not grow with dead
    // ones.
    std::erase_if(unfinished_, [](auto const& u) { return u.first.expired(); });
    unfinished_.emplace_back(std::move(work), std::move(finish));
}

void engine_core::finish_unfinished_work() {
    // A finish may deactivate more, which keeps more.
    while (!unfinished_.empty()) {
        // The list is moved out first because a finish may call keep_unfinished_work(), which
        // changes unfinished_ and would upset the loop. If the first of two finishes keeps
        // another, the second still runs in this round and the new one in the next.
        auto kept = std::move(unfinished_);
        unfinished_.clear();
        // Expiry is tested just before each call, since an earlier finish may have released later
        // work.
        for (auto& [work, finish] : kept)
            if (!work.expired()) finish();
    }
}

} // namespace tollary::schedule
