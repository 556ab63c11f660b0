#include "kerrow/async/asyncore.hpp"

#include "kerrow/async/simple_thread_pool.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace kerrow {

namespace {

// A century stands for "never" and keeps deadline arithmetic from overflowing.
constexpr timedelta longest_wait = timedelta::seconds(100LL * 365 * 86400);

timedelta clamp_wait(timedelta d) { return std::clamp(d, timedelta::zero(), longest_wait); }

} // namespace

// Lets code that holds only the context find the asyncore that owns it.
class asyncore_owner_service : public boost::asio::execution_context::service {
public:
    static boost::asio::execution_context::id id;
    asyncore_owner_service(boost::asio::execution_context& context, std::weak_ptr<asyncore::impl> owner = {})
        : service(context), owner(std::move(owner)) {}
    std::weak_ptr<asyncore::impl> const owner;

private:
    void shutdown() override {}
};

boost::asio::execution_context::id asyncore_owner_service::id;

namespace {

// Tasks that process() runs back to back before the next ready I/O
// completion gets its turn, whatever more tasks are waiting.
constexpr int task_burst = 32;

// Ready handlers wait behind tasks at most this long (by the loop's
// clock, from the first task run since their last turn, so the engine's
// own passes between the calls count): then they get a turn of their own,
// running until none is ready, for at most handler_turn_ns or task_burst
// of them. With tasks of half a millisecond arriving as fast as they ran,
// one handler every 32 tasks kept a client's read waiting for many
// milliseconds, behind the handlers posted ahead of it and the epoll that
// finds it, each one handler a turn.
constexpr std::int64_t handler_wait_ns = 500000;
constexpr std::int64_t handler_turn_ns = 500000;

// The context's own wait is in whole milliseconds, rounded up (a wait of
// 0.3 ms ended after 1 ms): a timer of the context ends process()'s wait
// at its bound instead. One armed for a bound this close to the next one
// serves it too (the two readings of the bound differ by about that), so
// a loop that keeps its deadline across calls re-arms the timer only when
// the deadline moves.
constexpr std::chrono::microseconds wake_grain{5};

} // namespace

struct asyncore::impl {
    // What the wake-up timer's handler was: none ran, an arm given up (its
    // wait cancelled, or ended after a newer arm), the bound of the wait.
    enum class wake_kind { none, stale, bound };
    struct queued_task {
        task_function task;
        std::string name;
    };
    using delayed_task = queued_task;
    // Due time (monotonic ns), then the order of adding.
    using delayed_key = std::pair<std::int64_t, std::uint64_t>;

    impl(logger_ptr l, std::shared_ptr<clock> c)
        : logger(l ? std::move(l) : get_logger_context()), time_source(c ? std::move(c) : get_system_clock()),
          work(boost::asio::make_work_guard(context)), timer(context), wake(context) {}

    ~impl() {
        subscription.reset();
        // A task destroyed unrun may add others (an unwound coroutine's
        // promises): they are destroyed in turn, outside the lock.
        for (;;) {
            std::deque<queued_task> left;
            {
                std::lock_guard lock(mutex);
                left.swap(tasks);
            }
            if (left.empty()) break;
        }
        work.reset();
    }

    void log_failure(char const* what_kind, std::string const& name, char const* what) const {
        if (!logger->should_log(20)) return;
        logger->stream(20) << "Exception in " << what_kind << (name.empty() ? "" : " \"") << name
                           << (name.empty() ? "" : "\"") << ": " << what << "\n";
    }

    void log_empty(std::string const& name) const {
        if (logger->should_log(20)) logger->stream(20) << "Empty task \"" << name << "\" dropped\n";
    }

    void run_task(task_function const& task, std::string const& name) const {
        try {
            task();
        } catch (std::exception const& e) {
            log_failure("task", name, e.what());
        } catch (...) {
            log_failure("task", name, "unknown exception");
        }
    }

    // Tasks wait in a queue of their own, which process() serves ahead of
    // the context's handlers (I/O completions and what is posted to it
    // directly): up to task_burst of them, then one handler. While a task
    // waits, one handler that drains the queue waits in the context too; it
    // wakes a waiting process() and serves the tasks when the context is
    // run some other way.
    void post(task_function task, std::string name) {
        // A process() of this loop on this thread sees the task anyway (and
        // hands what it leaves to the context when it returns).
        bool const seen = processing_here() == this;
        bool wake = false;
        {
            std::lock_guard lock(mutex);
            tasks.push_back(queued_task{std::move(task), std::move(name)});
            if (!seen && !drain_posted) wake = drain_posted = true;
        }
        if (wake) post_drain();
    }

    // The loop whose process() runs on this thread, innermost.
    static impl const*& processing_here() {
        thread_local impl const* here = nullptr;
        return here;
    }

    void post_drain() {
        boost::asio::post(context, [this] { drain(); });
    }

    // The context's handler for waiting tasks: inside process() it leaves
    // them to process(); otherwise it runs those that were waiting and
    // posts itself again for any added meanwhile.
    void drain() {
        std::size_t n;
        {
            std::lock_guard lock(mutex);
            drain_posted = false;
            if (processing > 0) {
                idle_drain = true;
                return;
            }
            n = tasks.size();
        }
        while (n-- > 0 && run_next_task()) {
        }
        repost_drain_if_waiting();
    }

    void repost_drain_if_waiting() {
        {
            std::lock_guard lock(mutex);
            if (tasks.empty() || drain_posted) return;
            drain_posted = true;
        }
        post_drain();
    }

    // Runs the first waiting task, delayed tasks that are due queued first
    // (in due order, behind the tasks already waiting); false when none.
    bool run_next_task() {
        queued_task next;
        {
            std::lock_guard lock(mutex);
            queue_due();
            if (tasks.empty()) return false;
            next = std::move(tasks.front());
            tasks.pop_front();
        }
        run_task(next.task, next.name);
        return true;
    }

    void add_delayed(task_function task, std::string name, timedelta delay) {
        std::int64_t due = (time_source->monotonic() + clamp_wait(delay)).count();
        bool earliest;
        {
            std::lock_guard lock(mutex);
            auto it = delayed.emplace(delayed_key(due, next_seq++), delayed_task{std::move(task), std::move(name)}).first;
            earliest = it == delayed.begin();
        }
        // Only a new earliest deadline changes the timer; it is touched on
        // the loop's thread alone.
        if (earliest) boost::asio::post(context, [this] { rearm(); });
    }

    // Due delayed tasks join the waiting tasks, so they run in due order
    // behind what waits already, however the context is driven.
    void run_due() {
        bool wake = false;
        {
            std::lock_guard lock(mutex);
            queue_due();
            if (!tasks.empty() && !drain_posted) wake = drain_posted = true;
        }
        if (wake) post_drain();
    }

    // Under mutex.
    void queue_due() {
        if (delayed.empty()) return;
        std::int64_t const now = time_source->monotonic().count();
        while (!delayed.empty() && delayed.begin()->first.first <= now) {
            tasks.push_back(std::move(delayed.begin()->second));
            delayed.erase(delayed.begin());
        }
    }

    void rearm() {
        run_due();
        std::int64_t wait_ns;
        {
            std::lock_guard lock(mutex);
            if (delayed.empty()) {
                timer.cancel();
                return;
            }
            wait_ns = std::max<std::int64_t>(0, delayed.begin()->first.first - time_source->monotonic().count());
        }
        timer.expires_after(std::chrono::nanoseconds(wait_ns));
        timer.async_wait([this](boost::system::error_code const& ec) {
            if (!ec) rearm();
        });
    }

    // Arms the wake-up timer for `left` from now, unless the one armed
    // already ends within wake_grain of that.
    void arm_wake(std::chrono::nanoseconds left) {
        auto const at = std::chrono::steady_clock::now() + left;
        if (wake_at && *wake_at > at - wake_grain && *wake_at < at + wake_grain) return;
        wake_at = at;
        std::uint64_t const arm = ++wake_arm;
        wake.expires_at(at);
        wake.async_wait([this, arm](boost::system::error_code const& ec) {
            bool const current = arm == wake_arm;
            if (current) wake_at.reset();
            woke = current && !ec ? wake_kind::bound : wake_kind::stale;
        });
    }

    // Whether the handler that just ran was the wake-up timer's (no work);
    // which one it was, and forgets it.
    wake_kind take_wake() { return std::exchange(woke, wake_kind::none); }

    // One asio call, with whatever it throws logged and counted as work.
    template <class F> std::size_t guarded(F&& f) {
        try {
            return f();
        } catch (std::exception const& e) {
            log_failure("event loop handler", std::string(), e.what());
        } catch (...) {
            log_failure("event loop handler", std::string(), "unknown exception");
        }
        return 1;
    }

    // Runs ready work one task or handler at a time until none is ready or
    // the loop's clock has passed `limit` (monotonic ns): the one running
    // when the bound passes is the last one. Tasks go first, but never more
    // than task_burst of them in a row while a handler is ready, nor for
    // longer than handler_wait_ns (a turn of the handlers then); the counts
    // and the turn carry over from call to call.
    std::size_t run_ready(std::int64_t limit) {
        std::size_t total = 0;
        for (;;) {
            if (!handler_turn_end && tasks_since &&
                time_source->monotonic().count() - *tasks_since >= handler_wait_ns) {
                handler_turn_end = time_source->monotonic().count() + handler_turn_ns;
                handlers_in_turn = 0;
            }
            // A drain handler whose tasks process() runs anyway is no work,
            // yet it takes its place in the handlers' turn: other threads
            // adding tasks without pause post a fresh one as fast as they
            // are found, and the turn must still end. Out of a turn, a
            // drain comes after its task, which the next round runs.
            bool idle = false;
            if (handler_turn_end) {
                std::size_t const n = guarded([this] { return context.poll_one(); });
                idle = n > 0 && no_work();
                if (n == 0 || ++handlers_in_turn >= task_burst ||
                    time_source->monotonic().count() >= *handler_turn_end) {
                    handler_turn_end.reset();
                    tasks_since.reset();
                    tasks_in_a_row = 0;
                }
                if (n == 0) {
                    if (!run_task_noted()) return total;
                    ++tasks_in_a_row;
                }
            } else if (tasks_in_a_row < task_burst && run_task_noted()) {
                ++tasks_in_a_row;
            } else {
                tasks_in_a_row = 0;
                std::size_t const n = guarded([this] { return context.poll_one(); });
                idle = n > 0 && no_work();
                if (n == 0) {
                    // No handler waits.
                    tasks_since.reset();
                    if (!run_task_noted()) return total;
                    ++tasks_in_a_row;
                }
            }
            bool const past = time_source->monotonic().count() > limit;
            if (idle) {
                // Look again, unless the bound has passed after some work.
                if (past && total > 0) return total;
                continue;
            }
            ++total;
            if (past) return total;
        }
    }

    // The handler that just ran was no work: a drain whose tasks process()
    // runs anyway, or the wake-up timer.
    bool no_work() {
        bool const drain = std::exchange(idle_drain, false);
        return take_wake() != wake_kind::none || drain;
    }

    // run_next_task, noting when the first task since the handlers' last
    // turn began.
    bool run_task_noted() {
        std::int64_t const now = time_source->monotonic().count();
        if (!run_next_task()) return false;
        if (!tasks_since) tasks_since = now;
        return true;
    }

    logger_ptr logger;
    std::shared_ptr<clock> time_source;
    boost::asio::io_context context{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    boost::asio::steady_timer timer;
    boost::asio::steady_timer wake; // ends process()'s wait at its bound
    std::mutex mutex;
    std::weak_ptr<simple_thread_pool> pool; // under mutex
    std::map<delayed_key, delayed_task> delayed;
    std::uint64_t next_seq = 0;
    std::deque<queued_task> tasks; // under mutex
    bool drain_posted = false;     // under mutex
    int processing = 0;            // under mutex: process() calls running
    int tasks_in_a_row = 0;        // the loop's thread only
    bool idle_drain = false;       // the loop's thread only: the last drain handler found process() running
    // The loop's thread only (monotonic ns): when the first task since the
    // handlers' last turn began, and the end of their turn under way.
    std::optional<std::int64_t> tasks_since, handler_turn_end;
    int handlers_in_turn = 0; // the loop's thread only
    // The loop's thread only: the wake-up timer's arm under way (its expiry
    // while armed) and what its last handler was.
    std::uint64_t wake_arm = 0;
    std::optional<std::chrono::steady_clock::time_point> wake_at;
    wake_kind woke = wake_kind::none;
    std::atomic<bool> notify_pending{false};
    std::shared_ptr<void> subscription; // to the clock's moves
};

asyncore::asyncore(logger_ptr logger, std::shared_ptr<clock> time_source)
    : impl_(std::make_shared<impl>(std::move(logger), std::move(time_source))) {
    std::weak_ptr<impl> weak = impl_;
    boost::asio::make_service<asyncore_owner_service>(impl_->context, weak);
    // A clock moved by hand may make delayed tasks due: look again.
    impl_->subscription = impl_->time_source->on_advance([weak] {
        if (auto p = weak.lock()) boost::asio::post(p->context, [raw = p.get()] { raw->rearm(); });
    });
}

asyncore::~asyncore() = default;

void asyncore::add_task(task_function task, std::string const& name) {
    if (!task) {
        impl_->log_empty(name);
        return;
    }
    impl_->post(std::move(task), name);
}

void asyncore::add_delayed_task(task_function task, std::string const& name, timedelta delay) {
    if (delay <= timedelta::zero()) {
        add_task(std::move(task), name);
        return;
    }
    if (!task) {
        impl_->log_empty(name);
        return;
    }
    impl_->add_delayed(std::move(task), name, delay);
}

bool asyncore::process(timedelta max_wait) {
    auto& p = *impl_;
    if (p.context.stopped()) p.context.restart();
    struct processing_mark {
        impl& p;
        impl const* outer = impl::processing_here();
        explicit processing_mark(impl& p) : p(p) {
            impl::processing_here() = &p;
            std::lock_guard lock(p.mutex);
            ++p.processing;
        }
        // Tasks left waiting are the context's again once process() ends.
        ~processing_mark() {
            impl::processing_here() = outer;
            {
                std::lock_guard lock(p.mutex);
                --p.processing;
            }
            p.repost_drain_if_waiting();
        }
    } const mark(p);
    timedelta const bound = clamp_wait(max_wait);
    // The caller's deadline bounds the ready work too, so a stream of work
    // never holds it past its time by more than the handler that was
    // running when the time came; the wait is what is left of it.
    std::int64_t const limit = (p.time_source->monotonic() + bound).count();
    // A wake-up that ran while the context was driven directly is forgotten:
    // it says nothing of the handlers this call runs.
    (void)p.take_wake();
    std::size_t n = p.run_ready(limit);
    std::int64_t left = limit - p.time_source->monotonic().count();
    // The wait's end in real time. On a clock moved by hand the bound is
    // that much real time: a wait armed again after a stale wake-up ends
    // there too, not a bound later each time (each re-arm cancels the last
    // and wakes the wait stale again, so it need never end).
    auto const real_end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(left);
    while (n == 0 && left > 0) {
        p.arm_wake(std::chrono::nanoseconds(left));
        n = p.guarded([&] { return p.context.run_one_for(std::chrono::nanoseconds(left)); });
        // A drain handler woke the wait: a wake-up, as notify() is.
        p.idle_drain = false;
        impl::wake_kind const woke = p.take_wake();
        // The bound came (on a clock moved by hand: the wait's length of
        // real time went by, as the context's own wait ends then).
        if (woke == impl::wake_kind::bound) return false;
        if (woke == impl::wake_kind::stale) {
            n = 0;
            left = std::min(
                limit - p.time_source->monotonic().count(),
                std::chrono::duration_cast<std::chrono::nanoseconds>(real_end - std::chrono::steady_clock::now())
                    .count());
            continue;
        }
        if (n > 0) n += p.run_ready(limit);
        break;
    }
    return n > 0;
}

void asyncore::notify() {
    auto& p = *impl_;
    // Coalesced: one wake-up handler is enough however many notify.
    if (!p.notify_pending.exchange(true)) boost::asio::post(p.context, [raw = &p] { raw->notify_pending = false; });
}

std::optional<timedelta> asyncore::time_to_next_delayed_task() const {
    auto& p = *impl_;
    std::lock_guard lock(p.mutex);
    if (p.delayed.empty()) return std::nullopt;
    std::int64_t const left = p.delayed.begin()->first.first - p.time_source->monotonic().count();
    return timedelta::nanoseconds(std::max<std::int64_t>(0, left));
}

void asyncore::set_thread_pool(std::weak_ptr<simple_thread_pool> pool) {
    std::lock_guard lock(impl_->mutex);
    impl_->pool = std::move(pool);
}

bool asyncore::run_in_thread_pool(task_function work, std::string const& name) {
    return pool_run(*impl_, std::move(work), name);
}

bool asyncore::pool_run(impl& core, task_function work, std::string const& name) {
    std::shared_ptr<simple_thread_pool> pool;
    {
        std::lock_guard lock(core.mutex);
        pool = core.pool.lock();
    }
    if (!pool || !work) {
        if (core.logger->should_log(20))
            core.logger->stream(20) << "run_in_thread_pool() \"" << name << "\" dropped: "
                                    << (work ? "no thread pool" : "empty task") << "\n";
        return false;
    }
    pool->post(std::move(work), name);
    return true;
}

void add_task(boost::asio::io_context& context, task_function task, std::string const& name) {
    if (boost::asio::has_service<asyncore_owner_service>(context)) {
        if (auto owner = boost::asio::use_service<asyncore_owner_service>(context).owner.lock()) {
            if (task)
                owner->post(std::move(task), name);
            else
                owner->log_empty(name);
            return;
        }
    }
    if (task) boost::asio::post(context, std::move(task));
}

bool run_in_thread_pool(boost::asio::io_context& context, task_function work, std::string const& name) {
    if (!boost::asio::has_service<asyncore_owner_service>(context)) return false;
    auto const owner = boost::asio::use_service<asyncore_owner_service>(context).owner.lock();
    if (!owner) return false;
    return asyncore::pool_run(*owner, std::move(work), name);
}

boost::asio::io_context& asyncore::get_io_service() const { return impl_->context; }

std::shared_ptr<asyncore> asyncore::get_shared_ptr() const { return std::make_shared<asyncore>(*this); }

std::shared_ptr<clock> asyncore::get_clock() const { return impl_->time_source; }

logger_ptr asyncore::get_logger() const { return impl_->logger; }

} // namespace kerrow
