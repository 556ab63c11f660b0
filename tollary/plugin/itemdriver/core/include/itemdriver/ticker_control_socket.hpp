#pragma once

// The ticker client that speaks scrollwire over TCP. Every command becomes
// one line; lines issued while there is no usable connection are buffered
// (at most 16 MiB) and start an attempt in the background, and they follow
// the negotiation line once the connection is made. A failed attempt drops
// them, restarts the ids at 1 and writes the reason into the settings
// element's `status`; a made one writes "connected" and `mode` "enabled".
// There is no reconnection without a command. In mode "test" the client
// records its lines instead and never connects.
//
// Must be owned by a shared pointer. The operations run on the engine
// thread; the connection's callbacks run on the event loop's thread, which
// in this system is the engine thread too, so the fields they share need
// no lock of their own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "itemdriver/ticker_control.hpp"
#include "itemdriver/ticker_service_protocol.hpp"
#include "kerrow/protocols/connector.hpp"
#include "kerrow/protocols/message.hpp"

namespace tollary::plugin {

// The id after `current`: ids run 1 to 2147483646, then 1 again.
std::int32_t next_command_id(std::int32_t current) noexcept;

class ticker_control_socket : public ticker_control,
                              public kerrow::client_factory_interface,
                              public kerrow::protocol_factory_interface,
                              public std::enable_shared_from_this<ticker_control_socket> {
public:
    // Most bytes of lines buffered while there is no connection; a line
    // that does not fit is dropped.
    static constexpr std::size_t pending_limit = 16 * 1024 * 1024;
    // How long a connection made while the caller waits may take.
    static constexpr std::int64_t blocking_connect_seconds = 2;

    ticker_control_socket(schedule::sequencer const& engine, trevo::node settings,
                          std::weak_ptr<ticker_event_interface> receiver, std::string port, kerrow::logger_ptr logger);
    ~ticker_control_socket() override;

    void AddTicker(std::string const& text) override;
    void SetNextGroup(std::string const& group) override;
    void AddGroupAfterGroup(std::string const& after, std::string const& group) override;
    void AddGroupToRunOncePriorityQueue(std::string const& group) override;
    void AddGroupFromText(std::string const& t1, std::string const& t2, std::string const& t3, std::string const& t4,
                          std::string const& t5, std::string const& t6, std::string const& t7, std::int32_t n,
                          std::string const& t8, std::string const& t9) override;
    void Flush() override;
    void AddGroupAfterCurrent(std::string const& group) override;
    void ClearAll() override;
    void DeleteGroupWhenInactive(std::string const& group) override;
    void AddTTLGroupFromText(std::string const& t1, std::string const& t2, std::string const& t3,
                             std::string const& t4, std::string const& t5, std::string const& t6,
                             std::string const& t7, std::int32_t n, std::string const& t8, std::string const& t9,
                             std::int32_t m) override;
    void AddPriorityGroup(std::string const& group) override;
    void SetIcons(std::map<std::string, std::pair<std::string, std::string>> const& icons) override;
    void SetDesigns(std::map<std::string, std::string> const& designs) override;
    bool connect(std::string const& host, bool asynchronous) override;
    void close() override;
    bool is_connected() override;
    bool Jump(std::string const& group) override;
    void set_loop(std::string const& mode) override;
    void pause_ticker() override;
    void continue_ticker() override;

    // The one way lines leave the client.
    void send_text(std::string const& text);
    void send_message(kerrow::message const& m);

    void connect_now(bool asynchronous);
    void disconnect();
    void reset_connection();

    // -- the base library's side ---------------------------------------------
    kerrow::protocol_ptr build_protocol() override;
    kerrow::logger_ptr get_logger() override { return logger(); }
    void client_connection_failed(kerrow::connector_ptr const& connector, std::string const& reason) override;
    void client_connection_lost(kerrow::connector_ptr const&, std::string const&) override {}

    // -- for the protocol ------------------------------------------------------
    void clear_closed() noexcept { closed_ = false; }

    // The ids of the commands so far (0 at first and after a failure).
    std::int32_t next_id() const noexcept { return next_id_; }
    std::string const& pending() const noexcept { return pending_; }
    std::string const& port() const noexcept { return port_; }

private:
    // A command line: the next id, "on_ticker", the ticker, the word.
    kerrow::message header(char const* command);
    void connection_failed(std::string const& reason);

    std::int32_t next_id_ = 0;
    bool asynchronous_ = true;
    std::shared_ptr<ticker_service_protocol> protocol_;
    bool closed_ = false;
    std::string pending_;
    kerrow::connector_ptr connector_;
    std::string port_;
    bool connecting_ = false;
};

} // namespace tollary::plugin
