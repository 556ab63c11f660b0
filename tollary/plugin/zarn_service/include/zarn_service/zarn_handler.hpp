#pragma once

// The namespace handler of one resolve entry of the client product's
// service document: content below its tree path (the prefix) that is not in
// memory is fetched over HTTP from the entry's URI template and placed
// below the prefix. One transfer per element id at a time, at most 1001 in
// flight (further ids wait in order), the outcome written into the status
// of every node that asked, failures remembered for ten minutes, elements
// nobody refers to any more evicted after the eviction delay.
//
// No lock of its own: everything runs under the document lock, either in
// the namespace manager's calls or in steps of its coroutines, which are
// tasks of the engine's low-priority task serializer. Parses run on the
// handler's own threads and touch nothing of the handler.

#include "zarn_feed/service_document.hpp"
#include "zarn_service/xml_parser_pool.hpp"

#include "coro/task_serializer_handler.hpp"

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "trevo/namespace_manager.hpp"
#include "trevo/node.hpp"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kerrow {
class curl_core;
}

namespace tollary::plugin::quenby {

class zarn_handler : public trevo::namespace_handler {
public:
    // A transfer starts while at most this many are in flight (so 1001 run).
    static constexpr unsigned transfer_limit = 1000;

    struct pending_request {
        // In the order they asked; a node that asked twice is here twice.
        std::vector<trevo::node> waiting_nodes;
        bool in_progress = false;
        bool retry_pending = false;
        // Shared with the forget coroutine; present (and true) while the
        // request has failed and nothing asks again.
        std::shared_ptr<bool> forget_token;
    };

    zarn_handler(kerrow::logger_ptr logger, trevo::document doc, std::string prefix, service_collection entry,
                 kerrow::weak_task_serializer serializer, unsigned eviction_delay,
                 std::shared_ptr<kerrow::curl_core> curl, bool insecure);
    // Shuts the coroutines down (waiting for a running step), then stops the
    // parser threads; waiting nodes get no final status.
    ~zarn_handler() override;

    void async_fetch(std::string const& path, trevo::node target) override;
    void ref_removed(std::string const& path, trevo::node target) override;

    // The changelog's operations (update service).
    // "insert": fetch again when a request is under way or failed.
    void retry_element(std::string const& id);
    // "update": fetch again when the element is in the tree.
    void refresh_element(std::string const& id);
    // "delete": take the element out of the tree.
    void remove_element(std::string const& id);

    // The outcome of one fetch.
    void request_succeeded(std::string const& id);
    void request_failed(std::string const& id);
    // After each ended transfer: starts the oldest queued id if there is room.
    void start_queued_requests();

    std::string const& prefix() const noexcept { return prefix_; }
    service_collection const& entry() const noexcept { return entry_; }
    unsigned transfers_in_flight() const noexcept { return in_flight_; }
    std::size_t queued_requests() const noexcept { return queue_.size(); }
    // The table entry of the id, or null.
    pending_request const* find_request(std::string const& id) const;

private:
    void request_element(std::string const& id);
    void queue_request(std::string const& id);
    void start_request(std::string const& id);
    void transfer_ended();
    trevo::node namespace_entry();
    // Drops a removed subtree in a task of its own: the recursive release
    // of a deep element must not run on a coroutine's small stack.
    void release_later(trevo::node removed);

    // The coroutines (each step a serializer task). They change no tree
    // themselves: outcomes, merges and removals run as plain serializer
    // steps of the same handler, on the engine thread's own stack, since
    // tree changes call listeners and release subtrees recursively, which a
    // coroutine's small stack does not bear for deep elements.
    void fetch_element(std::string const& id, coro::yield_context const& yield);
    void forget_request(std::string const& id, std::shared_ptr<bool> const& token, coro::yield_context const& yield);
    void evict_element(std::string const& path, coro::yield_context const& yield);
    // The plain steps: request_failed later; the eviction after its wait;
    // the parse's result (name check, then merge or append).
    void fail_later(std::string const& id);
    void evict_now(std::string const& path);
    void place_element(std::string const& id, std::string const& url, trevo::node const& parsed);

    kerrow::logger_ptr logger_;
    trevo::document doc_;
    service_collection entry_;
    std::string prefix_;
    std::shared_ptr<kerrow::curl_core> curl_;
    kerrow::weak_task_serializer serializer_;
    unsigned eviction_delay_;
    std::deque<std::string> queue_;
    std::map<std::string, pending_request> requests_;
    xml_parser_pool parsers_;
    unsigned in_flight_ = 0;
    bool insecure_;
    coro::task_serializer_handler coroutines_;
};

} // namespace tollary::plugin::quenby
