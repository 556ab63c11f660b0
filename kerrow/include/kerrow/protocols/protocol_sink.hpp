#pragma once

#include <functional>
#include <ios>
#include <memory>

#include <boost/iostreams/categories.hpp>

#include "kerrow/protocols/protocol.hpp"

namespace kerrow {

// A Boost.Iostreams sink that writes to a transport one buffer at a time:
// each handed buffer (cut into writes of at most max_write bytes) goes to the
// transport's write_eager with `done` as its handler, then `wait` is called,
// which returns once done has run (or throws to fail the stream); done may
// already have run when wait is called. When the transport is gone, done
// gets not_connected before wait.
class protocol_sink {
public:
    using char_type = char;
    using category = boost::iostreams::sink_tag;
    static constexpr std::streamsize max_write = 4096;

    protocol_sink(std::weak_ptr<transport> t, std::function<void()> wait, write_handler done);

    std::streamsize write(char const* bytes, std::streamsize count);

private:
    std::weak_ptr<transport> transport_;
    std::function<void()> wait_;
    write_handler done_;
};

} // namespace kerrow
