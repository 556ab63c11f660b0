/*
 * Cuts VDCP frames out of a stream of bytes and builds outgoing ones, both with the same checksum.
 * The caller owns the input buffer and keeps it between calls, so a frame may arrive in pieces. An
 * empty result means that more bytes are needed.
 */
#include "vdcp_core/frame.hpp"

namespace tollary::plugin::vdcp {

// Sums from the first command byte, leaving out STX and count, and returns what brings the sum to
// 0 modulo 256: 30 81 01 (hex) adds up to b2 and gives 4e. An `end` of 0 or past the data means
// all of it.
unsigned char vdcp_checksum(std::string const& bytes, std::size_t end) {
    if (end == 0 || end > bytes.size()) end = bytes.size();
    unsigned sum = 0;
    for (std::size_t i = 2; i < end; ++i) sum += static_cast<unsigned char>(bytes[i]);
    return static_cast<unsigned char>((256 - (sum & 0xff)) & 0xff);
}

std::string hex_bytes(std::string const& bytes) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char c : bytes) {
        auto const b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 0x0f];
        out += ' ';
    }
    return out;
}

std::string extract_vdcp_frame(std::string& input, skipped_bytes& skipped) {
    while (input.size() >= 2) {
        if (static_cast<unsigned char>(input[0]) == stx) {
            // The count covers commands and data; STX, count and checksum add three. A count of 2
            // makes 5 bytes.
            std::size_t const length = static_cast<unsigned char>(input[1]) + 3u;
            if (input.size() < length) return std::string();
            std::string frame = input.substr(0, length);
            // A frame with a wrong checksum is returned too, so the caller has to check it again.
            if (static_cast<unsigned char>(frame[length - 1]) == vdcp_checksum(frame, length - 1))
                input.erase(0, length);
            else
                input.erase(0, 1); // rescan what follows the STX
            return frame;
        }
        // Drop the run of stray bytes at once, keeping the last byte when
        // nothing follows it, as the byte-by-byte scan does.
        std::size_t stray = 0;
        while (input.size() - stray >= 2 && static_cast<unsigned char>(input[stray]) != stx) ++stray;
        // The first stray byte is kept until the caller resets the count, across several runs and
        // calls.
        if (skipped.count == 0) skipped.first = static_cast<unsigned char>(input[0]);
        skipped.count += stray;
        input.erase(0, stray);
    }
    return std::string();
}

std::string make_vdcp_frame(unsigned char cmd1, unsigned char cmd2, std::string const& data) {
    std::string frame;
    // The count byte includes the two command bytes, so 253 data bytes fill it at 255; longer data
    // is cut.
    std::size_t const n = data.size() < 253 ? data.size() : 253;
    frame += static_cast<char>(stx);
    frame += static_cast<char>(n + 2);
    frame += static_cast<char>(cmd1);
    frame += static_cast<char>(cmd2);
    frame.append(data, 0, n);
    frame += static_cast<char>(vdcp_checksum(frame));
    return frame;
}

} // namespace tollary::plugin::vdcp
