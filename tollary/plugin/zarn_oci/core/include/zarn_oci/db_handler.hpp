#pragma once

// The database namespace handler: one part of the document tree, below its
// name space, backed by database elements. A fetch for "<ns>/<id>" (or a
// path inside that element) becomes a job of the background fetcher
// (async_db_fetcher.hpp); queue messages keep the elements current
// (message_consumer.hpp); unreferenced elements are removed after the
// eviction delay.
//
// Life: the constructor reads the settings (handler_settings.hpp) and
// starts the start-up thread, which connects (retrying with a growing
// delay while the database is unreachable), loads the session library,
// makes the session, the consumer, the queue client and the fetcher, and
// reports each step in the `status` of the handler's `namespace` entry.
// Requests that arrive before that wait and are handed to the fetcher in
// their order once it runs. A start-up that fails after connecting leaves
// the handler `failed`: its held and later requests get "error: Failed to
// load from db.". Without the parameter-table library it is `stopped` and
// requests are dropped.
//
// Threads and locks: the engine thread (under the document lock)
// constructs, destroys and calls async_fetch and ref_removed; the
// start-up thread does every database step and never touches the tree
// (status_tasks.hpp); the fetcher's and the queue client's threads start
// during the start-up. The mutex guards the state and the held requests
// and is held only while they are read or changed; the start-up sets
// `ready` and hands the held requests over in one hold of it.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dbapi/db_session_interface.hpp"
#include "dbapi/queuecourier.hpp"
#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/async/thread_loop.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "trevo/namespace_manager.hpp"
#include "trevo/node.hpp"
#include "zarn_oci/async_db_fetcher.hpp"
#include "zarn_oci/handler_settings.hpp"
#include "zarn_oci/message_consumer.hpp"

namespace tollary::plugin {

// What any namespace handler of the plug-in needs: its prefix, its settings
// entry, the engine's shared event loop and a logger of its own (a
// sub-logger named after the prefix's last step, at the entry's log_level),
// and the delayed removal of unreferenced entries.
class namespace_handler_base : public trevo::namespace_handler {
public:
    namespace_handler_base(std::string prefix, trevo::node settings_node, std::shared_ptr<kerrow::asyncore> event_loop,
                           kerrow::logger_ptr const& logger);
    ~namespace_handler_base() override;

    // With a delay above 0: the task "namespace_mgr delete unreferenced
    // item" that many seconds later (delete_unreferenced_item).
    void ref_removed(std::string const& uri, trevo::node target) override;
    // Seconds; 0 keeps unreferenced entries.
    virtual unsigned eviction_delay() const = 0;

    std::string const& prefix() const noexcept { return prefix_; }
    kerrow::logger_ptr const& logger() const noexcept { return logger_; }

protected:
    std::string const prefix_;
    trevo::node const settings_node_;
    std::shared_ptr<kerrow::asyncore> const event_loop_;
    kerrow::logger_ptr const logger_;
};

// Removes the entry at `path` unless a path listener is registered at or
// below it (or the document has no path mapper: a line on the standard
// error stream); a missing entry is no error. Takes the document lock.
void delete_unreferenced_item(trevo::document const& doc, std::string const& path);

enum class db_handler_state {
    created,    // constructed; the start-up has not begun
    connecting, // the start-up runs
    ready,      // the fetcher runs: requests go to it
    stopped,    // destroyed, or no parameter-table library: requests are dropped
    failed,     // the start-up failed after connecting: requests fail
};

class db_handler : public namespace_handler_base {
public:
    // Under the document lock. Adds the missing setting entries to `entry`;
    // throws std::system_error (a std::runtime_error) when the start-up
    // thread cannot be started.
    db_handler(std::string const& name_space, trevo::node const& entry, std::shared_ptr<kerrow::asyncore> event_loop,
               std::weak_ptr<kerrow::task_serializer> serializer, kerrow::logger_ptr const& logger);
    // Stops the start-up (a wait between attempts ends at once; a database
    // call in progress runs to its end, within the drivers' time-outs) and
    // joins it; stops the fetcher and leaves its join to a task on the
    // event loop; destroys the queue client (which stops its thread).
    ~db_handler() override;

    void async_fetch(std::string const& uri, trevo::node target) override;
    unsigned eviction_delay() const override { return static_cast<unsigned>(eviction_delay_.load()); }

    // "<text>\n" at level 40; "Error : <text>\n" at level 20.
    void log_info(std::string const& text) const;
    void log_error(std::string const& text) const;

    db_handler_state state() const;
    // The client language the start-up settled on (the parameter table's
    // claim, else the default); read once state() is ready.
    std::string language() const { return setting("nls_lang"); }

private:
    void start_up(trevo::node entry, std::weak_ptr<kerrow::task_serializer> serializer);
    void connect_with_retry(trevo::node const& entry);
    bool try_connect(trevo::node const& entry);
    void log_connecting() const;
    bool is_stopped() const;
    // The start-up gave up after connecting: held requests fail.
    void fail_start_up();
    void post_status(trevo::node const& entry, std::string const& text) const;
    std::string setting(char const* key) const;

    std::shared_ptr<message_consumer> consumer_;
    std::unique_ptr<storeback::queuecourier::queuecourier> queue_client_;
    std::shared_ptr<async_db_fetcher> fetcher_;
    std::unique_ptr<kerrow::thread::scoped_thread_loop_runner> fetch_runner_;
    std::unique_ptr<storeback::storeback> session_factory_;
    settings_map settings_;
    bool verbose_ = false;
    std::thread start_up_thread_;
    mutable std::mutex mutex_;
    // Wakes the wait between connection attempts: a stop, or a move of a
    // hand-moved clock.
    std::condition_variable wake_;
    db_handler_state state_ = db_handler_state::created;
    std::vector<fetch_job> pending_;
    std::atomic<int> eviction_delay_{360};
    std::shared_ptr<void> clock_subscription_;
};

} // namespace tollary::plugin
