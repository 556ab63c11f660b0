/*
 * Cuts a byte stream from a serial port into keyboard blocks and command lines, runs them and
 * sends the replies. Bytes are appended to one fixed buffer, extract takes complete pieces from
 * its front, and settle_buffer moves an unfinished rest to the start for the next read. Reading
 * and processing alternate: a new read begins after the lines of the last one are done. Replies
 * collect in one string while another is being written. Asynchronous handlers share the buffers
 * and a liveness flag, so they can finish after the link is gone.
 */
#include "smartport_core/serial_link.hpp"

#include <algorithm>
#include <cstring>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include "smartport_core/command_processor.hpp"
#include "smartport_core/messages.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::smartport {

namespace asio = boost::asio;
namespace tu = trevo::treeutil;

// One object for the links together; process_in_pieces hands out its address.
kerrow::piece_sizes line_pieces{};

namespace {

// Where a piece would begin: neither the start of a keyboard block nor a
// letter-like byte (0x41 to 0x7F).
bool is_unrecognized(char c) {
    auto const byte = static_cast<unsigned char>(c);
    return byte != 0x01 && (byte < 0x41 || byte > 0x7F);
}

} // namespace

// A CR that is the last byte held may still get its LF, so it counts as a possible line end. The
// test for the last byte comes first and keeps the look at the following byte within what has
// arrived.
bool serial_link::may_begin_line_end(char const* data, std::size_t position) const {
    return data[position] == '\r' && (position + 1 == fill_ || data[position + 1] == '\n');
}

// The read is started last, when the members its handler uses are in place. With a closed port no
// read starts; bytes then come through receive, and send puts replies into the settings.
serial_link::serial_link(command_processor& processor, asio::serial_port port, std::string port_text)
    : processor_(processor),
      logger_(processor.logger()),
      port_(std::move(port)),
      port_text_(std::move(port_text)),
      buffer_(std::make_shared<std::array<char, receive_buffer_size>>()),
      pending_(std::make_shared<std::string>()),
      in_flight_(std::make_shared<std::string>()),
      alive_(std::make_shared<bool>(true)) {
    if (port_.is_open()) start_read();
    processor_.set_status("good: initialized");
}

// The flag is cleared before the port closes: pending operations still call their handlers, which
// then see it and return without touching the link.
serial_link::~serial_link() {
    *alive_ = false;
    boost::system::error_code ignored;
    port_.close(ignored);
}

void serial_link::log(int level, std::string const& text) const {
    if (logger_) logger_->log(level, text);
}

// Reads into the free part behind the bytes still waiting. settle_buffer makes sure there is some;
// a read into an empty range would complete at once with nothing. The handler holds its own share
// of the buffer, since the operation may outlast the link.
void serial_link::start_read() {
    reading_ = true;
    auto const buffer = buffer_;
    auto const alive = alive_;
    port_.async_read_some(asio::buffer(buffer->data() + fill_, receive_buffer_size - fill_),
                          [this, buffer, alive](boost::system::error_code const& ec, std::size_t count) {
                              if (!*alive) return;
                              on_read(ec, count);
                          });
}

// After an error no further read is started, so the link stops receiving.
void serial_link::on_read(boost::system::error_code const& ec, std::size_t count) {
    reading_ = false;
    if (ec) {
        trevo::document_lock const lock(processor_.settings()->get_document());
        processor_.report_error("Got error: " + ec.message());
        return;
    }
    arrived(count);
    process_in_pieces();
}

// Feeds bytes without the port, in portions that fit the free room. Each portion is processed and
// settled before the next, which frees room and keeps the loop moving.
void serial_link::receive(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t const count = std::min(bytes.size(), receive_buffer_size - fill_);
        std::memcpy(buffer_->data() + fill_, bytes.data(), count);
        bytes.remove_prefix(count);
        take_in(count);
    }
}

void serial_link::arrived(std::size_t count) {
    if (logger_ && logger_->should_log(60))
        logger_->write(60, port_text_ + ": > \"" + escape_for_log(std::string_view(buffer_->data() + fill_, count)) +
                               "\"\n");
    // Raised after the log entry, which finds the new bytes at the old end. The walk restarts at
    // 0, where settle_buffer left the unfinished rest.
    fill_ += count;
    position_ = 0;
}

void serial_link::take_in(std::size_t count) {
    arrived(count);
    trevo::document_lock const lock(processor_.settings()->get_document());
    process([] { return true; });
}

// Takes pieces until none is complete and then settles the buffer. If go_on refuses, it returns
// false with position_ kept and the buffer unsettled, so the next call resumes at the following
// piece. The question comes after a piece, so each call with a complete piece gets at least one
// done.
template <class F>
bool serial_link::process(F go_on) {
    kerrow::scoped_logger_context const context(logger_);
    while (position_ < fill_) {
        if (!extract(position_)) break;
        if (position_ < fill_ && !go_on()) return false;
    }
    settle_buffer();
    return true;
}

// Spreads the lines of one read over several time-limited runs, so a long read does not hold the
// document and the event loop throughout. No read is pending meanwhile, so the buffer's bytes stay
// put between the runs.
void serial_link::process_in_pieces() {
    auto& io = static_cast<asio::io_context&>(port_.get_executor().context());
    kerrow::pieces_of how{.what = "the lines of " + port_text_,
                          .sizes = &line_pieces,
                          .hold = trevo::piece_lock(processor_.settings()->get_document()),
                          .owner = kerrow::owned_by(std::weak_ptr<char const>(life_)),
                          .logger = logger_};
    // The owner (this link) lives while a piece runs; the end may come
    // after it went (the chain dropped): it looks.
    kerrow::run_in_pieces(
        io, std::move(how), [this](kerrow::piece& p) { return process([&p] { return !p.time_up(); }); },
        [this, alive = std::weak_ptr<char const>(life_)](std::exception_ptr error) {
            if (alive.expired()) return;
            // A piece that failed leaves the rest of the read: the next one
            // starts afresh.
            if (error) {
                trevo::document_lock const lock(processor_.settings()->get_document());
                position_ = fill_;
                settle_buffer();
            }
            // Started after the buffer is settled, because the read's target is computed from
            // fill_.
            start_read();
        });
}

// With 30 bytes held and 20 taken, the last 10 move to the front and fill_ becomes 10. The ranges
// may overlap, hence memmove.
void serial_link::settle_buffer() {
    std::size_t const position = position_;
    position_ = 0;
    if (position > fill_) {
        log(20, "smartport: Current buffer position is lesser than start position.\n");
        fill_ = 0;
    } else if (position == fill_) {
        fill_ = 0;
    } else if (position > 0) {
        std::memmove(buffer_->data(), buffer_->data() + position, fill_ - position);
        fill_ -= position;
    }
    // A full buffer without a complete piece would leave the next read no
    // room.
    if (fill_ == receive_buffer_size) {
        processor_.report_error("Receive buffer full, dropped " + std::to_string(receive_buffer_size) + " bytes");
        fill_ = 0;
        after_bare_line_end_ = false;
    }
}

// Takes one piece from position on and returns true, or returns false when more bytes are needed.
// Bytes skipped or a line end answered on the way stay consumed even then. Of three CR LF in a row
// the first is answered, the second passes as an empty line and clears the flag, and the third is
// answered again.
bool serial_link::extract(std::size_t& position) {
    char const* const data = buffer_->data();
    // Right after a bare line end neither another is answered nor bytes
    // skipped, whether what follows came in the same read or a later one.
    if (!after_bare_line_end_) {
        if (fill_ - position >= 2 && data[position] == '\r' && data[position + 1] == '\n') {
            send("00004190\r\n");
            position += 2;
            after_bare_line_end_ = true;
        } else {
            std::size_t const start = position;
            while (position < fill_ && is_unrecognized(data[position]) && !may_begin_line_end(data, position)) ++position;
            // In "12W..." the two digits are below 0x41, so they are reported as skipped and the
            // piece begins at W.
            if (position > start) processor_.report_skipped(std::string_view(data + start, position - start));
            // A CR LF after the run is a bare line end; a CR that ends the
            // read waits for what follows it.
            if (position < fill_ && data[position] == '\r') return position + 1 < fill_;
        }
    }
    if (position >= fill_) return false;
    // Stays valid while the piece runs, since the buffer is not shifted before settle_buffer.
    std::string_view const rest(data + position, fill_ - position);
    if (rest.front() == '\x01') {
        std::size_t const stop = rest.find('\x02', 1);
        // An unfinished block stays in the buffer until its 0x02 arrives.
        if (stop == std::string_view::npos) return false;
        std::string_view const keys = rest.substr(0, stop);
        position += stop + 1;
        after_bare_line_end_ = false;
        try {
            processor_.keyboard().feed(keys);
        } catch (std::exception const& e) {
            processor_.report_line_error(e, keys);
        }
        return true;
    }
    std::size_t const end = rest.find("\r\n");
    if (end == std::string_view::npos) return false;
    // Moved past the line before it is processed, so a line that throws is not taken a second
    // time.
    position += end + 2;
    after_bare_line_end_ = false;
    // An empty line (CR LF right after a bare line end) is no message.
    if (end == 0) return true;
    try {
        process_line(rest.data(), rest.data() + end);
    } catch (std::exception const& e) {
        // The line is finished; the link reads on.
        processor_.report_line_error(e, rest.substr(0, end));
    }
    return true;
}

void serial_link::process_line(char const* begin, char const* end) {
    try {
        // Goes out before the line is parsed, so a malformed line is acknowledged too.
        send("*\r\n");
        message_reader reader(processor_.handler_item(), begin, end);
        char const command = processor_.read_command_character(reader);
        if (command == 0) return;
        // Asked before dispatch, which moves the cursor past the fields. The order on the wire is
        // "*", then "*1" for an enquiry, then the command's own reply.
        bool const enquiry = reader.has_enquiry();
        std::string const reply = processor_.dispatch(command, reader);
        if (enquiry && !processor_.reply_suppressed()) send("*1\r\n");
        if (!reply.empty()) send(reply);
    } catch (message_error const& e) {
        processor_.report_message_error(e, std::string_view(begin, static_cast<std::size_t>(end - begin)));
    }
}

void serial_link::send(std::string const& text) {
    // Without an open port the text lands in the "response" entry of the settings, where a later
    // one replaces it.
    if (!port_.is_open()) {
        tu::set_simple_text(tu::acquire_entry(processor_.settings(), "response"), text);
        return;
    }
    if (logger_ && logger_->should_log(70))
        logger_->write(70, port_text_ + ": < \"" + escape_for_log(text) + "\"\n");
    pending_->append(text);
    pump();
}

// Keeps a single write under way, as overlapping async_write calls on one port could mix their
// bytes. What send adds meanwhile gathers in pending_ and leaves as one write afterwards.
void serial_link::pump() {
    if (writing_ || pending_->empty()) return;
    writing_ = true;
    ++writes_;
    // in_flight_ is empty at this point, so the swap also gives send an empty string to append to.
    std::swap(pending_, in_flight_);
    auto const buffer = in_flight_;
    auto const alive = alive_;
    asio::async_write(port_, asio::buffer(*buffer),
                      [this, buffer, alive](boost::system::error_code const& ec, std::size_t count) {
                          if (!*alive) return;
                          on_write(ec, count);
                      });
}

void serial_link::on_write(boost::system::error_code const& ec, std::size_t count) {
    // What a failed write left is dropped: the line may never take it.
    if (ec)
        in_flight_->clear();
    else
        in_flight_->erase(0, count);
    // Cleared before pump, which would otherwise return at once and leave gathered replies waiting
    // for the next send.
    writing_ = false;
    pump();
}

} // namespace tollary::plugin::smartport
