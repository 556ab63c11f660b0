#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "kerrow/async/simple_thread_pool.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/time/time.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/engine_core.hpp"
#include "sequencer/filter.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/timecode_clock_manager.hpp"
#include "timecode/location.hpp"
#include "trevo/node.hpp"

namespace kerrow {
class asyncore;
class watchdog_impl;
namespace protocols::http {
class client_interface;
}
} // namespace kerrow

namespace tollary::schedule {

class atom_conflict_resolver;
class deprecation_manager;
class disposable_sub_handler;
class node_iterator;
class persister;
class sequencer_impl;
class synchronizer;
class weak_sequencer;

// The strong handle of the engine; copies share it. The runner makes the
// engine from init_args; plug-ins receive a handle and keep a weak one.
// Null after destroy() or when made from an expired weak_sequencer.
//
// Unless said otherwise the operations run on the engine thread or with
// the document lock held, and need a handle that is not null. Those that
// reach the engine's registry, loop or reports need an engine made from
// init_args (a sequencer_impl).
class sequencer {
public:
    class init_args;

    // The name of the engine's internal timecode clock.
    static std::string const internal_framepulse_name;
    using framepulse_reader = engine_core::framepulse_reader;
    // Factories that plug-ins register by name.
    using actor_factory = std::function<actor(sequencer, trevo::node)>;
    using filter_factory = std::function<filter(sequencer, trevo::node)>;
    using iterator_factory =
        std::function<node_iterator(sequencer, trevo::node, trevo::node, item, kerrow::logger_ptr)>;

    sequencer() noexcept = default;
    // Builds a new engine: upgrades the document, reads the settings and
    // resets the engine on the `root` element, all under the document lock.
    // std::invalid_argument without `shared_core` or `root`.
    explicit sequencer(init_args const& args);
    explicit sequencer(std::shared_ptr<engine_core> impl) noexcept : p_(std::move(impl)) {}
    explicit sequencer(weak_sequencer const& w) noexcept;

    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool is_null() const noexcept { return !p_; }
    engine_core* core() const noexcept { return p_.get(); }
    std::shared_ptr<engine_core> const& core_ptr() const noexcept { return p_; }
    // The engine; it must be a sequencer_impl.
    sequencer_impl& impl() const noexcept;
    weak_sequencer get_weak_reference() const noexcept;

    // -- accessors (any thread) ------------------------------------------
    std::shared_ptr<moment_timer const> get_timer() const { return p_->get_timer(); }
    std::shared_ptr<kerrow::protocols::http::client_interface> get_http_client() const;
    // The time-out of the engine's HTTP requests (`--http-client-timeout`),
    // for handlers that keep an HTTP client of their own.
    kerrow::time http_client_timeout() const;
    // The engine's one resolver, made with the engine logger.
    std::shared_ptr<atom_conflict_resolver> get_atom_conflict_resolver() const;
    std::shared_ptr<kerrow::task_serializer> get_task_serializer() const { return p_->get_task_serializer(); }
    std::shared_ptr<kerrow::task_serializer> get_io_task_serializer() const { return p_->get_io_task_serializer(); }
    std::shared_ptr<kerrow::task_serializer> get_low_pri_task_serializer() const {
        return p_->get_low_pri_task_serializer();
    }
    std::shared_ptr<kerrow::simple_thread_pool> get_thread_pool() const { return p_->get_thread_pool(); }
    kerrow::asyncore& main_asyncore() const { return p_->main_asyncore(); }
    std::shared_ptr<kerrow::asyncore> shared_asyncore() const { return p_->shared_asyncore(); }
    boost::asio::io_context& asio() const { return p_->asio(); }
    void notify() const { p_->notify(); }
    int get_log_level() const;
    // A sub-logger of the engine logger named after the entry, at the
    // entry's log_level (inherited when it has none).
    kerrow::logger_ptr get_logger(trevo::node const& settings) const;
    trevo::node element() const { return p_->element(); }
    std::string get_writable_data_directory() const;

    // -- run loop ----------------------------------------------------------
    // Runs the loop on the calling thread (the engine thread) until stop(),
    // or, with `stop_when_idle`, until the queues are empty; with `no_wait`
    // also as soon as the event loop has nothing to do.
    void run(bool stop_when_idle, bool no_wait) const;
    // Ends run() at its next check, waking the event loop; any thread.
    void stop() const;

    // -- engine clock ------------------------------------------------------
    void register_framepulse(std::string const& name, std::function<timecode::location()> f) const {
        p_->register_framepulse(name, std::move(f));
    }
    void unregister_framepulse(std::string const& name) const { p_->unregister_framepulse(name); }
    framepulse_reader get_framepulse(std::string const& name) const { return p_->get_framepulse(name); }

    // -- handler registry --------------------------------------------------
    // A name already registered keeps its first factory.
    void add_actor_factory(std::string const& name, actor_factory factory) const;
    void remove_actor_factory(std::string const& name) const;
    void add_filter_factory(std::string const& name, filter_factory factory) const;
    void remove_filter_factory(std::string const& name) const;
    void add_iterator_factory(std::string const& name, iterator_factory factory) const;
    void remove_iterator_factory(std::string const& name) const;
    // Makes sure a handler entry of that instance exists below the
    // settings element (created implicit when missing).
    void ensure_handler(std::string type, std::string instance) const;
    actor find_actor(std::string type, std::string instance) const;
    filter find_filter(std::string type, std::string instance) const;
    // By the element's tag as type and its `instance` attribute.
    filter find_filter_for(trevo::node const& element) const;
    bool has_filter_for(trevo::node const& element) const;
    node_iterator find_iterator_for(trevo::node const& element, item const& i,
                                    kerrow::logger_ptr logger = nullptr) const;
    // The handler entry of the instance, or the null node.
    trevo::node get_handler_settings(std::string const& instance) const;

    // -- initialisation and reset -------------------------------------------
    // Binds the engine to /scheduler (created when missing) and resets it,
    // under the document lock.
    void reset() const;
    // reset(), then the cached actors are released and the handle is null.
    void destroy();
    void lock_and_reinitialize() const;
    // The same as a task of the engine's serializer; any thread.
    void reinitialize_later() const;

    // -- reports -------------------------------------------------------------
    // A record below /error, a level-20 line and the engine status.
    void report_error(std::string const& summary, std::string const& description) const;
    // A level-40 line and the engine status.
    void report_note(std::string const& text) const;
    std::shared_ptr<deprecation_manager> get_deprecation_manager() const;
    void set_deprecation_manager(std::shared_ptr<deprecation_manager> manager) const;
    // The long queue status.
    void write(std::ostream& out) const;

    // -- scheduling ----------------------------------------------------------
    // An item for the node at the engine's current moment, in no queue.
    item create_context(trevo::node const& n) const;
    // A top-level item in the pre queue for every element child that is
    // not an `entry`.
    void schedule_children(trevo::node const& n, moment const& when) const;
    // The same with sub-items of `parent`.
    void schedule_children(item const& parent, trevo::node const& n, moment const& when) const;
    // An `entry` schedules its children, anything else itself, now.
    void schedule_now(trevo::node const& n) const;
    void deactivate(trevo::node const& n) const;
    // The same, the work each item belongs to told first that it was cut
    // short with `reason` (a control client's deactivate: a run it ends
    // answers that error, not ok).
    void deactivate(trevo::node const& n, std::string const& reason) const;
    // The node's items below `parent` (all of them for a null item); an
    // `entry` first deactivates its children's items.
    void deactivate_subitems(trevo::node const& n, item const& parent) const;
    bool is_subtree_active(trevo::node const& n) const;
    // Caches the actor under the name (an existing entry stays) until the
    // result is disposed or released.
    std::shared_ptr<disposable_sub_handler> publish_sub_handler(actor const& a, std::string const& name) const;
    // The short status, a line end and the long status.
    void write_queue_status(std::ostream& out) const;
    void set_persister(std::shared_ptr<persister> p) const;
    void persist(std::string const& path, std::string const& file) const;
    void persist_now(std::string const& path, std::string const& file) const;

    friend bool operator==(sequencer const& a, sequencer const& b) noexcept { return a.p_ == b.p_; }

private:
    std::shared_ptr<engine_core> p_;
};

// What an engine is built from. Every setter returns a changed copy and
// leaves the object it is called on alone, so calls chain.
class sequencer::init_args {
public:
    init_args();

    // The clock under the engine clock (the system clock by default).
    init_args timer(std::shared_ptr<kerrow::timer> v) const;
    std::shared_ptr<kerrow::timer> const& timer() const noexcept { return timer_; }
    // Paces the run phase (a linux_synchronizer by default).
    init_args sync(std::shared_ptr<synchronizer> v) const;
    std::shared_ptr<synchronizer> const& sync() const noexcept { return sync_; }
    // The event loop the engine thread drives; required.
    init_args shared_core(std::shared_ptr<kerrow::asyncore> v) const;
    std::shared_ptr<kerrow::asyncore> const& shared_core() const noexcept { return shared_core_; }
    // Null: a logger "sequencer" at level 50 without a target.
    init_args logger(std::shared_ptr<kerrow::line_logger> v) const;
    std::shared_ptr<kerrow::line_logger> const& logger() const noexcept { return logger_; }
    // The settings element (`scheduler`); required.
    init_args root(trevo::node v) const;
    trevo::node const& root() const noexcept { return root_; }
    init_args be_verbose(bool v) const;
    bool be_verbose() const noexcept { return be_verbose_; }
    init_args initialize_plugins(bool v) const;
    bool initialize_plugins() const noexcept { return initialize_plugins_; }
    // Initialise at the end of construction.
    init_args initialize(bool v) const;
    bool initialize() const noexcept { return initialize_; }
    // Null: a new watchdog.
    init_args watchdog(std::shared_ptr<kerrow::watchdog_impl> v) const;
    std::shared_ptr<kerrow::watchdog_impl> const& watchdog() const noexcept { return watchdog_; }
    // Seconds before its moment that an item's pre phase runs.
    init_args preschedule(float v) const;
    float preschedule() const noexcept { return preschedule_; }
    init_args rounds_without_sleep(int v) const;
    int rounds_without_sleep() const noexcept { return rounds_without_sleep_; }
    init_args writable_data_directory(std::filesystem::path v) const;
    std::filesystem::path const& writable_data_directory() const noexcept { return writable_data_directory_; }
    init_args http_client_timeout(kerrow::time v) const;
    kerrow::time http_client_timeout() const noexcept { return http_client_timeout_; }
    // The folder whose ".qpx" files are the plug-ins; empty (the default):
    // "plugin" beside the executable. Tests give a folder of their own.
    init_args plugin_directory(std::filesystem::path v) const;
    std::filesystem::path const& plugin_directory() const noexcept { return plugin_directory_; }

private:
    std::shared_ptr<kerrow::timer> timer_;
    std::shared_ptr<synchronizer> sync_;
    std::shared_ptr<kerrow::asyncore> shared_core_;
    std::shared_ptr<kerrow::line_logger> logger_;
    trevo::node root_;
    bool be_verbose_ = true;
    bool initialize_plugins_ = true;
    bool initialize_ = false;
    std::shared_ptr<kerrow::watchdog_impl> watchdog_;
    float preschedule_ = 5.0f;
    int rounds_without_sleep_ = 1000;
    std::filesystem::path writable_data_directory_;
    kerrow::time http_client_timeout_;
    std::filesystem::path plugin_directory_;
};

// The weak handle that long-lived objects keep.
class weak_sequencer {
public:
    weak_sequencer() noexcept = default;
    // Null once the engine is gone.
    sequencer lock() const noexcept { return sequencer(p_.lock()); }

private:
    friend class sequencer;
    explicit weak_sequencer(std::weak_ptr<engine_core> p) noexcept : p_(std::move(p)) {}
    std::weak_ptr<engine_core> p_;
};

inline sequencer::sequencer(weak_sequencer const& w) noexcept : p_(w.p_.lock()) {}
inline weak_sequencer sequencer::get_weak_reference() const noexcept { return weak_sequencer(p_); }

// The child bearing that name of the document's /scheduler element,
// whatever its tag; null for an empty name or a missing element.
trevo::node fetch_handler(trevo::document const& doc, std::string const& instance);

} // namespace tollary::schedule
