#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/time/time.hpp"

namespace tollary::plugin::clockfire {

// A periodic task on a task serializer: after start() the callback runs at
// once and then every period until cancel(). Its tasks hold it weakly, so
// releasing the timer ends it as well.
class timer : public std::enable_shared_from_this<timer> {
public:
    timer(kerrow::weak_task_serializer serializer, std::function<void()> callback, kerrow::timedelta period,
          std::string name);
    timer(timer const&) = delete;
    timer& operator=(timer const&) = delete;

    void start() { schedule(kerrow::timedelta::zero()); }
    void cancel();

private:
    void schedule(kerrow::timedelta delay);
    void fire();

    kerrow::weak_task_serializer serializer_;
    std::function<void()> callback_;
    kerrow::timedelta period_;
    std::string name_;
    kerrow::task_handle pending_;
    bool cancelled_ = false;
};

} // namespace tollary::plugin::clockfire
