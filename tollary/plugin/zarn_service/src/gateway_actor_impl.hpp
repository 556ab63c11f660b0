#pragma once

// The gateway actor's class, shared by the files of its three parts: the
// actor itself (gateway_actor.cpp), its requests and replies
// (mos_requests.cpp) and its change notifications (mos_changes.cpp).

#include "zarn_service/gateway_actor.hpp"

#include "coro/async_queue.hpp"
#include "coro/task_serializer_handler.hpp"
#include "coro/yield.hpp"

#include "mosbureau/ncsmgr.hpp"
#include "plexogateway/message.hpp"
#include "plexogateway/mosbuilder.hpp"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tollary::plugin::quenby::detail {

using plexogateway::plugin::mosbureau::ncs_entry;

class zarn_gateway_actor : public plexogateway::actor {
public:
    // What fetching an object or the id list fails with; the only failure
    // the request and change loops expect.
    class error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    zarn_gateway_actor(plexogateway::services* services, boost::asio::io_context& io,
                       std::shared_ptr<kerrow::curl_core> curl, kerrow::weak_task_serializer serializer,
                       kerrow::logger_ptr logger, kerrow::net::uri elements_uri, service_link mos_object_link,
                       std::unique_ptr<update_service::consumer> changes, bool insecure_https);
    ~zarn_gateway_actor() override;

    plexogateway::actor const* id() const override { return this; }
    std::string get_type() const override { return "MOS-DB"; }
    void put(plexogateway::message_ptr m) override;

private:
    struct list_state;

    // Requests and replies.
    void serve_requests(coro::yield_context const& yield);
    void serve(plexogateway::message_ptr const& m, coro::yield_context const& yield);
    void serve_object_request(plexogateway::message const& m, plexogateway::mosbuilder const& builder,
                              ncs_entry const& record, coro::yield_context const& yield);
    void start_push(ncs_entry const& record, coro::yield_context const& yield);
    void push_all_objects(ncs_entry const& record, coro::yield_context const& yield);
    void send_mos_list_all(ncs_entry const& record, coro::yield_context const& yield);
    void send_each_mos_obj(ncs_entry const& record, coro::yield_context const& yield);
    void send_mos_obj(std::string const& id, ncs_entry const& record, coro::yield_context const& yield);
    void list_worker(std::shared_ptr<list_state> const& state, coro::yield_context const& yield);
    void fetch_list_entry(list_state& state, std::string const& id, coro::yield_context const& yield);
    std::vector<std::string> list_object_ids(coro::yield_context const& yield);
    std::string fetch_mos_object(std::string const& id, coro::yield_context const& yield);
    std::string http_get(std::string const& url, coro::yield_context const& yield);
    void send_nack(plexogateway::mosbuilder const& builder, std::string const& obj_id,
                   plexogateway::message const& request, std::string const& description);

    // Change notifications.
    void forward_changes(coro::yield_context const& yield);
    void forward_change(changelog_entry const& entry, coro::yield_context const& yield);

    // The gateway's services, looked up for each use: a service removed
    // while the gateway stops is never kept alive here.
    void dispatch(plexogateway::message_ptr const& m) const;
    plexogateway::message_ptr create_message(std::string const& message_context, std::string const& msg,
                                             std::string const& ncsid, std::string const& mosid,
                                             std::string const& message_type,
                                             std::string const& actor_type = "MOS-DB") const;
    void set_fetcher_connected(bool on) const;
    void set_queue_connected(bool on) const;
    ncs_entry record_by_ncsid(std::string const& ncsid) const;
    ncs_entry record_by_address(std::string const& address) const;
    std::vector<std::string> connection_addresses(std::string const& actor_type) const;
    void log(int level, std::string const& text) const;

    kerrow::logger_ptr logger_;
    boost::asio::io_context& io_;
    std::shared_ptr<coro::async_queue<plexogateway::message_ptr>> inbox_;
    coro::async_queue<plexogateway::message_ptr>::producer inbox_producer_;
    coro::task_serializer_handler coroutines_;
    std::shared_ptr<kerrow::curl_core> curl_;
    std::unique_ptr<update_service::consumer> changes_;
    bool has_connections_ = false, has_ncs_manager_ = false, has_message_factory_ = false, has_dispatcher_ = false,
         has_configuration_ = false;
    kerrow::net::uri elements_uri_;
    service_link mos_object_link_;
    bool insecure_https_;
    bool started_ = false;
    std::atomic<bool> drop_reported_{false};
};

// How many objects of one push are fetched at once.
inline constexpr std::size_t push_fetches_at_once = 64;

} // namespace tollary::plugin::quenby::detail
