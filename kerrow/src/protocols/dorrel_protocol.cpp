#include "kerrow/protocols/dorrel_protocol.hpp"

#include <exception>
#include <utility>

#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/message_accumulator.hpp"
#include "kerrow/protocols/transport.hpp"

namespace kerrow {

// The first field of the line being read, as far as the protocol's parser
// was given it.
struct dorrel_protocol::line_id {
    std::string text;
    bool whole = false;     // the first field has ended
    bool too_long = false;  // longer than max_answered_id
    bool line_over = true;  // the keeper's next call begins a line
};

// The parser every line begins with: it hands everything on to the
// protocol's parser and keeps the line's first field, so that a line whose
// handling fails can still be answered. The id stays readable until the
// next line begins, after the line's end or its abort.
class dorrel_protocol::id_keeper final : public message_parser_interface {
public:
    id_keeper(message_parser_ptr inner, std::shared_ptr<line_id> id) : inner_(std::move(inner)), id_(std::move(id)) {}

    void field_bytes_received(char const* bytes, std::size_t count) override {
        begin();
        if (!id_->whole && !id_->too_long) {
            if (count > max_answered_id - id_->text.size()) {
                id_->too_long = true;
                std::string().swap(id_->text);
            } else {
                id_->text.append(bytes, count);
            }
        }
        inner_->field_bytes_received(bytes, count);
    }
    void chunk_announced(std::size_t count) override {
        begin();
        inner_->chunk_announced(count);
    }
    message_parser_ptr field_ended() override {
        begin();
        id_->whole = true;
        message_parser_ptr next = inner_->field_ended();
        // The rest of the line goes past this one.
        if (next) id_->line_over = true;
        return next;
    }
    void last_field_ended() override {
        begin();
        id_->whole = true;
        id_->line_over = true;
        inner_->last_field_ended();
    }
    void message_aborted() override {
        id_->line_over = true;
        inner_->message_aborted();
    }

private:
    void begin() {
        if (!id_->line_over) return;
        *id_ = line_id{};
        id_->line_over = false;
    }

    message_parser_ptr inner_;
    std::shared_ptr<line_id> id_;
};

dorrel_protocol::dorrel_protocol(message_parser_ptr parser, framing_limits limits)
    : decoder_(limits), id_(std::make_shared<line_id>()) {
    if (parser) decoder_.install(std::make_shared<id_keeper>(std::move(parser), id_));
}

dorrel_protocol::~dorrel_protocol() = default;

void dorrel_protocol::install_message_parser(message_parser_ptr parser) {
    default_parser_checked_ = true;
    decoder_.install(parser ? std::make_shared<id_keeper>(std::move(parser), id_) : message_parser_ptr());
}

void dorrel_protocol::log_failure(int level, std::string const& text) {
    auto t = get_transport();
    logger_ptr logger = t ? t->get_logger() : logger_ptr();
    if (!logger) logger = get_logger_context();
    if (logger->should_log(level)) logger->stream(level) << (t ? t->label() : std::string("?")) << ": " << text << "\n";
}

void dorrel_protocol::line_failed(std::string const& what, std::string const& text) {
    log_failure(20, what + text);
    if (!id_->whole || id_->too_long || id_->text.empty()) return;
    try {
        message_failed(id_->text, text);
    } catch (std::exception const& e) {
        log_failure(20, std::string("answering a failed message failed: ") + e.what());
    } catch (...) {
        log_failure(20, "answering a failed message failed: unknown exception");
    }
}

void dorrel_protocol::message_failed(std::string const&, std::string const&) {}

void dorrel_protocol::data_received() {
    if (!default_parser_checked_) {
        default_parser_checked_ = true;
        if (!decoder_.installed())
            if (auto* consumer = dynamic_cast<message_consumer*>(this))
                install_message_parser(std::make_shared<message_accumulator>(consumer));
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
                line_failed("message handling failed: ", e.what());
            } catch (...) {
                line_failed("message handling failed: ", "unknown exception");
            }
            break;
        case field_decoder::outcome::bad_framing:
            message_framing_failed(r.text);
            break;
        case field_decoder::outcome::parser_failed:
            line_failed("message parser failed: ", r.text);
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
