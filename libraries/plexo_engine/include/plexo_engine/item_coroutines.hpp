#pragma once

// The coroutines that carry renderer items. Every step goes through a
// coro::task_serializer_handler (shared counter: shutting it down stops these
// coroutines too) but only while the item is active, gone, or the coroutine
// asked to finish its work regardless (resume_when_inactive). The check is
// made when the step is handed over, not when its task runs.

#include "coro/promise.hpp"
#include "coro/spawn.hpp"
#include "coro/task_serializer_handler.hpp"
#include "coro/yield.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/item.hpp"

#include <boost/asio/execution.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace tollary::plugin {

namespace plexo_util {

class task_serializer_with_scoped_item_logger_handler {
public:
    class executor_type;

    task_serializer_with_scoped_item_logger_handler(coro::task_serializer_handler base,
                                                    std::shared_ptr<kerrow::line_logger> logger,
                                                    schedule::item const& item)
        : base_(std::move(base)), logger_(std::move(logger)), item_(item),
          resume_when_inactive_(std::make_shared<bool>(false)) {}

    template <class Step>
    void dispatch(Step&& step) const {
        auto const locked = item_.lock();
        if (!locked.is_null() && !locked.is_active() && !*resume_when_inactive_) {
            std::decay_t<Step> dropped(std::forward<Step>(step));
            return;
        }
        std::optional<::scoped_item_logger> scope;
        if (logger_)
            scope.emplace(*logger_, locked);
        base_.dispatch(std::forward<Step>(step));
    }

    coro::task_serializer_handler const& base() const noexcept { return base_; }
    std::shared_ptr<bool> const& resume_when_inactive() const noexcept { return resume_when_inactive_; }
    schedule::item item() const noexcept { return item_.lock(); }

    void operator()() const noexcept {}

    executor_type get_executor() const noexcept;

    friend bool operator==(task_serializer_with_scoped_item_logger_handler const& a,
                           task_serializer_with_scoped_item_logger_handler const& b) noexcept {
        return a.base_ == b.base_ && a.resume_when_inactive_ == b.resume_when_inactive_;
    }

private:
    coro::task_serializer_handler base_;
    std::shared_ptr<kerrow::line_logger> logger_;
    schedule::weak_item item_;
    std::shared_ptr<bool> resume_when_inactive_;
};

class task_serializer_with_scoped_item_logger_handler::executor_type {
public:
    explicit executor_type(task_serializer_with_scoped_item_logger_handler handler) noexcept
        : handler_(std::move(handler)) {}

    template <class Function>
    void execute(Function&& f) const {
        handler_.dispatch(std::forward<Function>(f));
    }
    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
        return coro::serializer_context();
    }
    static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) noexcept {
        return boost::asio::execution::blocking.never;
    }
    executor_type require(boost::asio::execution::blocking_t::never_t) const noexcept { return *this; }

    task_serializer_with_scoped_item_logger_handler const& handler() const noexcept { return handler_; }

    friend bool operator==(executor_type const& a, executor_type const& b) noexcept {
        return a.handler_ == b.handler_;
    }
    friend bool operator!=(executor_type const& a, executor_type const& b) noexcept { return !(a == b); }

private:
    task_serializer_with_scoped_item_logger_handler handler_;
};

inline auto task_serializer_with_scoped_item_logger_handler::get_executor() const noexcept -> executor_type {
    return executor_type(*this);
}

// Item coroutines start through coro::spawn (the first step queued, never
// run inside the call).
using coro::spawn;

// The item handler that the coroutine of `yield` carries, or null.
inline task_serializer_with_scoped_item_logger_handler const* item_handler_of(coro::yield_context const& yield) {
    auto executor = coro::executor_of(yield);
    auto const* e = executor.target<task_serializer_with_scoped_item_logger_handler::executor_type>();
    return e ? &e->handler() : nullptr;
}

// While it lives, the coroutine of `yield` is resumed even when its item is
// no longer active; the flag goes back on leaving, however that happens.
class resume_when_inactive_scope {
public:
    explicit resume_when_inactive_scope(coro::yield_context const& yield) {
        if (auto const* h = item_handler_of(yield)) {
            flag_ = h->resume_when_inactive();
            *h->resume_when_inactive() = true;
        }
    }
    ~resume_when_inactive_scope() {
        if (auto f = flag_.lock())
            *f = false;
    }
    resume_when_inactive_scope(resume_when_inactive_scope const&) = delete;
    resume_when_inactive_scope& operator=(resume_when_inactive_scope const&) = delete;

private:
    std::weak_ptr<bool> flag_;
};

} // namespace plexo_util

// The phases of one renderer item, its actor data.
class coroutine_data : public kerrow::body {
public:
    coro::promise<void> run_phase;
    coro::promise<void> post_phase;
};

// The actor's run and post: fulfil the phase of the item's coroutine_data;
// an item without one (released meanwhile) is left alone. True when set.
bool set_run_phase(schedule::item const& i);
bool set_post_phase(schedule::item const& i);

} // namespace tollary::plugin
