#include "zarn_service/update_service.hpp"

#include "zarn_feed/changelog_poller.hpp"
#include "zarn_feed/changelog_stomp.hpp"

#include "kerrow/curl_core.hpp"
#include "kerrow/protocols/http/client.hpp"
#include "kerrow/protocols/http/poller.hpp"
#include "stomp_client/connection.hpp"

#include <utility>

namespace tollary::plugin::quenby {

namespace http = kerrow::protocols::http;
namespace stomp = kerrow::protocols::stomp;

namespace {

std::shared_ptr<changelog_entry_provider> make_feed(boost::asio::io_context& io, kerrow::logger_ptr const& logger,
                                                    std::shared_ptr<kerrow::asyncore> const& core,
                                                    std::shared_ptr<kerrow::curl_core> const& curl,
                                                    kerrow::weak_task_serializer const& serializer,
                                                    kerrow::net::uri const& changelog,
                                                    update_service::timing const& pacing) {
    auto client = std::make_shared<http::client>(curl);
    client->set_timeout(pacing.request_timeout);
    auto http_poller = std::make_shared<http::poller>(serializer, client, logger);
    http_poller->set_host_polling_interval(pacing.poll_interval);
    http_poller->set_host_max_backoff_interval(pacing.poll_max_backoff);
    auto poller = std::make_shared<changelog_poller>(logger, core, serializer, changelog, http_poller);
    auto tcp = std::make_shared<stomp::connection_factory_tcp_asio>(io, logger);
    tcp->timing.connect_timeout_ms = 5000;
    tcp->timing.heart_beat_send_ms = 500;
    tcp->timing.heart_beat_receive_ms = 5000;
    auto reconnecting = std::make_shared<stomp::auto_reconnection_factory>(tcp, serializer, logger, pacing.reconnect_delay,
                                                                           pacing.reconnect_retry);
    auto endpoints = std::make_shared<stomp::endpoint_manager>(reconnecting);
    auto receiver = std::make_shared<changelog_stomp>(logger, core, serializer, endpoints);
    return std::make_shared<changelog_entry_provider>(logger, serializer, poller, receiver);
}

} // namespace

// -- the service ---------------------------------------------------------------

update_service::update_service(boost::asio::io_context& io, kerrow::logger_ptr logger,
                               std::shared_ptr<kerrow::asyncore> core, std::shared_ptr<kerrow::curl_core> curl,
                               kerrow::weak_task_serializer serializer, kerrow::net::uri changelog,
                               timing const& pacing)
    : consumers_(std::make_shared<consumer_list>()), io_(io),
      provider_(make_feed(io, logger, core, curl, serializer, changelog, pacing)), logger_(std::move(logger)) {
    start();
}

update_service::update_service(boost::asio::io_context& io, kerrow::logger_ptr logger,
                               std::shared_ptr<changelog_entry_provider> provider)
    : consumers_(std::make_shared<consumer_list>()), io_(io), provider_(std::move(provider)),
      logger_(std::move(logger)) {
    start();
}

void update_service::start() {
    if (logger_->should_log(95)) logger_->write(95, "Started update service\n");
    // The monitoring ends with the provider; the stop handle is not needed.
    (void)provider_->start();
}

update_service::~update_service() {
    if (logger_->should_log(95)) logger_->write(95, "Shutting down update service\n");
    {
        std::lock_guard<std::mutex> lock(consumers_->lock);
        while (!consumers_->items.empty()) {
            consumer* c = consumers_->items.front();
            consumers_->items.pop_front();
            c->position_.reset();
            c->end_feed();
        }
    }
    logger_.reset();
    provider_.reset();
    consumers_.reset();
}

std::unique_ptr<update_service::consumer> update_service::make_consumer() {
    return std::make_unique<consumer>(io_, *provider_, consumers_);
}

// -- consumers -----------------------------------------------------------------

update_service::consumer::consumer(boost::asio::io_context& io, changelog_entry_provider& provider,
                                   std::shared_ptr<consumer_list> const& list)
    : list_(list), queue_(std::make_shared<queue_type>(io)), producer_(queue_->get_producer()) {
    subscription_ = provider.subscribe(std::make_shared<observer>(producer_));
    std::lock_guard<std::mutex> lock(list->lock);
    position_ = list->items.insert(list->items.end(), this);
}

update_service::consumer::~consumer() {
    unsubscribe();
    queue_->close();
}

void update_service::consumer::unsubscribe() {
    if (auto list = list_.lock()) {
        std::lock_guard<std::mutex> lock(list->lock);
        if (position_) {
            list->items.erase(*position_);
            position_.reset();
        }
    }
    if (auto s = std::exchange(subscription_, nullptr)) s->dispose();
}

// Under the list's lock, already taken out of the list.
void update_service::consumer::end_feed() {
    if (auto s = std::exchange(subscription_, nullptr)) s->dispose();
    queue_->shut_down();
}

update_service::notification update_service::consumer::pop(coro::yield_context const& yield) {
    return queue_->pop(yield);
}

// -- the observer ----------------------------------------------------------------

void update_service::observer::on_entry(changelog_entry_ptr const& entry) { producer_.push({entry, std::string()}); }
void update_service::observer::on_error(std::string const& text) { producer_.push({nullptr, text}); }
void update_service::observer::on_connected() { producer_.push({nullptr, std::string()}); }

} // namespace tollary::plugin::quenby
