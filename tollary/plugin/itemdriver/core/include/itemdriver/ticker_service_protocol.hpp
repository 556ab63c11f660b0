#pragma once

// The scrollwire line protocol on one connection to a ticker service:
// lines of fields in the plain-text message framing, ended by CR LF. On
// connection the client sends "* protocol scrollwire", then the lines it
// buffered while connecting; every feedback line goes, as a task of the
// engine's main serializer, to the owner's handle_feedback. Replies are
// not matched to commands.
//
// The callbacks run on the event loop's thread (the engine thread in this
// system); they never touch the tree.

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/dorrel_protocol.hpp"
#include "kerrow/protocols/message_consumer.hpp"

namespace tollary::plugin {

class ticker_control_socket;

// The negotiation line, byte for byte.
inline constexpr std::string_view scrollwire_negotiation = "* protocol scrollwire\r\n";

class ticker_service_protocol : public kerrow::dorrel_protocol, public kerrow::message_consumer {
public:
    // `pending`: complete lines the owner buffered, written after the
    // negotiation line.
    ticker_service_protocol(std::string pending, std::shared_ptr<ticker_control_socket> owner,
                            kerrow::logger_ptr logger);
    ~ticker_service_protocol() override;

    void connection_made() override;
    void connection_lost() override;
    void input_closed() override;
    void message_received(std::vector<std::string> const& fields) override;

    // From connection_made to connection_lost.
    bool connected() const noexcept { return connected_; }
    // Connected, the transport still there and no end under way: a line
    // written now can still go out.
    bool usable() const;
    // Built for a connection whose connection_made is still to come.
    bool awaiting_connection() const noexcept { return !made_ && !lost_; }
    // Lines for connection_made to write after the ones it was built with.
    void add_pending(std::string const& text) { pending_ += text; }
    std::size_t pending_size() const noexcept { return pending_.size(); }
    // Writes bytes; a failed write is not reported.
    void send(std::string_view bytes);
    // The owner goes: nothing more reaches it (breaks the owner's and the
    // protocol's hold on each other before the connection has ended).
    void release_owner() { owner_.reset(); }

private:
    std::shared_ptr<ticker_control_socket> owner_;
    std::string pending_;
    bool connected_ = false;
    bool made_ = false;
    bool lost_ = false;
    bool input_ended_ = false;
    kerrow::logger_ptr logger_;
};

// The raw-text log form: each byte as itself when printable ASCII, else
// \0 \t \n \r \" \\ or \xNN (two lowercase hex digits).
void write_escaped_text(std::ostream& out, std::string_view text);
// The text in double quotes, escaped; beyond 1000 bytes only the first and
// last 40 with the count of those left out between them.
std::string quoted_log_form(std::string_view text);

} // namespace tollary::plugin
