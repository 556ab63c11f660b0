#pragma once

// The reader side of the frame format: turns the octets of an input stream
// into frames, one callback per frame as soon as its NUL has been read.

#include "stomp/stomp_frame.hpp"

#include <boost/spirit/include/support_multi_pass.hpp>

#include <functional>
#include <istream>
#include <iterator>
#include <memory>

namespace tollary::plugin::stomp {

// Re-readable iterator over an input stream: parsing steps back only within
// the frame being read, and the octets of delivered frames are released.
using frame_iterator = boost::spirit::multi_pass<std::istreambuf_iterator<char>>;

using frame_callback = std::function<void(stomp_frame const&)>;

// The octets of all header names, header values and the body of one frame
// that the server reads.
inline constexpr int frame_budget = 2048;

class frame_grammar {
public:
    // A frame longer than `budget` octets (see frame_budget) is not read.
    explicit frame_grammar(int budget = frame_budget);
    ~frame_grammar();
    frame_grammar(frame_grammar const&) = delete;
    frame_grammar& operator=(frame_grammar const&) = delete;

    // Reads frames until the input no longer forms one or ends. True when at
    // least one whole frame was read; `first` is left after the last one
    // (and the line ends that followed it). A partial frame is dropped. An
    // exception from the callback leaves the parse.
    bool parse(frame_iterator& first, frame_iterator const& last, frame_callback const& callback, mode m) const;

    // The same over a whole stream.
    bool parse(std::istream& in, frame_callback const& callback, mode m) const;

private:
    struct rules;
    std::unique_ptr<rules> rules_;
};

} // namespace tollary::plugin::stomp
