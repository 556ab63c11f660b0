/*
 * Sends commands over a shared engine connection and gives back futures for the answers. Text goes
 * straight through send, or is gathered with the stream operators and sent as one command by
 * send_buffered, which also keeps the future so that check_answers can wait for it later. The
 * alive flag is read before a command is sent and again when its answer comes.
 */
#include "plexo_engine/command_sender.hpp"

#include "plexo_engine/plexo_exception.hpp"

#include "kerrow/log/quote_for_log.hpp"

#include <boost/system/system_error.hpp>

namespace tollary::plugin::plexo_util {

command_sender::command_sender(std::shared_ptr<plexo_engine::plexo_engine_connection> connection,
                               kerrow::logger_ptr logger, alive_flag alive)
    : connection_(std::move(connection)), alive_(std::move(alive)), logger_(std::move(logger)) {}

command_sender::command_sender(std::shared_ptr<plexo_engine::plexo_engine_connection> connection,
                               kerrow::logger_ptr logger, alive_flag alive, command_transform transform)
    : connection_(std::move(connection)), alive_(std::move(alive)), logger_(std::move(logger)),
      transform_(std::move(transform)) {}

// A copy shares the connection but starts with an empty buffer and no pending answers, so what one
// sender has gathered stays out of the other.
command_sender::command_sender(command_sender const& other)
    : connection_(other.connection_), alive_(other.alive_), logger_(other.logger_), transform_(other.transform_) {}

command_sender& command_sender::operator<<(std::string const& text) {
    buffer_ << text;
    return *this;
}

command_sender& command_sender::operator<<(char c) {
    buffer_ << c;
    return *this;
}

command_sender& command_sender::in_wait_chunks_invoke() { return *this << "*in_wait_chunks INVOKE"; }
command_sender& command_sender::in_set() { return *this << "*in SET "; }
command_sender& command_sender::result_get() { return *this << "*result GET"; }
command_sender& command_sender::next_result_chunk_invoke() { return *this << "*next_result_chunk INVOKE"; }
command_sender& command_sender::error_get() { return *this << "*error GET"; }

// A dead handler or a NUL throws from the call itself, while a request that fails later reports a
// system_error through the future.
coro::future<std::string> command_sender::send(std::string text) {
    std::string command = transform_ ? transform_(text) : std::move(text);
    if (!alive_ || !*alive_)
        throw plexo_engine::plexo_exception("Handler not alive. Not sending: " + command);
    // A NUL ends a request on the wire, so one inside the text would split the command in two.
    if (command.find('\0') != std::string::npos)
        throw plexo_engine::plexo_exception("Command holds a NUL byte. Not sending: " + kerrow::quote_for_log(command));
    if (logger_ && logger_->should_log(70))
        logger_->stream(70) << "Sending: \"" << command << "\"\n";
    coro::promise<std::string> answer;
    auto future = answer.get_future();
    // Only a logger reads the command again: without one it goes to the
    // connection uncopied.
    std::string logged = logger_ ? command : std::string();
    connection_->send_text(std::move(command),
                           [answer = std::move(answer), command = std::move(logged), alive = alive_,
                            logger = logger_](boost::system::error_code const& ec, std::string text) {
                               // The callback works on its own captures, not on the sender, which
                               // may be gone by now.
                               if (!*alive)
                                   return;
                               if (ec) {
                                   // Detail: requests fail in batches (a lost link fails them
                                   // all), which the renderer logs as one line with the count.
                                   if (logger && logger->should_log(70))
                                       logger->stream(70) << "No answer to \"" << command << "\": " << ec.message()
                                                          << "\n";
                                   answer.set_exception(std::make_exception_ptr(boost::system::system_error(ec)));
                                   return;
                               }
                               if (logger && logger->should_log(60))
                                   logger->stream(60) << "Received: \"" << text << "\"\n    (in answer to \""
                                                      << command << "\")\n";
                               answer.set_value(std::move(text));
                           });
    return future;
}

coro::future<std::string> command_sender::send_buffered() {
    std::string command = buffer_.str();
    // Emptied before the send, so the next command starts from nothing even when send throws.
    buffer_.str(std::string());
    buffer_.clear();
    auto future = send(command);
    pending_.emplace_back(transform_ ? transform_(command) : std::move(command), future);
    return future;
}

// Waits for the answers from the newest to the oldest. Each entry is popped before its wait, so
// when one throws, the older ones stay pending for a later call. "ERROR no scene" throws with " no
// scene", blank included.
void command_sender::check_answers(coro::yield_context yield) {
    while (!pending_.empty()) {
        auto future = pending_.back().second;
        pending_.pop_back();
        std::string const answer = future.get(yield);
        if (answer.compare(0, 5, "ERROR") == 0)
            throw plexo_engine::plexo_exception(answer.substr(5));
    }
}

} // namespace tollary::plugin::plexo_util
