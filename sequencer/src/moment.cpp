/*
 * Shifts, subtracts and prints moments, each a system time with an optional map from clock id to
 * timecode location. The += operators move both halves and rebuild the timecodes as a new set
 * through from_pairs, leaving the old map unedited. Subtraction yields a moment_diff that += can
 * apply again; in both, a clock missing from one side drops out of the result.
 */
#include "sequencer/moment.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace tollary::schedule {

namespace {

std::atomic<std::int32_t> next_clock_id{0};

// f * s frames, half away from zero, refused beyond the 32-bit range (the
// span may come from a setting in the tree).
std::int32_t frames_in(double frequency, double seconds) {
    // At 25 frames per second, 0.5 s gives 12.5 and becomes 13, while -0.5 s becomes -13.
    double frames = std::round(frequency * seconds);
    // The negated <= also refuses NaN, for which the comparison is false; casting NaN or an
    // oversized value to int32 would be undefined.
    if (!(std::fabs(frames) <= static_cast<double>(std::numeric_limits<std::int32_t>::max())))
        throw std::overflow_error("time shift does not fit in timecode frames");
    return static_cast<std::int32_t>(frames);
}

template <class F>
timecode_locations map_locations(timecode_locations const& codes, F&& change) {
    auto const* src = codes.map();
    // No map means there is nothing to shift, so the set goes back as it came.
    if (!src) return codes;
    std::vector<std::pair<timecode_clock_id, timecode::location>> pairs;
    pairs.reserve(src->size());
    for (auto const& [id, loc] : *src) pairs.emplace_back(id, change(loc));
    return timecode_locations::from_pairs(pairs);
}

} // namespace

timecode_clock_id timecode_clock_id::draw() noexcept {
    // Relaxed order is enough: fetch_add alone gives concurrent callers different numbers, and no
    // other data is published with the id.
    return timecode_clock_id(next_clock_id.fetch_add(1, std::memory_order_relaxed));
}

moment& moment::operator+=(timecode::duration const& d) {
    system_ += kerrow::timedelta::nanoseconds(d.as_nanoseconds());
    codes_ = map_locations(codes_, [&](timecode::location const& l) { return l + d; });
    return *this;
}

moment& moment::operator+=(kerrow::timedelta d) {
    system_ += d;
    double seconds = kerrow::as_seconds(d);
    codes_ = map_locations(codes_, [&](timecode::location const& l) {
        // Each clock converts the span at its own frequency: 2 s is 50 frames at 25 but 60 at 30.
        double f = l.get_frequency();
        return l + timecode::duration(frames_in(f, seconds), f);
    });
    return *this;
}

moment& moment::operator+=(moment_diff const& d) {
    system_ += d.system();
    auto const* mine = codes_.map();
    auto const* theirs = d.all_timecodes().map();
    // Without timecodes on both sides no clock can be matched, so the moment keeps just its
    // shifted system time.
    if (!mine || !theirs) {
        codes_ = timecode_locations();
        return *this;
    }
    std::vector<std::pair<timecode_clock_id, timecode::location>> pairs;
    for (auto const& [id, loc] : *mine) {
        auto it = theirs->find(id);
        if (it != theirs->end()) pairs.emplace_back(id, loc + it->second);
    }
    codes_ = timecode_locations::from_pairs(pairs);
    return *this;
}

moment_diff operator-(moment const& a, moment const& b) {
    kerrow::timedelta span = a.system() - b.system();
    auto const* left = a.all_timecodes().map();
    auto const* right = b.all_timecodes().map();
    if (!left || !right) return moment_diff(span);
    std::vector<std::pair<timecode_clock_id, timecode::duration>> pairs;
    for (auto const& [id, loc] : *left) {
        auto it = right->find(id);
        if (it != right->end()) pairs.emplace_back(id, loc - it->second);
    }
    return moment_diff(span, timecode_durations::from_pairs(pairs));
}

std::ostream& operator<<(std::ostream& out, timecode_locations const& codes) {
    auto const* map = codes.map();
    // Without a map not even the parentheses are printed.
    if (!map) return out;
    out << "(";
    bool first = true;
    for (auto const& entry : *map) {
        if (!first) out << ",";
        first = false;
        out << entry.second.ndf_timecode();
    }
    return out << ")";
}

std::ostream& operator<<(std::ostream& out, moment const& m) {
    return out << kerrow::as_iso8601_utc(m.system()) << m.all_timecodes();
}

} // namespace tollary::schedule
