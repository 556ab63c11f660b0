#include "sendoff/live_update_dispatch.hpp"

#include <optional>
#include <sstream>
#include <utility>

#include "element_library/element_factory.hpp"
#include "element_library/errors.hpp"
#include "element_library/graphic_element.hpp"
#include "element_library/graphic_element_visitor.hpp"
#include "element_library/ref_element.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/disposable.hpp"
#include "kerrow/protocols/http/client_interface.hpp"
#include "kerrow/protocols/http/http_error.hpp"
#include "sendoff/live_update_config.hpp"
#include "sendoff/service_answer.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::live_update {

char const* const payload_content_type = "application/vnd.morvane.payload+xml";

namespace {

namespace tu = trevo::treeutil;
namespace http = kerrow::protocols::http;

// The request of an update, held by its sub-item: when the sub-item ends,
// the request is cancelled.
class pending_request : public schedule::item_data {
public:
    explicit pending_request(kerrow::disposable_ptr d) : request_(std::move(d)) {}

private:
    kerrow::scoped_dispose request_;
};

bool is_updating_payload_xml(trevo::node const& element_node) {
    trevo::node const payload_xml = tu::find_child_element(element_node, "payload_xml");
    return payload_xml && payload_xml->get_attribute("usage") == "updating";
}

std::string serialise_element_payload(std::shared_ptr<generic_element> const& element) {
    morflib::payload payload;
    try {
        element->accept(std::make_shared<graphic_element_visitor>(
            [&](graphic_element& g) {
                if (auto own = g.get_payload()) payload = std::move(*own);
            },
            [](ref_element&) {}));
    } catch (invalid_element const&) {
        // A kind without data sends an empty payload.
    }
    std::ostringstream out;
    payload.serialise(out, false);
    return out.str();
}

char const* parse_reason(morflib::parse_status s) {
    switch (s) {
    case morflib::parse_status::read_error: return "Error reading from file/stream";
    case morflib::parse_status::out_of_memory: return "Could not allocate memory";
    case morflib::parse_status::syntax_error: return "XML syntax error";
    case morflib::parse_status::semantic_error: return "MORF semantic error";
    default: return "";
    }
}

} // namespace

std::string item_log_prefix(schedule::item const& i) {
    return "<" + schedule::get_string(i, "__protocol_transport_label__") + "> ";
}

std::string get_payload_xml(std::shared_ptr<generic_element> const& element, trevo::node const& element_node) {
    if (is_updating_payload_xml(element_node))
        return tu::simple_flatten(tu::find_child_element(element_node, "payload_xml"));
    return serialise_element_payload(element);
}

live_update_dispatch::live_update_dispatch(std::shared_ptr<schedule::moment_timer const> timer,
                                           schedule::weak_sequencer engine, schedule::item sub_item,
                                           trevo::node element_node, std::shared_ptr<generic_element> element,
                                           std::int64_t timeout, std::string url_text,
                                           std::shared_ptr<live_update_observer> observer)
    : item_(std::move(sub_item)),
      timeout_(timeout),
      start_(timer->now()),
      element_node_(std::move(element_node)),
      element_(std::move(element)),
      logger_(kerrow::get_logger_context()),
      timer_(std::move(timer)),
      engine_(std::move(engine)),
      url_text_(std::move(url_text)),
      observer_(std::move(observer)) {}

live_update_dispatch::~live_update_dispatch() = default;

void live_update_dispatch::post(std::function<void()> work, char const* name) {
    schedule::sequencer const engine = engine_.lock();
    if (!engine) return;
    engine.get_task_serializer()->add_task(
        [self = shared_from_this(), work = std::move(work)] {
            kerrow::scoped_logger_context const context(self->logger_);
            work();
        },
        name);
}

void live_update_dispatch::on_response(http::response const& r) {
    post([this, r] { handle_response(r); }, "serialized got_response");
}

void live_update_dispatch::on_error(std::string const& text) {
    post([this, text] { handle_failure(text); }, "serialized operation_failed");
}

void live_update_dispatch::on_cancelled(std::string const& text) {
    post([this, text] { handle_cancel(text); }, "serialized got_response");
}

void live_update_dispatch::handle_response(http::response const& r) {
    std::optional<std::string> failure;
    // The element library may refuse the answer's data (a template without
    // layers, a field its model does not know): that fails the update
    // instead of leaving the item waiting for an outcome that never comes.
    try {
        failure = apply_response(r);
    } catch (std::exception const& e) {
        failure = std::string("Live update error: ") + e.what();
    }
    if (failure)
        observer_->update_failed(*failure);
    else
        observer_->update_succeeded();
}

std::optional<std::string> live_update_dispatch::apply_response(http::response const& r) {
    std::string const path = element_->get_path();
    if (timeout_ != 0 && timer_->now().system() - start_.system() > kerrow::timedelta::seconds(timeout_))
        return "Timeout exceeded by the update service " + url_text_ + " for element " + path +
               ", aborting update and playout." + "The update service responsed too slow.";
    if (logger_->should_log(50))
        logger_->write(50, item_log_prefix(item_) + "Got response for element " + path +
                               " with response code: " + r.status_code + "\n");
    if (logger_->should_log(60)) logger_->write(60, "HTTP got response: " + r.body + "\n");
    if (r.status_code != "200") {
        service_error const e = parse_service_error(r, element_node_->get_document());
        return "Aborting update of the element " + path + ", due to an unexpected response from " +
               "the update service " + url_text_ + ". " + e.describe();
    }
    morflib::payload returned;
    morflib::parse_status const status = morflib::morf_to_payload(r.body).parse(returned);
    if (status != morflib::parse_status::ok)
        return "Incorrect data returned from the update service " + url_text_ + " for element " + path + " (" +
               parse_reason(status) + ").";
    bool match = false;
    try {
        element_->accept(std::make_shared<graphic_element_visitor>(
            [&](graphic_element& g) { match = fields_match(returned, g); }, [](ref_element&) {}));
    } catch (invalid_element const&) {
        match = false;
    }
    if (!match) {
        if (logger_->should_log(30))
            logger_->write(30, item_log_prefix(item_) + "The fields returned from Scrivel Service and " +
                                   "the fields in element data do not match. Element: " + path + ".\n");
        return std::nullopt;
    }
    try {
        element_->accept(std::make_shared<graphic_element_visitor>(
            [&](graphic_element& g) { g.set_payload(returned, true); },
            [](ref_element& ref) {
                if (auto const& referred = ref.get_referred_element())
                    ref.set_description(referred->get_description());
            }));
    } catch (invalid_element const&) {
    }
    if (is_updating_payload_xml(element_node_))
        tu::set_simple_text(tu::find_child_element(element_node_, "payload_xml"), r.body);
    return std::nullopt;
}

void live_update_dispatch::handle_failure(std::string const& text) {
    observer_->update_failed("Cannot POST the morf payload of element " + element_->get_path() +
                             " to the update service " + url_text_ + " (due to " + text + " )");
}

void live_update_dispatch::handle_cancel(std::string const& text) { observer_->update_canceled(text); }

void post_payload(schedule::sequencer const& engine, schedule::item const& i, trevo::node const& element_node,
                  std::shared_ptr<live_update_observer> observer, kerrow::logger_ptr const& logger) {
    auto const config = i.get_actor_data<live_update_config>();
    if (!config) throw live_update_error("Live update error: the item carries no live-update settings.");
    std::string const command = i.variable("command");
    kerrow::net::uri const url = config->url_for(command);
    std::int64_t const timeout = config->timeout_for(command);
    std::shared_ptr<generic_element> element;
    try {
        element = create_element(element_node, logger);
    } catch (element_collection_error const& e) {
        throw live_update_error(std::string("Live update error: ") + e.what());
    }
    std::string const body = get_payload_xml(element, element_node);
    if (logger && logger->should_log(70)) logger->write(70, "HTTP post: " + body + "\n");

    kerrow::protocols::rfc822_headers headers;
    headers.insert("Content-Type", payload_content_type);
    headers.insert("Expect", "");
    http::request request = http::request::POST(url, headers, body);
    // The answer time is checked when the answer comes; the client's limit
    // makes a service that never answers fail the update as well.
    if (timeout > 0) request.timeout = kerrow::timedelta::seconds(timeout);

    auto const client = engine.get_http_client();
    if (!client) throw live_update_error("Live update error: the engine has no HTTP client.");
    schedule::item const sub = i.subitem(element_node);
    auto const exchange = std::make_shared<live_update_dispatch>(engine.get_timer(), engine.get_weak_reference(), sub,
                                                                 element_node, element, timeout, url.string(),
                                                                 std::move(observer));
    kerrow::disposable_ptr request_handle;
    try {
        request_handle = client->request(std::move(request), exchange);
    } catch (kerrow::http::http_error const& e) {
        throw live_update_error(std::string("Live update error: ") + e.what());
    }
    sub.set_actor_data(std::make_shared<pending_request>(std::move(request_handle)));
    if (logger && logger->should_log(50))
        logger->write(50, item_log_prefix(i) + "Sent data processing request for element " +
                              tu::path(element_node) + " to " + url.string() + "\n");
}

} // namespace tollary::plugin::live_update
