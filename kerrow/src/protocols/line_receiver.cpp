#include "kerrow/protocols/line_receiver.hpp"

#include <stdexcept>

#include "kerrow/protocols/transport.hpp"

namespace kerrow {

line_receiver::line_receiver(std::string delimiter) : delimiter_(std::move(delimiter)) {
    if (delimiter_.empty()) throw std::invalid_argument("line_receiver: empty delimiter");
}

void line_receiver::line_length_exceeded(std::size_t length) {
    if (auto t = get_transport()) {
        auto logger = t->get_logger();
        if (logger && logger->should_log(20))
            logger->stream(20) << t->label() << ": line of more than " << max_line_length_ << " bytes (" << length
                               << " without a line end); closing\n";
    }
    lose_connection();
}

void line_receiver::data_received() {
    while (!losing_connection()) {
        std::string_view const pending = buffer().unparsed();
        std::size_t const end = pending.find(delimiter_);
        if (end == std::string_view::npos) {
            if (pending.size() > max_line_length_) {
                std::size_t const n = pending.size();
                buffer().consume_all();
                line_length_exceeded(n);
            }
            return;
        }
        std::size_t length = end;
        if (delimiter_ == "\n" && length > 0 && pending[length - 1] == '\r') --length;
        // The line is copied: line_received may receive more data through a
        // nested call or replace this protocol.
        std::string const line(pending.substr(0, length));
        buffer().consume(end + delimiter_.size());
        line_received(line.data(), line.size());
    }
    buffer().consume_all();
}

} // namespace kerrow
