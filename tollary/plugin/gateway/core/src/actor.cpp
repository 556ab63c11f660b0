#include "plexogateway/actor.hpp"

#include "plexogateway/failure_of.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/trace_error.hpp"
#include "trevo/document_lock.hpp"

namespace plexogateway {

namespace {

// A thread never joins itself (an actor destroyed from its own exit path):
// it is let go and ends on its own. A joiner that holds the document lock
// first tells the thread to give up its waits for it: the engine stops the
// gateway under the lock, and a thread waiting for it would never end.
void join(std::thread& t, std::atomic<bool>& give_up_lock_waits) {
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id()) {
        t.detach();
        return;
    }
    if (tollary::trevo::this_thread_holds_a_document_lock()) give_up_lock_waits.store(true, std::memory_order_release);
    t.join();
}

// Runs one of an actor's loops; a loop whose lock wait was given up has
// been stopped by its joiner and just ends.
template <class Run>
bool run_until_stopped(Run&& run, std::string const& type) {
    try {
        run();
        return true;
    } catch (tollary::trevo::lock_wait_abandoned const&) {
        if (auto l = log::logger::get())
            l->log("Thread of plugin '" + type + "' stopped while waiting for the document lock.");
        return false;
    }
}

} // namespace

actor::~actor() = default;

void listener_loop::operator()() {
    if (!delegate_) return;
    actor_impl& a = handle_->get_actor();
    run_until_stopped([this] { delegate_->run(); }, a.get_type());
    std::lock_guard lock(a.exit_lock_);
    a.listener_ended_ = true;
    if (a.worker_ended_) run_until_stopped([this] { delegate_->on_exit(); }, a.get_type());
}

void worker_loop::operator()() {
    if (!delegate_) return;
    actor_impl& a = handle_->get_actor();
    run_until_stopped([this] { delegate_->run(); }, a.get_type());
    std::lock_guard lock(a.exit_lock_);
    a.worker_ended_ = true;
    if (a.listener_ended_) run_until_stopped([this] { delegate_->on_exit(); }, a.get_type());
}

void supplier_handle::start() {
    stop_.store(false);
    give_up_lock_waits_.store(false);
    thread_ = std::thread([this] {
        tollary::trevo::lock_wait_stop waits(give_up_lock_waits_);
        loop_();
    });
}

void supplier_handle::stop_and_join_thread() {
    stop_.store(true);
    join(thread_, give_up_lock_waits_);
}

void consumer_handle::start() {
    stop_.store(false);
    give_up_lock_waits_.store(false);
    thread_ = std::thread([this] {
        tollary::trevo::lock_wait_stop waits(give_up_lock_waits_);
        loop_();
    });
}

void consumer_handle::stop() {
    stop_.store(true);
    std::call_once(inbox_shut_, [this] { inbox_.shut_down(); });
}

void consumer_handle::stop_and_join_thread() {
    stop();
    join(thread_, give_up_lock_waits_);
    inbox_.clear();
}

bool listener_loop_delegate::should_end() const noexcept { return loop_->handle().should_end(); }
void listener_loop_delegate::stop() noexcept { loop_->handle().stop(); }
void listener_loop_delegate::stop_and_join_thread() { loop_->handle().stop_and_join_thread(); }
consumer_handle& listener_loop_delegate::get_consumer() const noexcept { return *get_actor().consumer_; }
actor_impl& listener_loop_delegate::get_actor() const noexcept { return loop_->handle().get_actor(); }
std::string listener_loop_delegate::get_type() const { return get_actor().get_type(); }

bool worker_loop_delegate::should_end() const noexcept { return loop_->handle().should_end(); }
void worker_loop_delegate::stop() noexcept { loop_->handle().set_stop(); }
void worker_loop_delegate::stop_and_join_thread() { loop_->handle().stop_and_join_thread(); }
consumer_handle& worker_loop_delegate::get_consumer() const noexcept { return loop_->handle(); }
message_ptr worker_loop_delegate::wait_for_new_message() { return loop_->handle().wait_for_new_message(); }

void worker_loop_delegate::serve_messages(std::function<void(message_ptr const&)> const& handle) {
    while (!should_end()) {
        message_ptr m;
        try {
            m = wait_for_new_message();
        } catch (messagequeue_interrupted const&) {
            return;
        }
        if (!m) continue;
        std::string const failure = failure_of([&] { handle(m); });
        if (!failure.empty())
            trace_error(get_type() + ": Failed to handle a message of type '" + m->message_type() + "': " + failure +
                        "\n");
    }
}
actor_impl& worker_loop_delegate::get_actor() const noexcept { return loop_->handle().get_actor(); }
std::string worker_loop_delegate::get_type() const { return get_actor().get_type(); }

actor_impl::actor_impl(std::string type)
    : type_(std::move(type)), consumer_(std::make_unique<consumer_handle>(*this)),
      supplier_(std::make_unique<supplier_handle>(*this)) {}

actor_impl::actor_impl(std::string type, std::shared_ptr<properties_interface> properties, services* registry)
    : type_(std::move(type)), properties_(std::move(properties)), consumer_(std::make_unique<consumer_handle>(*this)),
      supplier_(std::make_unique<supplier_handle>(*this)) {
    services::set_handle(registry);
    if (auto l = log::logger::get()) l->log("Created new plugin of type: '" + type_ + "'.");
}

actor_impl::~actor_impl() {
    supplier_.reset();
    consumer_.reset();
}

void actor_impl::stop_and_join_all() {
    supplier_->stop_and_join_thread();
    consumer_->stop_and_join_thread();
}

void actor_impl::set_listener_delegate(listener_loop_delegate* d) {
    supplier_->get_loop().set_delegate(d);
    supplier_->start();
}

void actor_impl::set_worker_delegate(worker_loop_delegate* d) {
    consumer_->get_loop().set_delegate(d);
    consumer_->start();
}

} // namespace plexogateway
