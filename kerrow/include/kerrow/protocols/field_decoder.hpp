#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kerrow/protocols/framing.hpp"
#include "kerrow/protocols/message_parser_interface.hpp"

namespace kerrow {

// Cuts received bytes into lines and fields and streams them to the
// installed message parser. It holds no bytes of its own: bare bytes and
// chunk bytes go to the parser as they arrive, so a long counted field is
// parsed while it comes in.
class field_decoder {
public:
    enum class outcome {
        more,          // every given byte was used; the line goes on
        line_complete, // a line ended: call complete_line()
        bad_framing,   // `text` tells what; the line is given up
        parser_failed, // a parser hook threw something other than framing_error
    };
    struct result {
        std::size_t consumed = 0;
        outcome what = outcome::more;
        std::string text;
    };

    explicit field_decoder(framing_limits limits = {});

    // Takes effect from the next line on.
    void install(message_parser_ptr parser);
    message_parser_ptr const& installed() const noexcept { return installed_; }
    framing_limits const& limits() const noexcept { return limits_; }

    // Parses `data` up to and including the first line end, the first
    // framing error or the end of `data`. After bad_framing or
    // parser_failed the parsers of the line were told message_aborted; the
    // rest of the line is skipped (up to the next LF when the framing itself
    // is lost, else by its framing).
    result parse(std::string_view data);

    // Ends the line that parse reported complete: last_field_ended on the
    // parser in use. Exceptions of the parser pass through; the decoder is
    // ready for the next line either way.
    void complete_line();

    // The input ended. Returns a text when it ended inside a line (whose
    // parsers were told message_aborted), nothing otherwise.
    std::optional<std::string> end_of_input();

    // True while a line has begun and not ended.
    bool inside_line() const noexcept;

private:
    enum class state : std::uint8_t { between, bare, count, chunk, after_chunk, discard };

    result parse_some(std::string_view data);
    void start_field();
    void emit(char const* bytes, std::size_t count);
    void abort_line();
    void reset_line();
    result fail(std::size_t consumed, outcome what, std::string text, bool framing_lost);

    framing_limits limits_;
    message_parser_ptr installed_;
    message_parser_ptr current_;
    std::vector<message_parser_ptr> used_; // parsers that took part in this line

    state state_ = state::between;
    bool pending_cr_ = false;    // a CR waits for the next byte
    bool field_pending_ = false; // a field began whose end was not reported
    bool swallow_ = false;       // line given up: frame it but call no parser
    bool complete_pending_ = false;
    std::size_t line_bytes_ = 0;
    std::uint64_t count_ = 0;
    int count_digits_ = 0;
    std::uint64_t chunk_left_ = 0;
};

} // namespace kerrow
