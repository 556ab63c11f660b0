#pragma once

// A stream buffer whose socket operations suspend only the stackful
// coroutine that owns it, so frame reading and writing can be plain stream
// code. Socket errors never throw: reading sees the end of the stream,
// writing a failed sync, and error() keeps the last one.

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>

namespace tollary::plugin::stomp {

template <class Yield, class Socket, class CharT = char, class Traits = std::char_traits<CharT>>
class coroutine_streambuf : public std::basic_streambuf<CharT, Traits> {
    static_assert(sizeof(CharT) == 1, "reads and writes octets");
    using base = std::basic_streambuf<CharT, Traits>;

public:
    using int_type = typename base::int_type;
    using traits_type = Traits;

    // Each direction's buffer holds this many octets.
    static constexpr std::size_t buffer_size = 1024;

    // The socket is not owned; it must outlive the stream buffer.
    coroutine_streambuf(Yield const& yield, Socket& socket) : yield_(yield[error_]), socket_(socket) {}

    ~coroutine_streambuf() override = default;

    boost::system::error_code const& error() const noexcept { return error_; }

protected:
    int_type overflow(int_type c) override {
        if (!out_) {
            out_ = std::make_unique<CharT[]>(buffer_size);
            this->setp(out_.get(), out_.get() + buffer_size);
        } else if (sync() != 0) {
            return traits_type::eof();
        }
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        *this->pptr() = traits_type::to_char_type(c);
        this->pbump(1);
        return c;
    }

    // Returns as soon as any octets have arrived.
    int_type underflow() override {
        if (this->gptr() < this->egptr())
            return traits_type::to_int_type(*this->gptr());
        if (!in_)
            in_ = std::make_unique<CharT[]>(buffer_size);
        std::size_t n = socket_.async_read_some(boost::asio::buffer(in_.get(), buffer_size), yield_);
        if (error_ || n == 0)
            return traits_type::eof();
        this->setg(in_.get(), in_.get(), in_.get() + n);
        return traits_type::to_int_type(*this->gptr());
    }

    // Larger reads bypass the buffer once it is drained.
    std::streamsize xsgetn(CharT* s, std::streamsize n) override {
        if (n <= static_cast<std::streamsize>(buffer_size))
            return base::xsgetn(s, n);
        std::streamsize held = this->egptr() - this->gptr();
        if (held > 0) {
            traits_type::copy(s, this->gptr(), static_cast<std::size_t>(held));
            this->gbump(static_cast<int>(held));
        }
        std::size_t rest = boost::asio::async_read(
            socket_, boost::asio::buffer(s + held, static_cast<std::size_t>(n - held)), yield_);
        return held + static_cast<std::streamsize>(rest);
    }

    // Larger writes bypass the buffer once it is flushed.
    std::streamsize xsputn(CharT const* s, std::streamsize n) override {
        if (n <= static_cast<std::streamsize>(buffer_size))
            return base::xsputn(s, n);
        if (sync() != 0)
            return 0;
        return static_cast<std::streamsize>(
            boost::asio::async_write(socket_, boost::asio::buffer(s, static_cast<std::size_t>(n)), yield_));
    }

    int sync() override {
        std::size_t pending = static_cast<std::size_t>(this->pptr() - this->pbase());
        if (pending == 0)
            return 0;
        std::size_t written = boost::asio::async_write(socket_, boost::asio::buffer(this->pbase(), pending), yield_);
        if (error_ || written != pending)
            return -1;
        this->setp(out_.get(), out_.get() + buffer_size);
        return 0;
    }

private:
    boost::system::error_code error_;
    Yield yield_;
    Socket& socket_;
    std::unique_ptr<CharT[]> in_;
    std::unique_ptr<CharT[]> out_;
};

extern template class coroutine_streambuf<boost::asio::yield_context, boost::asio::ip::tcp::socket>;

} // namespace tollary::plugin::stomp
