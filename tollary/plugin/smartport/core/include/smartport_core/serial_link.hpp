#pragma once

// The byte-stream layer of the Intelligent Interface: reads the serial
// line into one fixed buffer, cuts it into bare line ends, keyboard blocks
// (0x01 up to 0x02) and message lines (up to CR LF; an empty one is no
// message), acknowledges every message line with "*\r\n" before it runs, and writes the replies back in
// order, one write in flight. Without an open port (the port text
// "UNITTEST") each reply replaces the text of the handler entry's
// `response` child instead.
//
// Threads: the port lives on the engine's I/O context, so reads and writes
// complete on the engine thread. What a read brought is processed in
// pieces on that loop (line_pieces), each under the document lock, the
// pieces in order; the next read starts once it is all processed.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/serial_port.hpp>
#include <boost/system/error_code.hpp>

#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/log/logger.hpp"

namespace tollary::plugin::smartport {

// The sizes of the pieces a read's lines are processed in (a step: one
// line, keyboard block or bare line end; a line takes up to a few hundred
// microseconds, 4096 bytes of short lines hundreds of them).
extern kerrow::piece_sizes line_pieces;

class command_processor;

class serial_link {
public:
    static constexpr std::size_t receive_buffer_size = 4096;

    // Starts reading when the port is open, then sets the status "good:
    // initialized".
    serial_link(command_processor& processor, boost::asio::serial_port port, std::string port_text);
    // Completions still pending do nothing; the port is closed.
    ~serial_link();
    serial_link(serial_link const&) = delete;
    serial_link& operator=(serial_link const&) = delete;

    // One message line (without CR LF): "*\r\n", then the command, "*1\r\n"
    // when its parameters held 0x05 and the reply was not suppressed, then
    // its reply. A message_error is reported with the line and ends the
    // line; other exceptions pass.
    void process_line(char const* begin, char const* end);
    // Queues the text for the port, or writes it to `response`.
    void send(std::string const& text);

    // Bytes as if reads had brought them (as many reads as the buffer
    // needs), processed at once under the document lock. For tests and
    // fuzzing.
    void receive(std::string_view bytes);

    bool is_open() const { return port_.is_open(); }
    bool reading() const noexcept { return reading_; }
    std::size_t held_bytes() const noexcept { return fill_; }
    // Writes started so far; a write sends everything queued before it.
    std::size_t writes_started() const noexcept { return writes_; }

private:
    void start_read();
    void on_read(boost::system::error_code const& ec, std::size_t count);
    // The `count` bytes after the fill have arrived.
    void arrived(std::size_t count);
    // What arrived, processed at once (receive).
    void take_in(std::size_t count);
    // What a read brought, processed in pieces; the next read after them.
    void process_in_pieces();
    // Processes pieces from `position_` on while `go_on()`; true when none
    // complete is left (the buffer then settled).
    template <class F>
    bool process(F go_on);
    // Drops what was processed; a full buffer without a piece is dropped.
    void settle_buffer();
    // One piece at `position`; false when it is incomplete.
    bool extract(std::size_t& position);
    // A CR followed by LF, or the last byte held: a skip stops there.
    bool may_begin_line_end(char const* data, std::size_t position) const;
    void pump();
    void on_write(boost::system::error_code const& ec, std::size_t count);
    void log(int level, std::string const& text) const;

    command_processor& processor_;
    kerrow::logger_ptr logger_;
    boost::asio::serial_port port_;
    std::string port_text_;
    // Shared with the pending read, which may outlive the link.
    std::shared_ptr<std::array<char, receive_buffer_size>> buffer_;
    std::size_t fill_ = 0;
    // The last piece was a bare line end: the next piece is a line or a
    // keyboard block (kept across reads, so how the line splits its bytes
    // into reads changes nothing).
    bool after_bare_line_end_ = false;
    std::shared_ptr<std::string> pending_;
    std::shared_ptr<std::string> in_flight_;
    bool writing_ = false;
    std::shared_ptr<bool> alive_;
    // What the pieces under way are owned by.
    std::shared_ptr<char const> life_ = std::make_shared<char const>();
    // Where the processing of the held bytes has got to.
    std::size_t position_ = 0;
    bool reading_ = false;
    std::size_t writes_ = 0;
};

} // namespace tollary::plugin::smartport
