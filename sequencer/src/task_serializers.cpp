/*
 * Runs queued work under the lock of the settings node's document and logs tasks that run too
 * long. The serializers keep only weak references to the settings and to whatever they pass tasks
 * on to, so queued work does not keep a document alive. Wrapped and posted tasks look the settings
 * up again when they run, not when they are added, and end without a word if the node has gone by
 * then.
 */
#include "sequencer/task_serializers.hpp"

#include <boost/asio/io_context.hpp>

#include "kerrow/async/low_pri_tasks_service.hpp"
#include "sequencer/moment_timer.hpp"
#include "trevo/document_lock.hpp"

namespace tollary::schedule {

void run_document_task::operator()() const {
    moment start = timer->now();
    if (logger->should_log(95)) logger->stream(95) << "TASK " << name << "\n";
    // An exception from the task leaves at once, so a task that throws is not checked for
    // slowness.
    task();
    double seconds = kerrow::as_seconds(timer->now().system() - start.system());
    if (seconds > 0.2f && logger->should_log(30)) {
        logger->stream(30) << "Slow task:\n  A scheduled tasks used more than allowed time limit during\n"
                              "  dispatch.  This may effect the efficiency and accuracy of\n"
                              "  other handlers.\n  Slow task was:\n";
        logger->stream(30) << "  " << name << ":\t" << seconds << "s" << "\n";
    }
}

io_task_serializer::io_task_serializer(trevo::weak_node settings, kerrow::weak_task_serializer target)
    : settings_(std::move(settings)), target_(std::move(target)) {}

kerrow::task_function io_task_serializer::wrap(kerrow::task_function task) const {
    return [settings = settings_, task = std::move(task)] {
        // The handle is declared before the lock, so the lock is released first and the node stays
        // alive until then.
        trevo::node n = settings.try_lock();
        if (!n) return;
        trevo::document_lock lock(n->get_document());
        task();
    };
}

void io_task_serializer::add_task(kerrow::task_function task, std::string const& name) {
    if (auto target = target_.lock()) target->add_task(wrap(std::move(task)), name);
}

void io_task_serializer::add_delayed_task(kerrow::task_function task, std::string const& name,
                                          kerrow::timedelta delay) {
    if (auto target = target_.lock()) target->add_delayed_task(wrap(std::move(task)), name, delay);
}

low_pri_task_serializer::low_pri_task_serializer(trevo::weak_node settings, std::weak_ptr<kerrow::asyncore> core)
    : settings_(std::move(settings)), core_(std::move(core)) {}

void low_pri_task_serializer::add_task(kerrow::task_function task, std::string const&) {
    auto core = core_.lock();
    if (!core || !task || settings_.expired()) return;
    // Shared, so that copies of the handler refer to one task, and the handler can empty it
    // although its own captures are const.
    auto held = std::make_shared<kerrow::task_function>(std::move(task));
    boost::asio::use_service<kerrow::low_pri_tasks_service>(core->get_io_service())
        .post([settings = settings_, held](bool locked) {
            trevo::node n = settings.try_lock();
            if (!n) return;
            // With locked set the task runs directly. Otherwise the lock lasts for the inner block
            // only, so it is released before the task is emptied.
            if (locked) {
                (*held)();
            } else {
                trevo::document_lock lock(n->get_document());
                (*held)();
            }
            *held = nullptr;
        });
}

void low_pri_task_serializer::add_delayed_task(kerrow::task_function task, std::string const& name,
                                               kerrow::timedelta delay) {
    if (auto core = core_.lock()) core->add_delayed_task(std::move(task), name, delay);
}

} // namespace tollary::schedule
