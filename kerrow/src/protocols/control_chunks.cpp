#include "kerrow/protocols/control_chunks.hpp"

#include <algorithm>

namespace kerrow::plexocmd {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The end of the piece starting at `begin`: at most `max_piece` bytes, moved
// back (by at most three bytes) so that it does not cut a UTF-8 sequence.
std::size_t piece_end(std::string const& value, std::size_t begin, std::size_t max_piece) {
    std::size_t end = std::min(value.size(), begin + max_piece);
    if (end == value.size())
        return end;
    std::size_t cut = end;
    for (int back = 0; back < 3 && cut > begin + 1 && is_continuation(value[cut]); ++back)
        --cut;
    // Only a cut at a lead byte helps; stray continuation bytes stay as they are.
    return is_continuation(value[cut]) ? end : cut;
}

} // namespace

void split_control_command_into_chunks(std::string const& prefix, std::string const& chunk_id,
                                       std::string const& value, std::vector<std::string>& out,
                                       std::size_t max_piece) {
    max_piece = std::max<std::size_t>(max_piece, 4);
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    std::size_t begin = 0;
    do {
        std::size_t const end = piece_end(value, begin, max_piece);
        pieces.emplace_back(begin, end);
        begin = end;
    } while (begin < value.size());
    std::string const count = std::to_string(pieces.size());
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        auto const [b, e] = pieces[k];
        out.push_back(prefix + "CHUNK " + chunk_id + " " + std::to_string(k + 1) + "/" + count + " " +
                      value.substr(b, e - b));
    }
}

} // namespace kerrow::plexocmd
