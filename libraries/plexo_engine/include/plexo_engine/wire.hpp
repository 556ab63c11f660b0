#pragma once

// The render-engine wire format. Engine-bound: decimal id, one blank, the
// command text, one NUL. Program-bound: id text, optionally a blank and the
// answer text, then NUL; several answers may share a read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tollary::plexo_engine {

// An answer that grows past this without its NUL fails the connection
// (far above the 65536-byte chunks of the preset exchange).
inline constexpr std::size_t max_answer_size = 16 * 1024 * 1024;
// A batch of framed requests beyond this fails the connection: the engine
// is not reading.
inline constexpr std::size_t max_write_size = 64 * 1024 * 1024;
// Requests sent and not yet completed, beyond which the connection fails.
inline constexpr std::size_t max_outstanding_requests = 65536;

// The id of requests that want no answer.
inline constexpr std::int64_t unanswered_request_id = -1;

// Appends the framed request to `out`.
void append_request(std::string& out, std::int64_t id, std::string_view command);

// One answer (the bytes before its NUL) split at its first blank.
struct split_answer {
    std::string_view id_text;
    std::string_view text;
};
split_answer split(std::string_view answer);

// An optional sign and one or more decimal digits, nothing else, fitting a
// signed 64-bit value; leading zeros are allowed.
std::optional<std::int64_t> parse_request_id(std::string_view id_text);

} // namespace tollary::plexo_engine
