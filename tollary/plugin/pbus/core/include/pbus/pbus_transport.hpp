#pragma once

// The line layer of a P-Bus handler: the receiver of the device transport
// (serial line or TCP). It keeps what the device read, cuts it into lines
// at CR (one LF after a CR is dropped) and has the session answer each
// line on the engine thread; the answers go back to the device transport.
//
// Threads: the device transport calls write on the thread that runs its
// I/O context; write only appends to the input buffer (under the buffer's
// mutex, no other lock taken while it is held) and posts the task "pbus -
// processing input" on the engine's main task serializer. That task, and
// the "pbus - sending response" tasks it posts, run on the engine thread.
// Tasks hold the layer's shared state and an alive flag, which the
// destructor clears first: tasks still queued then do nothing.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "device_transport/transport.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "pbus/pbus_session.hpp"

namespace tollary::plugin {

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

    pbus_transport(kerrow::logger_ptr logger, std::shared_ptr<pbus_session> session,
                   kerrow::weak_task_serializer serializer);
    // Clears the alive flag, then closes and releases the device transport.
    ~pbus_transport() override;
    pbus_transport(pbus_transport const&) = delete;
    pbus_transport& operator=(pbus_transport const&) = delete;

    // Bytes the device read: buffered, and one processing task posted
    // (none when the serializer is gone; the bytes stay).
    void write(std::string const& bytes) override;
    // Closes the device transport, when there is one.
    void close() override;

    // The device transport the answers go to (may stay empty: answers are
    // dropped then).
    void set_device_transport(device_transport::transport_ptr device);
    bool has_device_transport() const;

    // One processing pass (engine thread): lines are taken while there are
    // whole ones; each but an empty one is answered by the session and its
    // answer posted as the task "pbus - sending response".
    void process_input();
    // next_line on the input buffer, under its mutex.
    std::optional<std::string> next_line();
    std::size_t buffered() const;

    struct state;

private:
    std::shared_ptr<state> state_;
    std::shared_ptr<std::atomic<bool>> alive_;
};

} // namespace tollary::plugin
