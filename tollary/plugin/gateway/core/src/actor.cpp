#include "plexogateway/actor.hpp"

#include "plexogateway/logger.hpp"

namespace plexogateway {

namespace {

// A thread never joins itself (an actor destroyed from its own exit path):
// it is let go and ends on its own.
void join(std::thread& t) {
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id())
        t.detach();
    else
        t.join();
}

} // namespace

actor::~actor() = default;

void listener_loop::operator()() {
    if (!delegate_) return;
    delegate_->run();
    actor_impl& a = handle_->get_actor();
    std::lock_guard lock(a.exit_lock_);
    a.listener_ended_ = true;
    if (a.worker_ended_) delegate_->on_exit();
}

void worker_loop::operator()() {
    if (!delegate_) return;
    delegate_->run();
    actor_impl& a = handle_->get_actor();
    std::lock_guard lock(a.exit_lock_);
    a.worker_ended_ = true;
    if (a.listener_ended_) delegate_->on_exit();
}

void supplier_handle::start() {
    stop_.store(false);
    thread_ = std::thread([this] { loop_(); });
}

void supplier_handle::stop_and_join_thread() {
    stop_.store(true);
    join(thread_);
}

void consumer_handle::start() {
    stop_.store(false);
    thread_ = std::thread([this] { loop_(); });
}

void consumer_handle::stop() {
    stop_.store(true);
    std::call_once(inbox_shut_, [this] { inbox_.shut_down(); });
}

void consumer_handle::stop_and_join_thread() {
    stop();
    join(thread_);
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
