#pragma once

#include <cstddef>
#include <string>

#include "kerrow/protocols/protocol.hpp"

namespace kerrow {

// A protocol that splits what it receives into lines and hands each to
// line_received without its delimiter; an empty line arrives empty. With
// the delimiter "\n" a CR right before it is dropped too, so CR LF and LF
// lines read alike. A line that grows past max_line_length without its
// delimiter goes to line_length_exceeded. Nothing is delivered once
// lose_connection was called.
class line_receiver : public protocol {
public:
    static constexpr std::size_t default_max_line_length = 1024 * 1024;

    explicit line_receiver(std::string delimiter = "\n");

    std::string const& delimiter() const noexcept { return delimiter_; }
    std::size_t max_line_length() const noexcept { return max_line_length_; }
    void set_max_line_length(std::size_t bytes) noexcept { max_line_length_ = bytes; }

protected:
    virtual void line_received(char const* data, std::size_t length) = 0;
    // By default: a level-20 line on the transport's logger, and the
    // connection is closed. The pending bytes are dropped either way.
    virtual void line_length_exceeded(std::size_t length);

    void data_received() override;

private:
    std::string delimiter_;
    std::size_t max_line_length_ = default_max_line_length;
};

} // namespace kerrow
