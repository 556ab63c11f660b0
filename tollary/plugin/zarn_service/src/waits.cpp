#include "zarn_service/waits.hpp"

#include <memory>
#include <optional>
#include <utility>

namespace tollary::plugin::quenby {

void delay_on_serializer(kerrow::weak_task_serializer const& serializer, kerrow::timedelta delay,
                         coro::yield_context const& yield) {
    coro::detail::suspend_with(yield, [&](auto completion) {
        auto target = serializer.lock();
        if (!target) return; // the completion goes unrun: the coroutine ends with it
        using completion_type = decltype(completion);
        auto held = std::make_shared<std::optional<completion_type>>(std::move(completion));
        target->add_delayed_task(
            [held] {
                if (!*held) return;
                completion_type resume = std::move(**held);
                held->reset();
                coro::detail::resume(std::move(resume));
            },
            "asynchronous wait", delay);
    });
}

void wait_minutes(kerrow::weak_task_serializer const& serializer, unsigned minutes, coro::yield_context const& yield) {
    delay_on_serializer(serializer, kerrow::timedelta::milliseconds(std::int64_t(minutes) * 60000), yield);
}

void wait_seconds(kerrow::weak_task_serializer const& serializer, unsigned seconds, coro::yield_context const& yield) {
    delay_on_serializer(serializer, kerrow::timedelta::milliseconds(std::int64_t(seconds) * 1000), yield);
}

} // namespace tollary::plugin::quenby
