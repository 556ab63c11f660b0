#pragma once

// One live update of one element as one HTTP exchange: the element's data
// is POSTed to the update service URL of the item's command; a "200" whose
// payload has exactly the element's fields becomes the element's data; the
// outcome goes to an observer. The client's notifications arrive on its
// event-loop thread and are handed, as tasks, to the engine's main
// serializer: everything that touches the element runs there.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/http/receiver.hpp"
#include "sendoff/live_update_observer.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {
class generic_element;
}

namespace tollary::plugin::live_update {

// "application/vnd.morvane.payload+xml".
extern char const* const payload_content_type;

class live_update_dispatch : public kerrow::protocols::http::http_receiver_interface,
                             public std::enable_shared_from_this<live_update_dispatch> {
public:
    live_update_dispatch(std::shared_ptr<schedule::moment_timer const> timer, schedule::weak_sequencer engine,
                         schedule::item sub_item, trevo::node element_node,
                         std::shared_ptr<generic_element> element, std::int64_t timeout, std::string url_text,
                         std::shared_ptr<live_update_observer> observer);
    ~live_update_dispatch() override;

    // The client's thread: each posts the matching handle_ call.
    void on_response(kerrow::protocols::http::response const& r) override;
    void on_error(std::string const& text) override;
    void on_cancelled(std::string const& text) override;

    // Engine side, under the document lock.
    void handle_response(kerrow::protocols::http::response const& r);
    void handle_failure(std::string const& text);
    void handle_cancel(std::string const& text);

private:
    void post(std::function<void()> work, char const* name);
    // The failure message, or none for success.
    std::optional<std::string> apply_response(kerrow::protocols::http::response const& r);

    schedule::item item_;
    std::int64_t timeout_;
    schedule::moment start_;
    trevo::node element_node_;
    std::shared_ptr<generic_element> element_;
    kerrow::logger_ptr logger_;
    std::shared_ptr<schedule::moment_timer const> timer_;
    schedule::weak_sequencer engine_;
    std::string url_text_;
    std::shared_ptr<live_update_observer> observer_;
};

// Sends the item's update (its actor data must be a live_update_config)
// and returns; the outcome reaches `observer` later. The request lives as
// the actor data of a sub-item of `i` for the element: when that ends, the
// request is cancelled. live_update_error "Live update error: ..." when
// the element object cannot be made.
void post_payload(schedule::sequencer const& engine, schedule::item const& i, trevo::node const& element_node,
                  std::shared_ptr<live_update_observer> observer, kerrow::logger_ptr const& logger);

// The text sent: the `payload_xml` child whose `usage` is "updating" as it
// is, else the element's data serialised (empty for kinds without data).
std::string get_payload_xml(std::shared_ptr<generic_element> const& element, trevo::node const& element_node);

// "<label> ": the item's "__protocol_transport_label__" (entry, attribute
// or variable) in angle brackets and a blank, the head of log lines about
// an item.
std::string item_log_prefix(schedule::item const& i);

} // namespace tollary::plugin::live_update
