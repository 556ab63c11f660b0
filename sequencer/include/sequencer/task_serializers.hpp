#pragma once

#include <memory>
#include <string>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/node.hpp"

namespace tollary::schedule {

class moment_timer;

// One task of the main serializer: runs it, traces it at level 95 and
// reports it at level 30 when it took more than 0.2 s on the engine clock.
struct run_document_task {
    kerrow::logger_ptr logger;
    std::shared_ptr<moment_timer const> timer;
    kerrow::task_function task;
    std::string name;

    void operator()() const;
};

// Runs tasks on the event loop, each under the document lock of the
// engine's settings element; nothing once that element or the loop is gone.
class io_task_serializer : public kerrow::task_serializer {
public:
    io_task_serializer(trevo::weak_node settings, kerrow::weak_task_serializer target);

    void add_task(kerrow::task_function task, std::string const& name) override;
    void add_delayed_task(kerrow::task_function task, std::string const& name, kerrow::timedelta delay) override;

private:
    kerrow::task_function wrap(kerrow::task_function task) const;

    trevo::weak_node settings_;
    kerrow::weak_task_serializer target_;
};

// Runs tasks on the event loop's low-priority service under the document
// lock (unless the flushing caller holds it already). Delayed tasks go to
// the event loop unchanged, without the lock.
class low_pri_task_serializer : public kerrow::task_serializer {
public:
    low_pri_task_serializer(trevo::weak_node settings, std::weak_ptr<kerrow::asyncore> core);

    void add_task(kerrow::task_function task, std::string const& name) override;
    void add_delayed_task(kerrow::task_function task, std::string const& name, kerrow::timedelta delay) override;

private:
    trevo::weak_node settings_;
    std::weak_ptr<kerrow::asyncore> core_;
};

} // namespace tollary::schedule
