#pragma once

// What a renderer asks its engine on every connect: the version (for
// timecode-triggered commands), the READY_TO_DRAW capability and the table
// of timecode sources.

#include "plexo_engine/command_sender.hpp"

#include "coro/promise.hpp"
#include "coro/yield.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tollary::plugin::plexo_util {

using version_list = std::vector<std::int32_t>;
using tc_info_table = std::shared_ptr<std::unordered_map<std::string, std::string>>;

// Digit runs as numbers, each preceded by -1 when the text before it is
// exactly " Beta", else by 0. A run beyond 32 bits counts as the largest value.
version_list parse_version(std::string_view text);
// Element by element, a missing element counting as 0.
bool version_lower(version_list const& a, version_list const& b);
// "Version: 3.8.3.61429": the lowest engine version with timecode commands.
version_list const& minimum_tc_version();

struct tc_source {
    std::int32_t index;
    std::string first_name;
    std::string second_name;
};
// Reads "{" records "}" (records: digits "," 'name' "," 'name', joined by
// ";", optionally ending with ";"); std::runtime_error "Error while
// parsing TC_INFO input" for anything else, an index beyond 32 bits too.
std::vector<tc_source> read_tc_info(std::string_view text);
// The index text and "first:second" of each source to its index; duplicate
// keys keep the first entry and are logged at 20.
tc_info_table make_tc_info_table(std::vector<tc_source> const& sources, kerrow::logger_ptr const& logger);

inline constexpr char const* version_command = "MAIN VERSION";
inline constexpr char const* ready_to_draw_command = "COMMAND_EXIST SCENE STATUS*READY_TO_DRAW GET_ASYNC";
inline constexpr char const* tc_info_command = "TC*TC_INFO GET";

// The three queries, each run as its own coroutine on `sender`'s connection.
// A failed answer is logged and stored as the promise's error; an abandoned
// answer or a refused send stores nothing.
void query_version(coro::yield_context yield, command_sender sender, coro::promise<bool> result,
                   kerrow::logger_ptr logger);
void query_ready_to_draw(coro::yield_context yield, command_sender sender, coro::promise<bool> result,
                         kerrow::logger_ptr logger);
void query_tc_info(coro::yield_context yield, command_sender sender, coro::promise<tc_info_table> result,
                   kerrow::logger_ptr logger);

} // namespace tollary::plugin::plexo_util
