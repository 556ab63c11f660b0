#pragma once

// One accepted connection of the take and read line server: its lines in
// order, one timecode command at a time, the replies written in order.
// Engine thread (the I/O context's handlers); tree work under the
// document lock.

#include <array>
#include <cstddef>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "cuewatch/command_line.hpp"
#include "element_library/runnable_element.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/log/repeat_limiter.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class command_dispatcher;
class element_collection;
struct cuewatch_listener;

class cuewatch_connection : public std::enable_shared_from_this<cuewatch_connection> {
    friend class cuewatch_engine_work;

public:
    // Replies held for a peer that does not read them: past this the
    // connection reads no further lines until the write has moved on.
    static constexpr std::size_t max_pending_output = 1024 * 1024;
    // Lines whose items are still in the engine: at this many the
    // connection takes no further line (and so reads nothing) until one of
    // them is done, so a peer cannot queue work without end.
    static constexpr std::size_t max_lines_in_engine = 64;
    // Lines handled in one turn of the event loop before the others
    // (connections, the control port) get theirs.
    static constexpr std::size_t max_lines_per_turn = 64;
    // A turn also ends once its lines have taken this long (the engine's
    // monotonic clock): a line's id may be looked for through a large
    // collection, and 64 such lines would hold the loop far longer.
    static constexpr kerrow::timedelta turn_budget = kerrow::timedelta::milliseconds(1);

    explicit cuewatch_connection(std::shared_ptr<cuewatch_listener> const& listener);
    // Shuts the socket down and closes it (failures logged at 30).
    ~cuewatch_connection();
    cuewatch_connection(cuewatch_connection const&) = delete;
    cuewatch_connection& operator=(cuewatch_connection const&) = delete;

    boost::asio::ip::tcp::socket& socket() noexcept { return socket_; }
    // After the accept: the element collection, the context item, reading.
    void start();
    std::string const& peer() const noexcept { return peer_; }
    // Lines of this connection whose items are still in the engine.
    std::size_t lines_in_engine() const noexcept { return in_engine_; }

private:
    void read_more();
    // The lines in turns (kerrow's runner), the first here, the next ones
    // behind the loop's ready I/O; what a turn throws ends them, and the
    // lines left go on in a turn posted then.
    void handle_lines();
    // One line: whatever it throws fails that line alone (line_failed),
    // and the lines after it are served.
    void serve_line(cuewatch_protocol::line_splitter::event const& e);
    void handle_event(cuewatch_protocol::line_splitter::event const& e);
    // The answer of a line that threw: its "ERROR: " line with the
    // exception's text, the status, one paced log line.
    void line_failed(std::exception_ptr const& error);
    // The answer of a timecode line whose offset did not come.
    void offset_failed(std::string const& reason);
    std::optional<cuewatch_protocol::command_line> parse(std::string const& line);
    void reject(std::string const& message, std::string const& kind);
    // The same, the first turn posted too.
    void post_turn();
    void start_turns(bool now);
    // One turn: at most max_lines_per_turn lines, until turn_budget is
    // spent or the piece's time is up; true when none is left for the
    // next turn.
    bool take_turn(kerrow::piece const& p);
    void execute_now(cuewatch_protocol::command_line const& c);
    void execute_at_timecode(cuewatch_protocol::command_line const& c);
    void execute_command(run_context const& context, std::string const& id, std::string const& command,
                         schedule::moment const& when);
    void timecode_done();
    void send(std::string const& text);
    void send_error(std::string const& message);
    void write_pending();
    // Ends the connection once nothing is left to answer after the peer's
    // end of stream.
    void finish_if_done();
    void end();
    void log_problem(int level, std::string const& message, std::string const& kind);
    // The items of a line (below `run`) count until the last one is gone.
    void count_in_engine(schedule::item const& run);
    void engine_work_done();
    void flush_problem_counts();
    kerrow::timedelta monotonic_now() const;

    std::weak_ptr<cuewatch_listener> listener_;
    kerrow::logger_ptr logger_;
    schedule::weak_sequencer engine_;
    std::shared_ptr<schedule::moment_timer const> timer_;
    boost::asio::ip::tcp::socket socket_;
    std::string peer_;
    trevo::node handler_;
    std::string reply_text_;
    schedule::item context_;
    std::shared_ptr<element_collection> collection_;
    std::unique_ptr<command_dispatcher> dispatcher_;
    bool invalid_configuration_ = false;
    // The collection's index of ids read (prepare_finds_in_pieces): until
    // then the lines wait, so that no lookup reads it at once.
    bool finds_ready_ = false;

    std::array<char, 4096> input_{};
    cuewatch_protocol::line_splitter splitter_;
    std::deque<cuewatch_protocol::line_splitter::event> lines_;
    bool reading_ = false;
    bool handling_ = false;
    bool waiting_for_offset_ = false;
    bool peer_ended_ = false;
    bool turn_posted_ = false;
    // The turn under way threw (not the loop dropping the turns).
    bool turn_failed_ = false;
    std::size_t in_engine_ = 0;
    // Refused lines and failed commands: each kind logged at most once a
    // second, with the count of those held back since.
    std::map<std::string, kerrow::repeat_limiter> problems_;

    std::string output_;
    bool writing_ = false;
    bool ended_ = false;
};

// The sizes of a connection's turns of lines on the loop (each also ends
// after max_lines_per_turn lines or turn_budget).
inline kerrow::piece_sizes cuewatch_turns;

// "address:port" of the peer (dotted IPv4 or IPv6 text).
std::string endpoint_text(boost::asio::ip::tcp::endpoint const& e);

} // namespace tollary::plugin
