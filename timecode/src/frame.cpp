#include "timecode/frame.hpp"

#include <algorithm>
#include <istream>
#include <locale>
#include <ostream>

namespace tollary::timecode {

namespace {

// Where a stream keeps its frame rate: a facet of its locale, so that the
// setting travels with the stream and threads never share it.
class framerate_facet : public std::locale::facet {
public:
    static std::locale::id id;

    framerate_facet(std::uint32_t framerate, bool drop_frame)
        : std::locale::facet(0), framerate_(framerate), drop_frame_(drop_frame) {}

    std::uint32_t framerate() const noexcept { return framerate_; }
    bool drop_frame() const noexcept { return drop_frame_; }

private:
    std::uint32_t framerate_;
    bool drop_frame_;
};

std::locale::id framerate_facet::id;

framerate_facet const& ensure_facet(std::ios_base& s) {
    if (!std::has_facet<framerate_facet>(s.getloc())) setframerate(s, 25, false);
    return std::use_facet<framerate_facet>(s.getloc());
}

// Drop-frame constants of a whole-number rate: numbers dropped at the start
// of each minute that is not a multiple of ten, and the frame counts of ten
// minutes and of one such minute.
struct drop_constants {
    explicit drop_constants(std::uint64_t r) : c(r / 15), d10(r * 600 - 9 * c), d1(r * 60 - c) {}
    std::uint64_t c;
    std::uint64_t d10;
    std::uint64_t d1;
};

// An unsigned decimal number, no white space or sign before it. False when
// there is no digit or the value exceeds 32 bits (its digits are consumed).
bool read_number(std::istream& is, std::uint32_t& out) {
    using traits = std::istream::traits_type;
    std::uint64_t v = 0;
    bool any = false;
    bool overflow = false;
    for (;;) {
        traits::int_type ch = is.peek();
        if (traits::eq_int_type(ch, traits::eof())) break;
        char c = traits::to_char_type(ch);
        if (c < '0' || c > '9') break;
        is.get();
        any = true;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xffffffffu) {
            overflow = true;
            v = 0xffffffffu;
        }
    }
    out = static_cast<std::uint32_t>(v);
    return any && !overflow;
}

enum class read_result { ok, invalid, unreadable };

read_result read_frame(std::istream& is, std::uint32_t rate, bool drop, std::uint32_t& result) {
    using traits = std::istream::traits_type;
    std::uint32_t u[4] = {0, 0, 0, 0};
    int k = 0;
    if (!read_number(is, u[k++])) return read_result::unreadable;
    for (int sep = 1; sep <= 3; ++sep) {
        traits::int_type ch = is.get();
        if (traits::eq_int_type(ch, traits::eof())) {
            is.clear(std::ios_base::eofbit);
            break;
        }
        char c = traits::to_char_type(ch);
        if (c != ':' && c != ';' && c != '.') {
            is.unget();
            break;
        }
        if (!read_number(is, u[k++])) return read_result::unreadable;
        if (sep == 3) drop = c != ':';
    }

    std::uint64_t h = 0, m = 0, s = 0, f = 0;
    switch (k) {
    case 1: h = u[0] / 3600; m = (u[0] / 60) % 60; s = u[0] % 60; break;
    case 2: h = u[0] / 60; m = u[0] % 60; s = u[1]; break;
    case 3: h = u[0]; m = u[1]; s = u[2]; break;
    default: h = u[0]; m = u[1]; s = u[2]; f = u[3]; break;
    }
    drop_constants dc(rate);
    // Without frames, a minute that drops numbers starts at its first
    // existing frame.
    if (k < 4 && drop && m % 10 != 0 && s == 0) f = dc.c;

    if (drop && m % 10 != 0 && s == 0 && f < dc.c) return read_result::invalid;
    if (f >= rate || s >= 60 || m >= 60) return read_result::invalid;

    std::uint64_t minutes = h * 60 + m;
    std::uint64_t frames = 0;
    // Hours are unbounded; a count beyond 32 bits is refused, not wrapped.
    if (__builtin_mul_overflow(minutes * 60 + s, std::uint64_t{rate}, &frames)) return read_result::invalid;
    frames += f;
    if (drop) frames -= dc.c * (minutes - minutes / 10);
    if (frames > 0xffffffffu) return read_result::invalid;
    result = static_cast<std::uint32_t>(frames);
    return read_result::ok;
}

} // namespace

setframerate_manip setframerate(std::uint32_t framerate, bool drop_frame) noexcept {
    return setframerate_manip(framerate, drop_frame);
}

std::ios_base& setframerate(std::ios_base& stream, std::uint32_t framerate, bool drop_frame) {
    stream.imbue(std::locale(stream.getloc(), new framerate_facet(framerate, drop_frame)));
    return stream;
}

} // namespace tollary::timecode

std::ostream& operator<<(std::ostream& os, tollary::timecode::setframerate_manip const& m) {
    tollary::timecode::setframerate(os, m.framerate(), m.drop_frame());
    return os;
}

std::istream& operator>>(std::istream& is, tollary::timecode::setframerate_manip const& m) {
    tollary::timecode::setframerate(is, m.framerate(), m.drop_frame());
    return is;
}

std::ostream& operator<<(std::ostream& os, tollary::timecode::frame f) {
    auto const& facet = tollary::timecode::ensure_facet(os);
    std::uint64_t const r = facet.framerate();
    bool const drop = facet.drop_frame();
    if (r == 0) {
        os.setstate(std::ios_base::failbit);
        return os;
    }

    std::uint64_t n = f.value;
    if (drop) {
        tollary::timecode::drop_constants dc(r);
        std::uint64_t q10 = n / dc.d10;
        std::uint64_t m = n % dc.d10;
        n += dc.c * (9 * q10 + (m - std::min(m, dc.c)) / dc.d1);
    }
    std::uint64_t secs = n / r;
    std::uint64_t ff = n % r;
    std::uint64_t hh = secs / 3600;
    std::uint64_t mm = (secs / 60) % 60;
    std::uint64_t ss = secs % 60;

    std::ios_base::fmtflags flags = os.flags();
    char fill = os.fill();
    std::streamsize width = os.width();
    os.flags(std::ios_base::dec | std::ios_base::right);
    os.fill('0');
    os.width(2);
    os << hh << ':';
    os.width(2);
    os << mm << ':';
    os.width(2);
    os << ss << (drop ? ';' : ':');
    os.width(2);
    os << ff;
    os.flags(flags);
    os.fill(fill);
    os.width(width);
    return os;
}

std::istream& operator>>(std::istream& is, tollary::timecode::frame& f) {
    using tollary::timecode::read_result;
    std::ios_base::iostate mask = is.exceptions();
    is.exceptions(std::ios_base::goodbit);
    read_result r = read_result::unreadable;
    std::uint32_t value = 0;
    try {
        auto const& facet = tollary::timecode::ensure_facet(is);
        r = tollary::timecode::read_frame(is, facet.framerate(), facet.drop_frame(), value);
    } catch (...) {
        is.exceptions(mask);
        throw;
    }
    f.value = r == read_result::ok ? value : 0;
    // The states go on after the caller's mask is back, so a stream that
    // asks for exceptions gets one.
    is.exceptions(mask);
    if (r == read_result::invalid)
        is.setstate(std::ios_base::failbit);
    else if (r == read_result::unreadable)
        is.setstate(std::ios_base::failbit | std::ios_base::badbit);
    return is;
}
