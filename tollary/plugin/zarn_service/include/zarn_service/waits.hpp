#pragma once

// The only timers of the service's coroutines: delayed tasks of the
// engine's low-priority task serializer that resume the coroutine, so a
// wait follows the engine's clock (the manual clock in tests).

#include "coro/yield.hpp"

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/time/time.hpp"

namespace tollary::plugin::quenby {

// Queues "asynchronous wait" with the delay; its run resumes the coroutine
// through the coroutine's executor. Without serializer nothing is queued
// and the coroutine is destroyed unresumed.
void delay_on_serializer(kerrow::weak_task_serializer const& serializer, kerrow::timedelta delay,
                         coro::yield_context const& yield);
// 60000 ms a minute, 1000 ms a second.
void wait_minutes(kerrow::weak_task_serializer const& serializer, unsigned minutes, coro::yield_context const& yield);
void wait_seconds(kerrow::weak_task_serializer const& serializer, unsigned seconds, coro::yield_context const& yield);

} // namespace tollary::plugin::quenby
