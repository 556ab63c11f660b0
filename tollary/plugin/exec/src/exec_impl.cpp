#include "exec_impl.hpp"

#include <exception>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/run_in_thread_pool.hpp"
#include "spawn.hpp"

exec_impl::exec_impl(tollary::schedule::sequencer const& engine, tollary::trevo::node entry)
    : engine_(engine.get_weak_reference()), loop_(engine.shared_asyncore()), entry_(std::move(entry)),
      logger_(engine.get_logger(entry_)) {
    if (entry_) {
        entry_->set_attribute("config", "dynamic");
        entry_->set_attribute("status", "good:");
    }
}

void exec_impl::start(std::string const& command_line, std::vector<std::string> arguments) {
    tollary::schedule::sequencer engine(engine_);
    if (!engine) return;
    std::weak_ptr<exec_impl> const worker = weak_from_this();
    kerrow::run_in_thread_pool<bool>(
        engine.shared_asyncore(),
        [worker, command_line, arguments = std::move(arguments)] {
            return spawn_command(worker, command_line, arguments);
        },
        [worker, command_line](bool success) { command_done(worker, command_line, success); },
        "exec run command in thread pool with cmd: " + command_line);
}

bool exec_impl::spawn_command(std::weak_ptr<exec_impl> const& worker, std::string const& command_line,
                              std::vector<std::string> const& arguments) {
    std::shared_ptr<exec_impl> self = worker.lock();
    if (!self) return false;
    try {
        pid_t const child = exec_spawn::spawn(arguments);
        // The loop runs this work, so it is there; the child is forgotten
        // but reaped there once it ends.
        if (auto loop = self->loop_.lock())
            exec_spawn::reap_when_done(loop->get_io_service(), child);
        else
            exec_spawn::reap_on_a_thread(child);
    } catch (std::runtime_error const& e) {
        self->log(95, "Command '" + command_line + "' failed with error " + e.what());
        return false;
    }
    return true;
}

void exec_impl::command_done(std::weak_ptr<exec_impl> const& worker, std::string const& command_line, bool success) {
    std::shared_ptr<exec_impl> self = worker.lock();
    if (!self) return;
    tollary::schedule::sequencer engine(self->engine_);
    if (!engine) return;
    if (success)
        engine.get_io_task_serializer()->add_task([worker] { set_success_status(worker); },
                                                  "serialized exec::set_success_status");
    else
        engine.get_io_task_serializer()->add_task([worker, command_line] { set_error_status(worker, command_line); },
                                                  "serialized exec::set_error_status");
}

void exec_impl::set_success_status(std::weak_ptr<exec_impl> const& worker) {
    std::shared_ptr<exec_impl> self = worker.lock();
    if (!self || !self->entry_) return;
    self->entry_->set_attribute("status", "good:");
}

void exec_impl::set_error_status(std::weak_ptr<exec_impl> const& worker, std::string const& command_line) {
    std::shared_ptr<exec_impl> self = worker.lock();
    if (!self) return;
    std::string const text = "Error running command '" + command_line + "'";
    self->log(20, text + "\n");
    if (self->entry_) self->entry_->set_attribute("status", "error: " + text);
}

void exec_impl::log(int level, std::string const& text) const {
    if (logger_ && logger_->should_log(level)) logger_->write(level, text);
}
