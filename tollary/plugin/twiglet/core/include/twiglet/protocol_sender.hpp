#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "coro/yield.hpp"
#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/protocols/message.hpp"
#include "kerrow/protocols/transport.hpp"
#include "kerrow/time/time.hpp"
#include "trevo/listener.hpp"
#include "trevo/node_data.hpp"
#include "twiglet/parlex_message.hpp"

namespace kerrow::xml {
class xml_stream_tree_consumer;
}

namespace tollary::plugin::parlex {

class deferred_run;

// The pieces of a line written as it is produced (the XML of a subtree):
// each made for about its share of piece_time among the loop's chains of
// pieces, the clock read every steps_per_look bytes made (and at most 256
// KiB a piece); `between` is called after each piece that leaves more.
inline kerrow::piece_sizes streamed_line_pieces{.steps_per_look = 4096, .piece_time = std::chrono::microseconds(250)};

// The outgoing side of one control connection: every reply and event line
// passes through it, in the order of the calls. Lines are queued in groups
// and written on a strand of the event loop, one transport write in flight
// at a time: the lines waiting in a group when the writer comes to them
// leave in one write (finished lines, and lines ending in the XML of one
// element without its children); a line ending in the XML of a deeper
// subtree goes out as it is produced, in pieces of a quarter of a
// millisecond's work (at most 256 KiB, streamed_line_pieces) on kerrow's
// piece runner, the loop serving its ready I/O between them. When the first group is used up while later groups
// wait, the writer pauses group_pause before it moves on, so what a group
// holds reaches the client that much later.
//
// send, send_tree, start_group and close may be called from any thread;
// the text is taken at once into an inbox, which one task on the strand
// empties into the groups however many lines came meanwhile (the lines of
// one command so reach the writer together); everything else happens on
// the strand. The tree callbacks of read_only_listener do nothing here; the
// protocols' senders override them. Always owned by a std::shared_ptr.
//
// A client that stops reading cannot make the queue grow without bound:
// once the bytes queued here pass the queue limit (the transport's output
// limit, 16 MiB unless changed), the queue is dropped with a level-20 line
// on the connection's logger, later lines are discarded, and the
// connection is closed. One line longer than the limit on its own (the
// echo of a client's own long text) is let through while no other such
// line is queued; it counts apart from the limit, so the lines after it
// do not drop a client that reads it, and a client that does not is
// dropped once they pass the limit.
//
// The connections of one event loop that have a write under way share
// turn_bytes and turn_lines a turn of the loop: each hands its transport
// its share a task (at most 128 KiB, at least min_piece; at most 256
// lines, at least min_lines), so a hundred connections taking one large
// event write about as much between the loop's other ready work as eight
// do. Where the transport has a thread of its own for writes
// (kerrow::transport::write_held), a long text held by its line (an
// event's, shared by every connection) goes to it in one hand-over
// instead, and so, while more than many_writers connections write, does
// every gathered write but the answers of a read (send_queued_now, which
// leave at once).
class protocol_sender : public trevo::read_only_listener, public std::enable_shared_from_this<protocol_sender> {
public:
    static constexpr std::size_t max_groups = 11;
    static constexpr kerrow::timedelta group_pause = kerrow::timedelta::milliseconds(10);
    // Bytes counted for each queued line besides its text.
    static constexpr std::size_t line_overhead = 64;
    // What the writing connections of one loop hand over in a turn, and
    // the least one of them writes in a task. The kernel's work for these
    // sends on loopback (the receiving side's included) is the loop
    // thread's, inside each send, and a client's round trip waits out
    // about a turn: eight listeners' turn of 1 MiB held it 5-7 ms.
    static constexpr std::size_t turn_bytes = 512 * 1024;
    static constexpr std::size_t min_piece = 4 * 1024;
    // The lines they gather in a turn, and the least one of them gathers in
    // a task: each line gathered is also one let go of (a listener's
    // backlog of short events, behind a long line, is memory that has gone
    // cold), and a hundred connections each gathering 256 of them held a
    // control client's round trip 5-11 ms.
    static constexpr std::size_t turn_lines = 2048;
    static constexpr std::size_t min_lines = 8;
    // Past this many connections writing at once, their gathered writes
    // (but the answers of a read) go to the transport's own thread: a
    // hundred listeners' short events, each send with its reader's work and
    // wake-up inside it, kept a loop 85% busy and a control client's round
    // trip 4-6 ms.
    static constexpr std::size_t many_writers = 16;

    // The pause waits on `loop`'s clock; the writer runs on its io_context.
    // The loop must outlive the sender's use of its io_context; the sender
    // holds it weakly.
    explicit protocol_sender(std::shared_ptr<kerrow::asyncore> const& loop);
    ~protocol_sender() override;

    // The connection, held weakly; empty while there is none (lines then go
    // nowhere). Set by the owning protocol when its connection is made.
    void set_transport(std::weak_ptr<kerrow::transport> t);
    kerrow::transport_ptr get_transport() const;

    // Queues one line: the message's text and CR LF.
    void send(kerrow::message const& m);
    // The same for a line's text made already (line_text), taken as it is.
    void send_text(std::string text);
    // The text of a kerrow::message of these fields, moved out of it.
    static std::string line_text(std::initializer_list<std::string_view> fields);
    // Queues one line ending in the XML of `snapshot` (trevo_message).
    void send_tree(kerrow::message const& prefix, trevo::const_node_data_ptr snapshot,
                   std::shared_ptr<kerrow::xml::xml_stream_tree_consumer> writer, int depth);
    void send_tree(std::string prefix, trevo::const_node_data_ptr snapshot,
                   std::shared_ptr<kerrow::xml::xml_stream_tree_consumer> writer, int depth);
    // On the loop's thread, outside the sender's own work (its connection's
    // read handler): the lines queued since the last turn go to the writer
    // now rather than in a task of their own, which waited behind the
    // loop's ready pieces of other work, a piece more for every answer.
    void send_queued_now();
    // Lines sent after this go into a new group; dropped when max_groups
    // groups are queued.
    void start_group();
    // The writer ends after the group it is writing; later groups are
    // dropped. The sender lives until that has happened.
    void close();

    // Told when the connection stops taking tree events (the event
    // dispatcher let it go).
    virtual void events_detached() {}
    // The run of deferred event lines shared by the dispatcher's
    // connections that is this connection's open run: it takes every line
    // added to it for this connection too. Null when there is none; read
    // by the notifying thread under the document lock (a load, no call: a
    // burst asks it of every connection at each change).
    deferred_run const* open_shared_run() const noexcept { return open_shared_.load(std::memory_order_relaxed); }

    // A message for subclasses to build event lines in.
    kerrow::message& event_message() noexcept { return event_message_; }

    void set_queue_limit(std::size_t bytes) noexcept { limit_.store(bytes, std::memory_order_relaxed); }
    std::size_t queue_limit() const noexcept { return limit_.load(std::memory_order_relaxed); }
    // Bytes of lines sent and not yet written (lines and overheads).
    std::size_t queued_bytes() const noexcept {
        return queued_.load(std::memory_order_relaxed) + oversized_.load(std::memory_order_relaxed);
    }
    // True once the queue was dropped for passing the limit.
    bool dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }
    // What a queued line holds besides what it counted when queued (what a
    // waiting listing keeps of the changes it still needs), counted against
    // the queue limit as it comes: false once that passes the limit, and
    // the queue is then dropped as for a line past it. Given back with
    // uncount_held (any thread, both).
    bool count_held(std::size_t bytes);
    void uncount_held(std::size_t bytes) noexcept;
    // Groups queued; read on the strand (or while the loop is not running).
    std::size_t group_count() const noexcept { return groups_.size(); }

protected:
    // Set by a sender whose lines go in runs shared with others.
    std::atomic<deferred_run const*> open_shared_{nullptr};

    void enqueue(std::shared_ptr<parlex_message> m);
    // Told before each line or group start goes into the inbox, on the
    // sending thread.
    virtual void line_queued() {}

private:
    using group = std::vector<std::shared_ptr<parlex_message>>;
    using strand_type = boost::asio::strand<boost::asio::io_context::executor_type>;
    struct write_tracker;
    struct streamed_chain;
    class streamed_output;
    class write_share;

    // A queued line and its cost, or (no line) the start of a group.
    struct inbox_entry {
        std::shared_ptr<parlex_message> line;
        std::size_t cost = 0;
    };

    // Any thread: adds to the inbox, and posts the task that empties it
    // unless one is on its way.
    void add_to_inbox(inbox_entry entry);
    // On the strand: moves what the inbox holds into the groups, then lets
    // the writer go on.
    void take_inbox();
    bool reserve(std::size_t cost);
    // Counts `cost` within the limit (queued_), or nothing and false.
    bool count_within_limit(std::size_t cost) noexcept;
    // The queue passed the limit: dropped on the strand, once.
    void drop_later();
    // On the strand: a line queued before its text was made (see
    // parlex_message::made) is counted at its made size, and the writer
    // goes on if it waited for it.
    void line_made(std::weak_ptr<parlex_message> const& line);
    void append(std::shared_ptr<parlex_message> m, std::size_t cost);
    void add_group();

    // The writer, on the strand: goes on with the group being written (or
    // the next, after a pause) until a write, a pause or a streamed line
    // is under way, or nothing is left.
    void pump();
    // Hands the rest of out_view_ (finished lines of out_cost_) to the
    // transport, in pieces of a bounded size; true when all of it is over
    // already.
    bool write_out();
    void piece_written(std::size_t n, boost::system::error_code const& ec);
    // The transport's write threw (what it took of the bytes is not known):
    // logged once, the queue dropped and the connection closed. The first
    // form ends the gathered write under way and answers true (write_out's
    // "over").
    bool gathered_write_threw(kerrow::transport& t, std::exception_ptr const& error);
    void write_threw(kerrow::transport& t, std::exception_ptr const& error);
    // This connection's share of the loop's turn (turn_bytes); it counts
    // among the loop's writers from its first line queued until its writer
    // has nothing left (begin_writing, end_writing; any thread).
    std::size_t piece_size() const noexcept;
    // Its share of turn_lines: the most lines one gathered write takes.
    std::size_t lines_share() const noexcept;
    void begin_writing() noexcept;
    void end_writing() noexcept;
    // A line that is written as it is produced (the XML of a subtree, a
    // closing line), in a coroutine of its own, in pieces (streamed_output)
    // that a chain of kerrow's runner resumes, the loop's ready I/O and
    // other chains' pieces between them; write_streamed answers false when
    // its bytes on the wire are not the whole line (a write failed).
    // streamed_ended gives back what the line counted and lets the writer
    // go on: with the lines after it when the line ended whole (also after
    // a walk that failed, which ends it as a line), else without the rest
    // of its group.
    void start_streamed(std::shared_ptr<parlex_message> m);
    bool write_streamed(parlex_message& m, std::weak_ptr<streamed_chain> chain, coro::yield_context& yield);
    void streamed_ended(parlex_message const& m, bool whole);
    void start_pause();
    void pause_ended();
    // The group being written failed: the rest of it never goes out.
    void abandon_current();

    void drop_queue();
    // Empties every queued group and the inbox; answers how many lines
    // they held.
    std::size_t clear_groups();
    void release(std::size_t cost) noexcept;

    boost::asio::io_context& io_;
    std::weak_ptr<kerrow::asyncore> loop_;
    strand_type strand_;
    // The number of the loop's connections with a write under way.
    std::shared_ptr<std::atomic<std::size_t>> writers_;
    std::atomic<bool> writing_{false}; // counted in writers_

    mutable std::mutex transport_mutex_;
    std::weak_ptr<kerrow::transport> transport_;

    kerrow::message event_message_;

    std::atomic<std::size_t> queued_{0};
    std::atomic<std::size_t> oversized_{0}; // the cost of the one line past the limit on its own, or 0
    std::atomic<std::size_t> limit_{kerrow::transport::default_output_limit};
    std::atomic<bool> dropped_{false};

    std::mutex inbox_mutex_;
    std::vector<inbox_entry> inbox_;
    bool inbox_posted_ = false; // the task that empties the inbox is on its way

    // On the strand:
    std::vector<inbox_entry> taken_; // the inbox being taken (take_inbox)
    bool closing_ = false;
    bool busy_ = false;  // a write, a streamed line or a pause is under way
    bool waiting_for_made_ = false; // busy_: the next line's text is being made
    bool answering_ = false; // inside send_queued_now: the answers of a read
    std::deque<group> groups_;
    group current_;      // the group being written
    std::size_t next_ = 0; // its first line not yet handed over
    std::string out_;    // the text of the write being made
    std::string_view out_view_; // what the write hands over: out_, or a long line's held text
    std::shared_ptr<parlex_message> out_line_; // the line whose held text out_view_ shows
    std::size_t out_at_ = 0;   // how much of it the transport has taken
    std::size_t out_cost_ = 0; // what its lines count in the queue

    // The write of finished lines under way (see write_out).
    enum : int { write_pending, write_returned, write_completed };
    std::atomic<int> write_step_{write_pending};
    boost::system::error_code write_ec_;
};

} // namespace tollary::plugin::parlex
