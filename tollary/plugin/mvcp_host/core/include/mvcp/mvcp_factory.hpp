#pragma once

// The client factory of an MVCP connection: one protocol per TCP
// connection, a buffer for commands issued before the first one, and the
// failure and loss reports.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kerrow/protocols/connector.hpp"
#include "kerrow/protocols/protocol_factory.hpp"
#include "mvcp/mvcp_protocol.hpp"
#include "mvcp/mvcp_request.hpp"

namespace tollary::plugin::mvcp {

// What the factory and its protocols call back into the connection.
struct mvcp_callback_wrapper {
    std::function<void(kerrow::connector_ptr const&, std::string const& reason)> on_lost;
    std::function<void(kerrow::connector_ptr const&, std::string const& reason)> on_failed;
    reply_function on_message;
};

class mvcp_factory : public kerrow::client_factory_base,
                     public kerrow::protocol_factory_with_logger,
                     public std::enable_shared_from_this<mvcp_factory> {
public:
    mvcp_factory(std::weak_ptr<mvcp_callback_wrapper> callbacks, kerrow::logger_ptr logger);
    ~mvcp_factory() override;

    void queue_request(mvcp_request request);
    void queue_line_request(mvcp_request request);
    // Silent: nothing queued is answered.
    void clear_queues();

    kerrow::protocol_ptr build_protocol() override;
    void client_connection_failed(kerrow::connector_ptr const& connector, std::string const& reason) override;
    void client_connection_lost(kerrow::connector_ptr const& connector, std::string const& reason) override;

    // Called by the current protocol once its connection is up.
    void on_connection_made();
    // A reply that belongs to no request (the greeting).
    void forward_unrequested(std::string const& status_line, std::vector<std::string> const& lines);

    // connect() made another factory: the buffer moves there, the current
    // protocol's waiting requests fail.
    std::deque<mvcp_request> take_buffer();
    void adopt_buffer(std::deque<mvcp_request> buffer);
    void abandon();

    std::shared_ptr<mvcp_protocol> current_protocol() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<mvcp_protocol> protocol_;
    std::deque<mvcp_request> buffer_;
    std::weak_ptr<mvcp_callback_wrapper> callbacks_;
    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin::mvcp
