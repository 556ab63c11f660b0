// Timecode words from outside (a card, the virtual clock): each 9-byte
// record is a BCD word, a card rate code and a flag byte. The words go
// through the sample stream into a timeline (at a rate the first byte
// picks, below 1 included), and word and rate code through the card
// clock's location. Nothing may crash or divide by zero; accepted samples
// only ever move forward, by at most 5 s.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "avpcl_boards/clock_location.hpp"
#include "timecode_reader/active_timelines.hpp"

namespace {

struct checking_timeline : tollary::plugin::timeline_interface {
    void advance(kerrow::time previous, kerrow::time now, std::string const&, tollary::schedule::moment const&) override {
        kerrow::timedelta const d = now - previous;
        if (d <= kerrow::timedelta::zero() || d > kerrow::timedelta::seconds(5)) std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static std::ostringstream sink;
    static bool const silenced = [] {
        std::clog.rdbuf(sink.rdbuf());
        std::cerr.rdbuf(sink.rdbuf());
        return true;
    }();
    (void)silenced;
    sink.str("");
    if (size < 1) return 0;
    int const fps = static_cast<int>(static_cast<std::int8_t>(data[0]));
    tollary::plugin::active_timelines stream(fps);
    checking_timeline line;
    stream.insert(&line);
    for (std::size_t at = 1; at + 9 <= size; at += 9) {
        std::uint32_t word, rate_code;
        std::memcpy(&word, data + at, 4);
        std::memcpy(&rate_code, data + at + 4, 4);
        bool const drop = data[at + 8] & 1;
        stream.add_bcd_sample(word, {});
        int const rate = (data[at + 8] & 2) ? static_cast<int>(rate_code) : tollary::plugin::avpcl::frame_rate_of(rate_code);
        tollary::timecode::location const l = tollary::plugin::avpcl::location_of({word, rate, drop}, nullptr);
        try {
            (void)l.ndf_timecode();
            (void)l.df_timecode();
        } catch (std::exception const&) {
        }
    }
    stream.remove(&line);
    return 0;
}
