#pragma once

// Background fetching of database elements: requests from the tree arrive
// as fetch jobs; each pass of the fetcher's thread takes every queued job,
// reads all their element ids in one database call, stores each element
// returned (element_documents.hpp) and reports on every asking node:
// `status` and `description` emptied on success, `status` "error: Failed
// to load from db." on failure (status_tasks.hpp). A job for an id that is
// being fetched when it arrives is answered by that pass.
//
// Threads: the fetcher's own thread (kerrow::thread::scoped_thread_loop_
// runner) runs begin, iterate and sleep; any thread enqueues; the stopping
// thread calls stop (wake). The queue's mutex guards the jobs and the stop
// mark and is never held during the database call or while a job is
// examined. This thread never changes the tree nor holds the document
// lock: it parses and converts rows into detached elements, and the loop
// places them (status_tasks.hpp) while the pass waits.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dbapi/db_session_interface.hpp"
#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/thread_loop.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/xml.hpp"
#include "zarn_oci/handler_settings.hpp"

namespace tollary::plugin {

// One request: the tree path (name space, "/", id, maybe more below) and
// the node that asked (null for the push pull's jobs).
struct fetch_job_impl {
    std::string path;
    trevo::node node;
};
using fetch_job = std::shared_ptr<fetch_job_impl>;

// The queue was stopped.
class thread_queue_interrupted : public std::exception {
public:
    char const* what() const noexcept override { return "thread queue interrupted"; }
};

class fetch_job_queue {
public:
    void enqueue(fetch_job job);
    // All of them in one hold of the mutex, in order (so a waiting pass
    // takes them together).
    void enqueue_all(std::vector<fetch_job> jobs);
    // Every queued job, front first; waits while there is none.
    // thread_queue_interrupted once stopped (also with jobs queued).
    std::vector<fetch_job> take_all();
    // The front job, or null when the queue is empty;
    // thread_queue_interrupted once stopped.
    fetch_job pop_front();
    // Ends a waiting take_all, and every later one.
    void stop();
    bool stopped() const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable queue_empty_;
    std::deque<fetch_job> jobs_;
    bool stopped_ = false;
};

// The id of a path: its first step below name space + "/", read as a
// whole decimal int; -1 when that fails (no such step, the empty text, a
// path outside the name space, a number past 32 bits). Valid ids are >= 0.
int element_id_of_path(std::string const& name_space, std::string const& path);

// "[3, 7]"; "[]" for none.
std::string format_id_list(std::vector<int> const& ids);

class pass_placements;

class async_db_fetcher : public kerrow::thread::looping_function {
public:
    // Keeps a copy of the settings (verbose: "verbose" is exactly "yes";
    // the name space: "name_space"). The loop is held weakly: tasks waiting
    // on it may hold the fetcher.
    async_db_fetcher(settings_map settings, trevo::document document,
                     std::shared_ptr<storeback::db_session_interface> session,
                     std::shared_ptr<kerrow::asyncore> const& event_loop, kerrow::logger_ptr logger);
    ~async_db_fetcher() override;

    void enqueue(fetch_job job);
    void enqueue_all(std::vector<fetch_job> jobs);

    // Below-normal priority for the thread, then the push pull.
    void begin(kerrow::thread::thread_handle const& self) override;
    // One pass.
    void iterate() override;
    // Nothing while the queue runs; once it is stopped, waits for the
    // runner's stop (which interrupts the wait), so a stopped fetcher does
    // not spin until it is joined.
    void sleep() override;
    // wake().
    void stop() override;
    // Stops the queue (a waiting pass ends at once), interrupts the
    // session (which lets a call in progress run to its end) and ends a
    // pass's wait for the loop's placements (the pass then answers
    // nothing; the placements queued are still made).
    void wake();
    // True while a pass is at work (between taking its jobs and posting
    // their statuses): joining the thread would wait for the database.
    bool in_pass() const noexcept { return in_pass_.load(); }

    // The steps, public for the tests.
    // Valid ids of the batch, sorted, without duplicates; each invalid one
    // is reported on the standard output stream.
    std::vector<int> collect_ids(std::vector<fetch_job> const& batch) const;
    // Parses, converts and places one element on the calling thread (which
    // takes the document lock to place it); false when nothing was stored
    // (empty or malformed XML, no namespace root).
    bool store_fetched_element(int id, std::string const& xml);
    // With enable_push "yes" and a push_stored_procedure: a job without
    // node for every id of the push_filter's sub-category.
    void pull_pushed_elements();

private:
    std::string setting(char const* key) const;
    // Whether log(level, ...) writes: texts are built only then.
    bool logs(int level) const;
    void log(int level, std::string const& text) const;
    // store_fetched_element with the pass's reader.
    bool store_fetched_element(trevo::treeutil::xml_element_reader& reader, int id, std::string const& xml);
    // The detached element of a row (named, with its payload URI), or null
    // after reporting empty or malformed XML.
    trevo::node read_fetched_element(trevo::treeutil::xml_element_reader& reader, int id, std::string const& xml);
    // A pass's rows, in order: parsed here, placed by the loop; the ids
    // placed go to `stored` once the loop has made or dropped every
    // placement. False when a wake ended the wait first.
    bool store_fetched_elements(std::vector<storeback::db_result> const& rows, std::vector<int>& stored);
    void post_to_nodes(std::vector<fetch_job> const& jobs, std::string const& name, std::string const& value) const;

    std::weak_ptr<kerrow::asyncore> event_loop_;
    fetch_job_queue queue_;
    std::shared_ptr<storeback::db_session_interface> session_;
    settings_map settings_;
    trevo::document document_;
    bool verbose_;
    std::string name_space_;
    std::string identifier_;
    kerrow::logger_ptr logger_;
    kerrow::thread::thread_handle self_;
    std::atomic<bool> in_pass_{false};
    // The pass's placements while it waits for them, so that wake ends the wait.
    std::mutex placing_mutex_;
    std::shared_ptr<pass_placements> placing_; // under placing_mutex_
};

} // namespace tollary::plugin
