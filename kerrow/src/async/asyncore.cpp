#include "kerrow/async/asyncore.hpp"

#include "kerrow/async/simple_thread_pool.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>

namespace kerrow {

namespace {

// A century stands for "never" and keeps deadline arithmetic from overflowing.
constexpr timedelta longest_wait = timedelta::seconds(100LL * 365 * 86400);

timedelta clamp_wait(timedelta d) { return std::clamp(d, timedelta::zero(), longest_wait); }

} // namespace

struct asyncore::impl {
    struct delayed_task {
        task_function task;
        std::string name;
    };
    // Due time (monotonic ns), then the order of adding.
    using delayed_key = std::pair<std::int64_t, std::uint64_t>;

    impl(logger_ptr l, std::shared_ptr<clock> c)
        : logger(l ? std::move(l) : get_logger_context()), time_source(c ? std::move(c) : get_system_clock()),
          work(boost::asio::make_work_guard(context)), timer(context) {}

    ~impl() {
        subscription.reset();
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

    void post(task_function task, std::string name) {
        boost::asio::post(context, [this, task = std::move(task), name = std::move(name)] { run_task(task, name); });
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

    void run_due() {
        for (;;) {
            delayed_task due;
            {
                std::lock_guard lock(mutex);
                if (delayed.empty() || delayed.begin()->first.first > time_source->monotonic().count()) return;
                due = std::move(delayed.begin()->second);
                delayed.erase(delayed.begin());
            }
            run_task(due.task, due.name);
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

    // Runs ready handlers one at a time until none is ready or the loop's
    // clock has passed `limit` (monotonic ns): the handler running when the
    // bound passes is the last one.
    std::size_t run_ready(std::int64_t limit) {
        std::size_t total = 0;
        for (;;) {
            std::size_t n = guarded([this] { return context.poll_one(); });
            total += n;
            if (n == 0 || time_source->monotonic().count() > limit) return total;
        }
    }

    logger_ptr logger;
    std::shared_ptr<clock> time_source;
    boost::asio::io_context context{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    boost::asio::steady_timer timer;
    std::mutex mutex;
    std::weak_ptr<simple_thread_pool> pool; // under mutex
    std::map<delayed_key, delayed_task> delayed;
    std::uint64_t next_seq = 0;
    std::atomic<bool> notify_pending{false};
    std::shared_ptr<void> subscription; // to the clock's moves
};

asyncore::asyncore(logger_ptr logger, std::shared_ptr<clock> time_source)
    : impl_(std::make_shared<impl>(std::move(logger), std::move(time_source))) {
    // A clock moved by hand may make delayed tasks due: look again.
    std::weak_ptr<impl> weak = impl_;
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
    timedelta const bound = clamp_wait(max_wait);
    auto const wait = std::chrono::nanoseconds(bound.count());
    // The caller's deadline bounds the ready work too, so a stream of work
    // never holds it past its time by more than the handler that was
    // running when the time came.
    std::int64_t const limit = (p.time_source->monotonic() + bound).count();
    std::size_t n = p.run_ready(limit);
    if (n == 0 && wait.count() > 0) {
        n = p.guarded([&] { return p.context.run_one_for(wait); });
        if (n > 0) n += p.run_ready(limit);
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
    std::shared_ptr<simple_thread_pool> pool;
    {
        std::lock_guard lock(impl_->mutex);
        pool = impl_->pool.lock();
    }
    if (!pool || !work) {
        if (impl_->logger->should_log(20))
            impl_->logger->stream(20) << "run_in_thread_pool() \"" << name << "\" dropped: "
                                      << (work ? "no thread pool" : "empty task") << "\n";
        return false;
    }
    pool->post(std::move(work), name);
    return true;
}

boost::asio::io_context& asyncore::get_io_service() const { return impl_->context; }

std::shared_ptr<asyncore> asyncore::get_shared_ptr() const { return std::make_shared<asyncore>(*this); }

std::shared_ptr<clock> asyncore::get_clock() const { return impl_->time_source; }

logger_ptr asyncore::get_logger() const { return impl_->logger; }

} // namespace kerrow
