#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tollary::plugin {

// Cuts the bytes read from standard input into lines, however the reads
// split them: a line ends at LF, and one CR before the LF is dropped. A
// line longer than `longest` bytes is refused whole (reported once, when
// its LF arrives or at the end).
class line_cutter {
public:
    static constexpr std::size_t longest = 4094;

    using line_sink = std::function<void(std::string const&)>;
    using refusal_sink = std::function<void(std::size_t length)>;

    line_cutter(line_sink on_line, refusal_sink on_refused)
        : on_line_(std::move(on_line)), on_refused_(std::move(on_refused)) {}

    void feed(std::string_view bytes);
    // End of input: a last line without LF is still a line.
    void finish();

private:
    void complete();

    line_sink on_line_;
    refusal_sink on_refused_;
    std::string pending_;
    std::size_t overflow_ = 0; // bytes of the current line beyond `pending_`, once it is too long
};

} // namespace tollary::plugin
