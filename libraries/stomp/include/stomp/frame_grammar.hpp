#pragma once

// The reader side of the frame format: turns the octets of an input stream
// into frames, one callback per frame as soon as its NUL has been read.

#include "stomp/stomp_frame.hpp"

#include <boost/spirit/include/support_multi_pass.hpp>

#include <cstddef>
#include <functional>
#include <istream>
#include <iterator>
#include <memory>
#include <string>

namespace tollary::plugin::stomp {

// Re-readable iterator over an input stream: parsing steps back only within
// the frame being read, and the octets of delivered frames are released.
using frame_iterator = boost::spirit::multi_pass<std::istreambuf_iterator<char>>;

using frame_callback = std::function<void(stomp_frame const&)>;

// The octets of all header names, header values and the body of one frame
// that the server reads.
inline constexpr int frame_budget = 2048;

// How a parse ended.
struct parse_result {
    // Whole frames read, each handed to the callback.
    std::size_t frames = 0;
    // What followed them formed no frame: octets other than line ends that
    // break the frame format, a frame over the budget, or one cut by the
    // end of the input.
    bool bad_frame = false;
    // Of that frame, the header lines read before the fault, decoded (the
    // one that broke the format is not among them): what its sender may be
    // answered by, such as its receipt.
    header_list bad_frame_headers;
    // Why that frame could not be read, for its sender and the log: "unknown
    // command", "bad header line", "frame over the budget of N octets", "no
    // NUL where the body ends", "undefined escape in a header" or
    // "content-length is not a number". Empty when no frame was bad.
    std::string bad_frame_reason;
};

class frame_grammar {
public:
    // A frame longer than `budget` octets (see frame_budget) is not read.
    explicit frame_grammar(int budget = frame_budget);
    ~frame_grammar();
    frame_grammar(frame_grammar const&) = delete;
    frame_grammar& operator=(frame_grammar const&) = delete;

    // Reads frames until the input ends or no longer forms one. A header
    // line's first ':' ends its name; later ones, raw or escaped, are part
    // of the value. A frame whose headers hold an escape STOMP does not
    // define (but CONNECT, STOMP and CONNECTED, which are not escaped), or a
    // content-length that is no decimal number, is a bad frame too. `first` is left after the last whole frame (and the
    // line ends that followed it). A partial frame is dropped. An exception
    // from the callback leaves the parse.
    parse_result parse(frame_iterator& first, frame_iterator const& last, frame_callback const& callback,
                       mode m) const;

    // The same over a whole stream.
    parse_result parse(std::istream& in, frame_callback const& callback, mode m) const;

private:
    struct rules;
    std::unique_ptr<rules> rules_;
};

} // namespace tollary::plugin::stomp
