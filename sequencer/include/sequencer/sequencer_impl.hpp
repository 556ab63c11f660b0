#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "kerrow/time/time.hpp"
#include "sequencer/engine_core.hpp"
#include "sequencer/filter.hpp"
#include "sequencer/node_iterator.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/listener.hpp"
#include "trevo/node.hpp"

namespace kerrow {
class curl_core;
class watchdog_impl;
namespace protocols::http {
class client;
}
} // namespace kerrow

namespace tollary::schedule {

class engine_watcher;
class plugin_set;
enum class phase_queue : std::uint8_t;

// A count that warns on standard error when a value reaches it, then
// raises itself by half the value; thresholds only grow.
class high_water_mark {
public:
    high_water_mark(std::string name, int threshold) : name_(std::move(name)), threshold_(threshold) {}
    // True (with the warning) when `value` reached the threshold.
    bool check(int value);
    int threshold() const noexcept { return threshold_; }

private:
    std::string name_;
    int threshold_;
};

// One run phase, kept for the statistics lines.
struct run_statistics_record {
    item i;
    int sleeps = 0;
    int readings = 0;
    moment when;
    moment start;
    moment end;
};

// Thrown inside the run loop to end it when the queues are empty and the
// loop was told to stop then.
struct stop_run_loop {};

// The engine. It is the engine body (queues, clock, event loop and task
// serializers come from engine_core), the document's read-write listener
// (registered at the first reset), and the main task serializer. It is
// reached through `sequencer` handles; everything but the accessors noted
// as such runs on the engine thread or with the document lock held.
class sequencer_impl : public engine_core, public trevo::read_write_listener {
public:
    struct construction {
        std::shared_ptr<kerrow::timer> timer;
        std::shared_ptr<synchronizer> sync;
        std::shared_ptr<kerrow::asyncore> core;
        std::shared_ptr<kerrow::line_logger> logger;
        std::shared_ptr<kerrow::watchdog_impl> watchdog;
        float preschedule = 5.0f;
        int rounds_without_sleep = 1000;
        std::filesystem::path writable_data_directory;
        kerrow::time http_client_timeout;
        // Where plug-ins are loaded from; empty: default_plugin_directory().
        std::filesystem::path plugin_directory;
    };

    // On the thread that will run the loop (its watcher is made here).
    explicit sequencer_impl(construction const& c);
    ~sequencer_impl() override;

    sequencer self() { return engine_core::self(); }

    // -- accessors -----------------------------------------------------------
    std::shared_ptr<kerrow::protocols::http::client_interface> get_http_client() const;
    kerrow::time http_client_timeout() const noexcept { return http_client_timeout_; }
    std::shared_ptr<atom_conflict_resolver> get_atom_conflict_resolver() const { return atoms_; }
    std::shared_ptr<kerrow::line_logger> const& line_logger() const noexcept { return line_logger_; }
    kerrow::logger_ptr get_logger(trevo::node const& settings) const;
    std::filesystem::path const& writable_data_directory() const noexcept { return data_directory_; }
    float preschedule() const noexcept { return preschedule_; }
    void set_flags(bool be_verbose, bool initialize_plugins) noexcept {
        be_verbose_ = be_verbose;
        initialize_plugins_ = initialize_plugins;
    }
    bool needs_initialization() const noexcept { return needs_initialization_; }
    bool statistics_enabled() const noexcept { return statistics_; }

    // -- settings read at every locked pass ---------------------------------
    // log_level and pre_schedule of the settings element; a value that is
    // not a number is replaced in the tree by the one in force.
    void read_log_level();
    void read_pre_schedule();

    // -- run loop --------------------------------------------------------------
    void run(bool stop_when_idle, bool no_wait);
    // Clears the run flag and wakes the event loop so that run() sees it.
    void stop();
    bool is_running() const noexcept { return running_.load(std::memory_order_relaxed); }

    // -- initialisation and reset --------------------------------------------
    void reset(trevo::node const& settings);
    // reset with /scheduler (created when missing); the lock is held.
    void locked_reinitialize();
    // Loads and initialises the plug-ins, initialises the handler entries
    // and plans /logic/init, when a reset asked for it.
    void ensure_initialized();
    // Makes the handler of one entry; true when the entry is disabled.
    bool ensure_handler_initialization(trevo::node entry);
    // Empties the actor cache without deactivating (for destroy).
    void release_actors();
    // Lets go of the items queued since the reset, while the engine can
    // still release their data (for destroy; the lock is held).
    void release_queued_items();
    plugin_set const& plugins() const noexcept { return *plugins_; }
    std::filesystem::path const& plugin_directory() const noexcept { return plugin_directory_; }

    // -- handler registry ------------------------------------------------------
    void add_actor_factory(std::string const& name, sequencer::actor_factory f);
    void remove_actor_factory(std::string const& name);
    void add_filter_factory(std::string const& name, sequencer::filter_factory f);
    void remove_filter_factory(std::string const& name);
    void add_iterator_factory(std::string const& name, sequencer::iterator_factory f);
    void remove_iterator_factory(std::string const& name);
    bool actor_type_exists(std::string const& name) const { return actor_factories_.count(name) != 0; }
    bool filter_type_exists(std::string const& name) const { return filter_factories_.count(name) != 0; }
    bool iterator_type_exists(std::string const& name) const { return iterator_factories_.count(name) != 0; }
    std::vector<std::string> actor_factory_names() const;
    std::vector<std::string> filter_factory_names() const;
    std::vector<std::string> iterator_factory_names() const;
    // Removes every factory whose name is not in the lists.
    void remove_factories_except(std::vector<std::string> const& actors, std::vector<std::string> const& filters,
                                 std::vector<std::string> const& iterators);

    actor find_actor(std::string type, std::string instance) override;
    actor find_actor_for(item const& i, std::string type, std::string instance) override;
    filter find_filter(std::string type, std::string instance);
    bool has_filter(std::string type, std::string instance) const;
    node_iterator find_iterator(trevo::node const& element, item const& i, kerrow::logger_ptr logger);
    trevo::node get_handler_entry(std::string const& instance) const;
    trevo::node get_handler_settings(std::string const& instance) const;
    trevo::node acquire_handler_element(std::string const& type, std::string const& instance);
    trevo::node create_new_handler_element(std::string const& type, std::string const& instance);
    // The caches, for publishing sub-handlers.
    std::map<std::string, actor>& actor_cache() noexcept { return actor_cache_; }
    std::map<std::string, filter> const& filter_cache() const noexcept { return filter_cache_; }

    // -- element listeners and flattening --------------------------------------
    void add_element_listener(trevo::node const& element, item_impl* i) override;
    void remove_element_listener(trevo::node const& element, item_impl* i) override;
    // The active items of the element.
    std::vector<item> collect_items(trevo::node const& element) const;
    bool has_items(trevo::node const& element) const;
    // The elements with items that deactivating `entry` reaches (the
    // children of an entry, and theirs while they are entries), found from
    // the items' side; none when that costs more than walking its children.
    std::optional<std::vector<trevo::node>> elements_with_items_within(trevo::node const& entry) const;
    std::optional<std::string> flatten_with_filter(item const& i) override;
    bool ready_with_filter(item const& context, trevo::node const& element, std::function<void()> done) override;

    // -- document change dispatch ------------------------------------------------
    // The document's changes, on the changing thread under the lock: traced
    // at level 80, passed on to the items of the element concerned (posted
    // as named tasks, text changes at once), and handler entries of the
    // settings element withdrawn or made again as their mode changes.
    void child_inserted(trevo::node const& parent, trevo::node const& child) override;
    void child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const& sibling) override;
    void child_replaced(trevo::node const& parent, trevo::node const& old_child, trevo::node const& new_child,
                        trevo::node const& next_sibling) override;
    void child_moved(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                     std::string const& old_entry_name, trevo::node const& old_previous_sibling) override;
    void child_moved_away(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                          std::string const& old_entry_name, trevo::node const& old_previous_sibling) override;
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;
    void text_changed(trevo::node const& text, std::string const& old_text, std::string const& new_text) override;
    // Document events seen so far.
    std::uint64_t event_count() const noexcept { return event_count_; }

    // -- reports ---------------------------------------------------------------
    void report_error(std::string const& summary, std::string const& description);
    void report_note(std::string const& text);
    // The settings element's `status` and, on a terminal, its title.
    void set_status(std::string const& text);
    void print_short_queue_status_to_stream(std::ostream& out) const;
    void print_long_queue_status_to_stream(std::ostream& out) const;
    void write(std::ostream& out) const { print_long_queue_status_to_stream(out); }
    std::shared_ptr<deprecation_manager> get_deprecation_manager() const { return deprecation_; }
    void set_deprecation_manager(std::shared_ptr<deprecation_manager> m) { deprecation_ = std::move(m); }

    // -- persistence -------------------------------------------------------------
    void set_persister(std::shared_ptr<persister> p) { persister_ = std::move(p); }
    std::shared_ptr<persister> const& get_persister() const noexcept { return persister_; }

private:
    struct loop_state;

    // find_actor; `unresolved` is set when the entry names no factory that
    // exists (the level-20 failures), not when there is simply no actor.
    actor lookup_actor(std::string type, std::string instance, bool& unresolved);

    // The run loop's steps.
    float locked_pass(loop_state& st);
    float round(loop_state& st);
    // After a run phase: the time the event loop may have before the next
    // run item is taken, or 0 when the pass goes on.
    float check_pre_queue(loop_state& st, moment const& now);
    float check_run_queue(loop_state& st, moment const& now);
    bool check_post_queue(moment const& now);
    // A phase that waited in its place goes on as that phase: its work's
    // error fails it, else its rest runs.
    void go_on_in_place(char const* phase, phase_queue q, item const& i, std::function<void(item const&)> const& rest,
                        std::exception_ptr const& error);
    bool print_statistics();
    void send_feedback(moment const& now, float spare);
    // Under the document lock: the waiting document tasks, until none is
    // left (true) or `time_up()` (none: all of them).
    bool run_document_tasks(std::function<bool()> const& time_up = {});
    void slow_phase_check(char const* name, moment const& start, item const& i, actor const& a);
    void very_delayed(item const& i, float time_left);
    // An actor phase that threw: the actor fails, the item is deactivated
    // and reported; the loop goes on.
    void phase_failed(char const* phase, item const& i, actor const& a, std::exception_ptr error);
    // A handler entry whose factory threw during initialisation: logged and
    // reported as a handler failure.
    void handler_creation_failed(trevo::node const& entry, std::string const& text);
    std::string busy_text(loop_state const& st) const;
    // The handler entry whose logger an element's phases run under.
    trevo::node fetch_handler_settings(trevo::node const& element) const;
    // Nanoseconds on the monotonic reading of the engine's base clock.
    std::int64_t monotonic_now() const;
    // Under the document lock.
    bool queues_changed() const noexcept;
    // Without it: each takes the lock if it is free.
    bool queues_changed_now();
    void ask_for_a_short_slice();
    void store_queue_sizes_now();

    // The deferred parts of change dispatch, run as tasks of the engine.
    template <class F>
    void post_task(std::string const& name, F f);
    void fire_child_inserted(trevo::node const& parent, trevo::node const& child);
    void fire_child_removed(trevo::node const& parent, trevo::node const& child);
    void fire_child_moved(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                          std::string const& old_entry_name);
    void fire_child_moved_away(trevo::node const& new_parent, trevo::node const& child,
                               trevo::node const& old_parent, std::string const& old_entry_name);
    void fire_attribute_changed(trevo::node const& element, std::string const& name, std::string const& old_value,
                                std::string const& new_value);
    // Attribute changes in a row (a handler's write-back of thousands)
    // share a task: a change joins the last one's while that task is the
    // last queued, so the items hear them in the order of a task each.
    struct attribute_change {
        trevo::node element;
        std::string name, old_value, new_value;
    };
    using attribute_changes = std::vector<attribute_change>;
    void queue_attribute_change(attribute_change change);
    // Whether an active item hears a change of `element`'s: its own or its
    // parent's.
    bool items_hear(trevo::node_impl* element) const;
    void fire_attribute_changes(attribute_changes const& changes);
    void deactivate_removed_element(trevo::node const& element);
    void enable_handler(trevo::node const& entry);
    void disable_handler(std::string const& instance);
    // A handler entry leaving the settings element (or turning disabled)
    // loses its cached actor.
    void ensure_no_handler(trevo::node const& parent, trevo::node const& child);

    std::shared_ptr<kerrow::line_logger> line_logger_;
    std::shared_ptr<kerrow::clock> monotonic_clock_; // the base timer, when it has a monotonic reading
    std::shared_ptr<atom_conflict_resolver> atoms_;
    std::shared_ptr<kerrow::curl_core> curl_;
    std::shared_ptr<kerrow::protocols::http::client> http_;
    std::shared_ptr<synchronizer> sync_;
    std::shared_ptr<kerrow::watchdog_impl> watchdog_;
    std::shared_ptr<deprecation_manager> deprecation_;
    std::map<std::string, actor> actor_cache_;
    std::map<std::string, filter> filter_cache_;
    float preschedule_;
    int rounds_without_sleep_;
    std::unique_ptr<engine_watcher> watcher_;
    std::filesystem::path data_directory_;
    bool needs_initialization_ = true;
    bool very_delayed_reported_ = false;
    bool statistics_ = false;
    std::atomic<bool> running_{false};
    bool be_verbose_ = true;
    bool initialize_plugins_ = true;
    bool listening_ = false;
    std::shared_ptr<persister> persister_;
    std::deque<run_statistics_record> statistics_records_;
    int sleeps_ = 0;
    high_water_mark rounds_mark_{"rounds without sleep", 256};
    high_water_mark lateness_mark_{"lateness", 6};
    kerrow::time http_client_timeout_;
    std::unique_ptr<plugin_set> plugins_;
    std::filesystem::path plugin_directory_;
    std::uint64_t event_count_ = 0;
    // The changes of the last attribute task queued (under the document
    // lock) and its number in the queue: read only while that task is the
    // last one queued (is_last_task), which holds them.
    attribute_changes* queued_changes_ = nullptr;
    std::uint64_t queued_changes_task_ = 0;
    // An element's items in a tree, not a hash set: 100,000 items of one
    // element (a loop's body, a sentinel's hook) grew a hash set by
    // relinking it whole in one insertion, 10-20 ms each time.
    std::unordered_map<trevo::node_impl*, std::set<item_impl*>> element_listeners_;
    std::uint64_t element_listeners_changes_ = 0;
    // The last parent items_hear looked up, while the items are unchanged.
    struct heard_parent {
        trevo::node_impl* parent = nullptr;
        std::uint64_t changes = 0;
        bool heard = false;
    };
    mutable heard_parent heard_parent_;
    std::unordered_map<std::string, sequencer::actor_factory> actor_factories_;
    std::unordered_map<std::string, sequencer::filter_factory> filter_factories_;
    std::unordered_map<std::string, sequencer::iterator_factory> iterator_factories_;
};

} // namespace tollary::schedule
