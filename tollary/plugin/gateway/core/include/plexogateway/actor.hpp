#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "plexogateway/message.hpp"
#include "plexogateway/messagequeue.hpp"
#include "plexogateway/properties.hpp"
#include "plexogateway/services.hpp"

namespace plexogateway {

// Every participant that exchanges gateway messages.
class actor {
public:
    actor() = default;
    actor(actor const&) {}
    actor& operator=(actor const&) { return *this; }
    virtual ~actor();
    // The actor itself, as its identity.
    virtual actor const* id() const = 0;
    virtual std::string get_type() const = 0;
    virtual void put(message_ptr m) = 0;
};

class actor_impl;
class supplier_handle;
class consumer_handle;
class listener_loop_delegate;
class worker_loop_delegate;

// The listener thread's body: runs the delegate, then marks the listener
// ended and, when the worker ended first, calls the delegate's on_exit.
class listener_loop {
public:
    explicit listener_loop(supplier_handle& handle) : handle_(&handle) {}
    void set_delegate(listener_loop_delegate* d) noexcept { delegate_ = d; }
    void operator()();
    supplier_handle& handle() const noexcept { return *handle_; }

private:
    supplier_handle* handle_;
    listener_loop_delegate* delegate_ = nullptr;
};

class worker_loop {
public:
    explicit worker_loop(consumer_handle& handle) : handle_(&handle) {}
    void set_delegate(worker_loop_delegate* d) noexcept { delegate_ = d; }
    void operator()();
    consumer_handle& handle() const noexcept { return *handle_; }

private:
    consumer_handle* handle_;
    worker_loop_delegate* delegate_ = nullptr;
};

// The listener side: its thread and stop flag (set until started).
class supplier_handle {
public:
    explicit supplier_handle(actor_impl& a) : actor_(a), loop_(*this) {}
    supplier_handle(supplier_handle const&) = delete;
    supplier_handle& operator=(supplier_handle const&) = delete;
    ~supplier_handle() { stop_and_join_thread(); }

    // Throws std::system_error when the thread cannot be started.
    void start();
    void stop() noexcept { stop_.store(true); }
    void stop_and_join_thread();
    bool should_end() const noexcept { return stop_.load(); }
    actor_impl& get_actor() const noexcept { return actor_; }
    listener_loop& get_loop() noexcept { return loop_; }

private:
    actor_impl& actor_;
    listener_loop loop_;
    std::thread thread_;
    std::atomic<bool> stop_{true};
    std::atomic<bool> give_up_lock_waits_{false};
};

// The worker side: its thread, stop flag and the inbox (capacity 10000 a
// lane, so 10001 messages a lane before put blocks).
class consumer_handle {
public:
    static constexpr std::uint64_t inbox_capacity = 10000;

    explicit consumer_handle(actor_impl& a) : actor_(a), loop_(*this), inbox_(inbox_capacity) {}
    consumer_handle(consumer_handle const&) = delete;
    consumer_handle& operator=(consumer_handle const&) = delete;
    ~consumer_handle() { stop_and_join_thread(); }

    void start();
    // Sets the stop flag and, once, shuts the inbox down.
    void stop();
    // stop, join, then empty the inbox.
    void stop_and_join_thread();
    void put(message_ptr m) { inbox_.put(std::move(m)); }
    message_ptr wait_for_new_message() { return inbox_.get(); }
    void set_stop() noexcept { stop_.store(true); }
    bool should_end() const noexcept { return stop_.load(); }
    actor_impl& get_actor() const noexcept { return actor_; }
    worker_loop& get_loop() noexcept { return loop_; }

private:
    actor_impl& actor_;
    worker_loop loop_;
    std::thread thread_;
    messagequeue inbox_;
    std::atomic<bool> stop_{true};
    std::atomic<bool> give_up_lock_waits_{false};
    std::once_flag inbox_shut_;
};

// The listener thread's work, supplied by a derived actor (a member or an
// owned object; never deleted by the base). No exception may leave run or
// on_exit, except trevo::lock_wait_abandoned: the loop was stopped while it
// waited for the document lock, and it ends there.
class listener_loop_delegate {
public:
    explicit listener_loop_delegate(listener_loop& loop) : loop_(&loop) {}
    listener_loop_delegate(listener_loop_delegate const&) = default;
    virtual ~listener_loop_delegate() = default;
    virtual void run() = 0;
    // Called once, by whichever of the actor's two loops ends second.
    virtual void on_exit() = 0;

    bool should_end() const noexcept;
    void stop() noexcept;
    void stop_and_join_thread();
    consumer_handle& get_consumer() const noexcept;
    actor_impl& get_actor() const noexcept;
    std::string get_type() const;

private:
    listener_loop* loop_;
};

class worker_loop_delegate {
public:
    explicit worker_loop_delegate(worker_loop& loop) : loop_(&loop) {}
    worker_loop_delegate(worker_loop_delegate const&) = default;
    virtual ~worker_loop_delegate() = default;
    virtual void run() = 0;
    virtual void on_exit() = 0;

    bool should_end() const noexcept;
    // The stop flag only: the inbox stays open.
    void stop() noexcept;
    void stop_and_join_thread();
    consumer_handle& get_consumer() const noexcept;
    // The next message; throws messagequeue_interrupted once shut down.
    message_ptr wait_for_new_message();
    // The loop of a worker whose messages stand alone: each message of the
    // inbox, until the loop ends or the inbox is shut, goes to `handle`.
    // What handling one throws fails that message alone: it is traced once
    // ("<actor type>: Failed to handle a message of type '<type>': ..."),
    // and the next message is taken. Only trevo::lock_wait_abandoned (the
    // joiner stops the loop) leaves.
    void serve_messages(std::function<void(message_ptr const&)> const& handle);
    actor_impl& get_actor() const noexcept;
    std::string get_type() const;

private:
    worker_loop* loop_;
};

// The threaded base of every actor: an inbox and up to two threads, whose
// work the derived actor installs as delegates. The destructor joins both
// threads; an actor whose delegates are its own members stops and joins
// them in its own destructor first.
class actor_impl : public actor {
public:
    ~actor_impl() override;

    actor const* id() const override { return this; }
    std::string get_type() const override { return type_; }
    void put(message_ptr m) override { consumer_->put(std::move(m)); }

    std::shared_ptr<properties_interface> const& get_properties() const noexcept { return properties_; }

protected:
    explicit actor_impl(std::string type);
    // Makes the registry the process-wide one, then logs "Created new
    // plugin of type: '<type>'.".
    actor_impl(std::string type, std::shared_ptr<properties_interface> properties, services* registry);

    // Install the delegate, then start its thread.
    void set_listener_delegate(listener_loop_delegate* d);
    void set_worker_delegate(worker_loop_delegate* d);
    listener_loop& get_listener_loop() noexcept { return supplier_->get_loop(); }
    worker_loop& get_worker_loop() noexcept { return consumer_->get_loop(); }
    supplier_handle& get_supplier() noexcept { return *supplier_; }
    consumer_handle& get_consumer() noexcept { return *consumer_; }
    // Stop and join the listener, then the worker (the base's destruction order).
    void stop_and_join_all();

private:
    friend class listener_loop;
    friend class worker_loop;
    friend class listener_loop_delegate;
    friend class worker_loop_delegate;

    bool worker_ended_ = false;
    bool listener_ended_ = false;
    std::string type_;
    std::shared_ptr<properties_interface> properties_;
    std::mutex exit_lock_;
    std::unique_ptr<consumer_handle> consumer_;
    std::unique_ptr<supplier_handle> supplier_;
};

} // namespace plexogateway
