#pragma once

// The render engine's megalane feedback datagrams as this plug-in reads
// them: the sender "MEGALANE <id>/<A|B>", the clip-status message
// "Megalane ... {body}" and the EVENT message with its braced fields.
// Pure functions over text; no result where the text does not match.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tollary::plugin::megalane_video {

// A megalane sub-channel; A and B are the engine's own numbers.
enum class subchannel : std::int32_t { A = 0, B = 1, none = 2 };

struct megalane_sender {
    std::int32_t megalane_id = 0;
    subchannel channel = subchannel::none;
};

struct megalane_message {
    std::int32_t megalane_id = 0;
    subchannel channel = subchannel::A;  // always A or B
    std::string body;
};

struct feedback_event {
    std::int32_t megalane_id = 0;
    subchannel channel = subchannel::none;
    std::string name;
    std::string params;  // empty when the datagram has none

    // The value of `"name" = "value"` in params; empty when absent.
    std::string param(std::string_view name) const;
};

// "MEGALANE" is sought first, "Megalane" only without it.
std::optional<megalane_sender> parse_megalane_sender(std::string_view text);
std::optional<megalane_message> parse_megalane_message(std::string_view text);
// The text between "{" and the first "}" after `keyword` (blanks between
// them skipped, tabs not), with the position of that "}".
std::optional<std::pair<std::string, std::size_t>> find_braced_value(std::string_view text, std::string_view keyword,
                                                                     std::size_t start);
std::optional<feedback_event> parse_feedback_event(std::string_view text);

} // namespace tollary::plugin::megalane_video
