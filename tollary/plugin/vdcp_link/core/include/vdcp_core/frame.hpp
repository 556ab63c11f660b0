#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tollary::plugin::vdcp {

// A VDCP frame: STX (0x02), BC, CMD-1, CMD-2, BC - 2 data bytes, checksum.
// BC counts CMD-1 through the last data byte, so a frame is BC + 3 bytes,
// at most 258.
inline constexpr unsigned char stx = 0x02;
inline constexpr std::size_t max_frame_size = 258;

inline std::string const ack_reply("\x04", 1);
inline std::string const nak_undefined_command("\x05\x01", 2);
inline std::string const nak_checksum_error("\x05\x04", 2);
// A command the device could not carry out (it threw): the NAK's
// undefined-error bit, the one error a NAK names for a frame that is whole.
inline std::string const& nak_failed_command = nak_undefined_command;

// The two's complement of the 8-bit sum of the bytes from index 2 up to,
// not including, `end` (0: the whole length). 0 when `end` is 2 or less.
unsigned char vdcp_checksum(std::string const& bytes, std::size_t end = 0);

// Bytes dropped before an STX, for the caller to report.
struct skipped_bytes {
    std::size_t count = 0;
    unsigned char first = 0; // the first of them, while count > 0
};

// Cuts the next frame off the front of `input`. Bytes before an STX are
// dropped and added to `skipped` (a line with garbage on it must not give
// a log line per byte). A frame whose checksum is wrong is returned too,
// but only its STX is removed, so the bytes after it are scanned again.
// Empty while the buffer holds less than two bytes or less than a whole
// frame.
std::string extract_vdcp_frame(std::string& input, skipped_bytes& skipped);

// Every byte as two lower-case hexadecimal digits and one blank.
std::string hex_bytes(std::string const& bytes);

// A data reply frame: STX, BC, the two command bytes, the data, checksum.
// The data are cut to the 253 bytes a frame can carry.
std::string make_vdcp_frame(unsigned char cmd1, unsigned char cmd2, std::string const& data);

} // namespace tollary::plugin::vdcp
