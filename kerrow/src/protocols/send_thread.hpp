#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace kerrow {

// A thread of an io_context's own that writes long outputs of that
// context's TCP transports (transport::write_held), each from a duplicate of
// its socket, so that the kernel's work for them (on loopback the receiving
// side's too) is not the loop thread's. One context of its own serves every
// such write at once: a socket that takes nothing waits for room there and
// holds none of the others. Started at the first write; stopped and joined
// when the io_context shuts its services down, before the handlers the
// context still holds are destroyed, so a write's end is never posted to a
// context that has gone.
class send_thread final : public boost::asio::execution_context::service {
public:
    using key_type = send_thread;
    static inline boost::asio::execution_context::id id;

    explicit send_thread(boost::asio::execution_context& owner);
    ~send_thread() override;

    // Writes all of `bytes` to the socket `fd` (a duplicate, which the
    // thread closes when done) of `protocol`, then calls `done` on this
    // thread with the outcome. `bytes` stay valid until then. Once the
    // thread has stopped, closes `fd` and calls `done` inside the call with
    // operation_aborted.
    void write(int fd, boost::asio::ip::tcp protocol, std::string_view bytes,
               std::function<void(boost::system::error_code const&)> done);

    // Stops and joins the thread (what the context's shutdown does). Every
    // write not over by then, started or not, ends on the calling thread
    // with operation_aborted, its descriptor closed; one whose bytes were
    // all out by then ends as it did.
    void stop();

private:
    using socket_ptr = std::shared_ptr<boost::asio::ip::tcp::socket>;

    void shutdown() override;
    // On the thread (or in stop, once it is joined): the write's bytes to
    // its descriptor, a socket of `io`.
    void start(boost::asio::io_context& io, int fd, boost::asio::ip::tcp protocol, std::string_view bytes,
               std::function<void(boost::system::error_code const&)> done);
    // Once the thread is joined: ends what it left, then lets the context go.
    void end_left(std::unique_ptr<boost::asio::io_context> io);

    std::mutex mutex_;
    bool stopped_ = false;
    std::unique_ptr<boost::asio::io_context> io_;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::thread thread_;
    // The thread's own (and stop's, once it is joined): the sockets of the
    // writes under way, and whether what runs now only ends them.
    std::set<socket_ptr> under_way_;
    bool ending_ = false;
};

} // namespace kerrow
