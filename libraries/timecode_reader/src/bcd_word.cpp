/*
 * Packs and unpacks BCD timecode words, one byte per field, and builds such a word from a
 * wall-clock instant. field and digits undo each other for values from 0 to 99; neither checks
 * that a value is a valid hour, minute, second or frame.
 */
#include "timecode_reader/bcd_word.hpp"

#include <cstdio>
#include <ctime>

#include "kerrow/time/time.hpp"

namespace tollary::plugin {

namespace {

int field(std::uint32_t word, int shift) noexcept {
    // The byte 0x1A gives 1 * 10 + 10 = 20.
    return static_cast<int>((word >> (shift + 4)) & 0xF) * 10 + static_cast<int>((word >> shift) & 0xF);
}

std::uint32_t digits(int value) noexcept {
    auto const v = static_cast<std::uint32_t>(value < 0 ? 0 : value % 100);
    return ((v / 10) << 4) | (v % 10);
}

} // namespace

bcd_fields decode_bcd_word(std::uint32_t word) noexcept {
    return {field(word, 24), field(word, 16), field(word, 8), field(word, 0)};
}

std::uint32_t encode_bcd_word(bcd_fields const& f) noexcept {
    return (digits(f.hours) << 24) | (digits(f.minutes) << 16) | (digits(f.seconds) << 8) | digits(f.frames);
}

std::string bcd_word_text(std::uint32_t word) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(word));
    return text;
}

std::uint32_t local_time_bcd_word(std::int64_t microseconds_since_epoch) {
    std::int64_t seconds = microseconds_since_epoch / 1000000;
    std::int64_t micros = microseconds_since_epoch % 1000000;
    // Division rounds toward zero, so instants before 1970 need a borrow: -1 becomes second -1
    // with 999999 microseconds, which is frame 24.
    if (micros < 0) {
        micros += 1000000;
        --seconds;
    }
    std::tm const local = kerrow::localtime(kerrow::time::from_seconds(seconds));
    std::int64_t const nanoseconds = micros * 1000;
    return encode_bcd_word({local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(nanoseconds / 40000000)});
}

} // namespace tollary::plugin
