#pragma once

// The line layer of a P-Bus handler: the receiver of the device transport
// (serial line or TCP). It cuts what the device read into lines at CR (one
// LF after a CR is dropped) and has the session answer each line on the
// engine thread, in pieces; the answers go back to the device transport.
//
// Threads: the device transport calls write on the thread that runs its
// I/O context; write only cuts the bytes into lines (under the buffer's
// mutex, no other lock taken while it is held) and, when no processing is
// under way, starts it: pieces (kerrow's runner) that are tasks "pbus -
// processing input" of the engine's main task serializer, each taking
// lines for about its share of pbus_pieces.piece_time, the "pbus - sending
// response" tasks of its lines after it. They run on the engine thread.
// Pieces and tasks hold the layer's shared state and an alive flag, which
// the destructor clears first: pieces and tasks still queued then do
// nothing.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "device_transport/transport.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "pbus/pbus_session.hpp"

namespace tollary::plugin {

// The pieces in which the lines waiting are processed: the clock is read
// every steps_per_look lines (each a learn, a recall or a trigger, tens of
// microseconds with the logic it schedules); `between` is called after each
// piece that leaves lines waiting (a test changes the tree there, or
// throws).
inline kerrow::piece_sizes pbus_pieces{.steps_per_look = 16};

// Takes the next line out of `buffer`: a leading LF is dropped first; then
// the bytes before the first CR are returned and removed with the CR. No
// CR: nothing, the buffer as it was (but for that LF). A lone CR gives an
// empty line.
std::optional<std::string> next_line(std::string& buffer);

class pbus_transport : public device_transport::transport {
public:
    // A peer that never sends CR keeps at most this many bytes waiting:
    // the oldest go first, with one level-30 line until a line ends again.
    static constexpr std::size_t max_buffered = 4096;
    // Whole lines (their CR counted) wait up to this many bytes for their
    // processing (a peer that sends faster than its lines are carried out):
    // past it the oldest go, with one level-30 line until none waits.
    static constexpr std::size_t max_waiting = 1024 * 1024;

    // `io` is the loop the engine's tasks run on.
    pbus_transport(kerrow::logger_ptr logger, std::shared_ptr<pbus_session> session,
                   kerrow::weak_task_serializer serializer, boost::asio::io_context& io);
    // Clears the alive flag, then closes and releases the device transport.
    ~pbus_transport() override;
    pbus_transport(pbus_transport const&) = delete;
    pbus_transport& operator=(pbus_transport const&) = delete;

    // Bytes the device read: cut into lines, and their processing started
    // unless it is under way (not without a serializer: the lines wait).
    void write(std::string const& bytes) override;
    // Closes the device transport, when there is one.
    void close() override;

    // The device transport the answers go to (may stay empty: answers are
    // dropped then).
    void set_device_transport(device_transport::transport_ptr device);
    bool has_device_transport() const;

    // Starts the processing of the lines waiting, as write does: lines are
    // taken in order, a piece at a time; each but an empty one is answered
    // by the session and its answer posted as the task "pbus - sending
    // response". A piece that fails is logged; the lines after its line
    // are still processed.
    void process_input();
    // Bytes waiting: the whole lines (with their CR) and the bytes after
    // the last CR.
    std::size_t buffered() const;

    struct state;

private:
    std::shared_ptr<state> state_;
    std::shared_ptr<std::atomic<bool>> alive_;
};

} // namespace tollary::plugin
