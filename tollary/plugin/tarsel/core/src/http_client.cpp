#include "tarsel_core/http_client.hpp"

#include "serialized_http_receiver.hpp"

#include "kerrow/core/base64.hpp"
#include "sequencer/actor.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <iostream>

namespace tollary::plugin::dramsey3 {

namespace {

namespace http = kerrow::protocols::http;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::int32_t effective_port(kerrow::net::uri const& u) {
    if (u.port != 0) return u.port;
    std::string const scheme = lower(u.scheme);
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return 0;
}

bool same_origin(kerrow::net::uri const& a, kerrow::net::uri const& b) {
    return lower(a.scheme) == lower(b.scheme) && lower(a.host) == lower(b.host) &&
           effective_port(a) == effective_port(b);
}

} // namespace

dramsey3_http_client::dramsey3_http_client(std::weak_ptr<http::client_interface> inner, std::string const& username,
                                           std::string const& password, kerrow::weak_task_serializer serializer,
                                           kerrow::logger_ptr logger, std::string const& service_document)
    : inner_(std::move(inner)), serializer_(std::move(serializer)), logger_(std::move(logger)),
      credentials_(kerrow::b64encode(username + ":" + password)) {
    try {
        auto const u = kerrow::net::uri::parse(service_document);
        if (!u.host.empty()) origin_ = u;
    } catch (kerrow::net::invalid_port_number_exception const& e) {
        if (logger_->should_log(20))
            logger_->stream(20) << "No request is authorised: the service document address is unusable. " << e.what()
                                << "\n";
    }
}

kerrow::disposable_ptr dramsey3_http_client::request(http::request req, http::http_receiver_ptr receiver) {
    if (origin_ && same_origin(*origin_, req.uri) && req.headers.find("Authorization") == req.headers.end())
        req.headers.insert("Authorization", "Basic " + credentials_);
    kerrow::scoped_logger_context context(logger_);
    auto wrapper =
        std::make_shared<detail::serialized_http_receiver>(serializer_, std::move(receiver), detail::client_task_names);
    auto const inner = inner_.lock();
    if (!inner) {
        wrapper->on_error("The engine's HTTP client is gone.");
        return std::make_shared<kerrow::generic_disposable>([] {});
    }
    return inner->request(std::move(req), std::move(wrapper));
}

dramsey3_disconnected_relay::~dramsey3_disconnected_relay() {
    if (disconnected_ || !request_) return;
    try {
        request_->dispose();
    } catch (std::exception const& e) {
        // Never out of a destructor, which the engine runs in a task.
        std::cerr << "Cancelling a bound request failed: " << e.what() << "\n";
    }
}

kerrow::disposable_ptr send_bound_request(schedule::item i, std::shared_ptr<http::client_interface> const& client,
                                          http::request const& req, http::http_receiver_ptr receiver) {
    auto handle = client->request(req, std::move(receiver));
    if (i) i.set_actor_data(std::make_shared<dramsey3_disconnected_relay>(handle));
    return handle;
}

schedule::item child_request_item(schedule::item const& parent) {
    return parent ? schedule::item(parent, parent.element()) : schedule::item();
}

void disconnect_bound_request(schedule::item i) {
    if (!i) return;
    if (auto relay = std::dynamic_pointer_cast<dramsey3_disconnected_relay>(i.get_actor_data_body()))
        relay->disconnect();
}

void assign_handler_actor(schedule::sequencer const& engine, schedule::item const& i, trevo::node const& settings) {
    i.action_handler(engine.find_actor(settings->get_attribute("type"), settings->get_attribute("name")));
}

} // namespace tollary::plugin::dramsey3
