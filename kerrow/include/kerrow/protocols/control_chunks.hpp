#pragma once

// Over-long control values for a render engine go out as several complete
// commands, each carrying one piece of the value. Each text is
//   PREFIX "CHUNK " ID " " K "/" N " " PIECE
// with K counting from 1 up to N; the engine joins the pieces of one id in
// order and runs the command once, for piece N. A piece never ends inside a
// UTF-8 sequence, so that a later Latin-1 step converts whole characters.

#include <cstddef>
#include <string>
#include <vector>

namespace kerrow::plexocmd {

// Appends the chunk commands to `out` in sending order (the last one carries
// the final piece). No piece is longer than `max_piece` bytes (at least 4).
void split_control_command_into_chunks(std::string const& prefix, std::string const& chunk_id,
                                       std::string const& value, std::vector<std::string>& out,
                                       std::size_t max_piece);

} // namespace kerrow::plexocmd
