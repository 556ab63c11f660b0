#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kerrow/time/time.hpp"
#include "timecode/duration.hpp"
#include "timecode/location.hpp"

namespace tollary::schedule {

// Names one registration of a timecode clock. Ids come from one
// process-wide counter and are never reused.
class timecode_clock_id {
public:
    constexpr explicit timecode_clock_id(std::int32_t value) noexcept : value_(value) {}
    // The next id of the process-wide counter (0, 1, 2, ...).
    static timecode_clock_id draw() noexcept;

    constexpr std::int32_t value() const noexcept { return value_; }
    friend constexpr bool operator==(timecode_clock_id a, timecode_clock_id b) noexcept { return a.value_ == b.value_; }

private:
    std::int32_t value_;
};

struct timecode_clock_id_hash {
    std::size_t operator()(timecode_clock_id id) const noexcept { return std::hash<std::int32_t>()(id.value()); }
};

// One value per clock, shared read-only between copies. "No map" and "an
// empty map" are different states, and every operation keeps them apart.
template <class T>
class timecodes {
public:
    using map_type = std::unordered_map<timecode_clock_id, T, timecode_clock_id_hash>;

    timecodes() noexcept = default;
    explicit timecodes(std::shared_ptr<map_type const> map) noexcept : map_(std::move(map)) {}
    // An existing map (possibly empty) built from the pairs.
    static timecodes from_pairs(std::vector<std::pair<timecode_clock_id, T>> const& pairs) {
        auto map = std::make_shared<map_type>();
        map->reserve(pairs.size());
        for (auto const& p : pairs) map->insert_or_assign(p.first, p.second);
        return timecodes(std::move(map));
    }

    std::optional<T> get_timecode(timecode_clock_id id) const {
        if (!map_) return std::nullopt;
        auto it = map_->find(id);
        if (it == map_->end()) return std::nullopt;
        return it->second;
    }
    bool has_map() const noexcept { return map_ != nullptr; }
    // Null when there is no map.
    map_type const* map() const noexcept { return map_.get(); }

private:
    std::shared_ptr<map_type const> map_;
};

using timecode_locations = timecodes<timecode::location>;
using timecode_durations = timecodes<timecode::duration>;

class moment_diff;

// A point on the engine's timeline: the wall-clock time and what each
// registered timecode clock showed then. Moments compare by time alone.
class moment {
public:
    moment() noexcept = default;
    moment(kerrow::time system) noexcept : system_(system) {} // NOLINT(google-explicit-constructor)
    moment(kerrow::time system, timecode_locations codes) noexcept : system_(system), codes_(std::move(codes)) {}

    kerrow::time const& system() const noexcept { return system_; }
    std::optional<timecode::location> timecode(timecode_clock_id id) const { return codes_.get_timecode(id); }
    timecode_locations const& all_timecodes() const noexcept { return codes_; }

    // Every location moves by the duration, the time by its length.
    moment& operator+=(timecode::duration const& d);
    // Every location moves by the span in whole frames of its own clock
    // (half away from zero); std::overflow_error when that passes the
    // 32-bit frame range.
    moment& operator+=(kerrow::timedelta d);
    // Only the clocks present on both sides stay; no map on either side
    // leaves no map.
    moment& operator+=(moment_diff const& d);

    friend bool operator==(moment const& a, moment const& b) noexcept { return a.system_ == b.system_; }
    friend auto operator<=>(moment const& a, moment const& b) noexcept { return a.system_ <=> b.system_; }

private:
    kerrow::time system_;
    timecode_locations codes_;
};

// The distance between two moments: a time span and one duration per clock.
class moment_diff {
public:
    moment_diff() noexcept = default;
    moment_diff(kerrow::timedelta system) noexcept : system_(system) {} // NOLINT(google-explicit-constructor)
    moment_diff(kerrow::timedelta system, timecode_durations codes) noexcept
        : system_(system), codes_(std::move(codes)) {}

    kerrow::timedelta const& system() const noexcept { return system_; }
    std::optional<timecode::duration> timecode(timecode_clock_id id) const { return codes_.get_timecode(id); }
    timecode_durations const& all_timecodes() const noexcept { return codes_; }

private:
    kerrow::timedelta system_;
    timecode_durations codes_;
};

// a's time minus b's; per clock present in both, a's location minus b's.
moment_diff operator-(moment const& a, moment const& b);

// "(hh:mm:ss:ff,hh:mm:ss:ff)" in the map's order, nothing without a map.
std::ostream& operator<<(std::ostream& out, timecode_locations const& codes);
// The ISO 8601 UTC time followed by the timecodes.
std::ostream& operator<<(std::ostream& out, moment const& m);

} // namespace tollary::schedule
