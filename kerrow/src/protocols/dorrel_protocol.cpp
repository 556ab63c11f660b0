#include "kerrow/protocols/dorrel_protocol.hpp"

#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/message_accumulator.hpp"
#include "kerrow/protocols/transport.hpp"

namespace kerrow {

dorrel_protocol::dorrel_protocol(message_parser_ptr parser, framing_limits limits) : decoder_(limits) {
    decoder_.install(std::move(parser));
}

dorrel_protocol::~dorrel_protocol() = default;

void dorrel_protocol::install_message_parser(message_parser_ptr parser) {
    default_parser_checked_ = true;
    decoder_.install(std::move(parser));
}

void dorrel_protocol::log_failure(int level, std::string const& text) {
    auto t = get_transport();
    logger_ptr logger = t ? t->get_logger() : logger_ptr();
    if (!logger) logger = get_logger_context();
    if (logger->should_log(level)) logger->stream(level) << (t ? t->label() : std::string("?")) << ": " << text << "\n";
}

void dorrel_protocol::data_received() {
    if (!default_parser_checked_) {
        default_parser_checked_ = true;
        if (!decoder_.installed())
            if (auto* consumer = dynamic_cast<message_consumer*>(this))
                decoder_.install(std::make_shared<message_accumulator>(consumer));
    }
    auto& buf = buffer();
    while (!buf.empty()) {
        if (losing_connection()) {
            buf.consume_all();
            break;
        }
        auto r = decoder_.parse(buf.unparsed());
        // Consume before the line is handed on: its handler may move the
        // rest of the buffer to another protocol.
        buf.consume(r.consumed);
        switch (r.what) {
        case field_decoder::outcome::more:
            break;
        case field_decoder::outcome::line_complete:
            try {
                decoder_.complete_line();
            } catch (std::exception const& e) {
                log_failure(20, std::string("message handling failed: ") + e.what());
            } catch (...) {
                log_failure(20, "message handling failed: unknown exception");
            }
            break;
        case field_decoder::outcome::bad_framing:
            message_framing_failed(r.text);
            break;
        case field_decoder::outcome::parser_failed:
            log_failure(20, "message parser failed: " + r.text);
            break;
        }
    }
}

void dorrel_protocol::input_closed() {
    if (auto reason = decoder_.end_of_input()) message_framing_failed(*reason);
}

void dorrel_protocol::message_framing_failed(std::string const& reason) {
    log_failure(30, "bad framing, closing the connection: " + reason);
    lose_connection();
}

} // namespace kerrow
