/*
 * Turns timecode samples into advance calls on the registered timelines. add_bcd_sample decodes a
 * word and goes on to add_sample, which asks accept_sample whether the step from the last sample
 * is plausible and, if so, hands that interval to the timelines. Refused samples replace the last
 * time and text too, so after a jump the next sample is measured from the new position. Timelines
 * are kept as raw pointers, so each must be removed before it is destroyed.
 */
#include "timecode_reader/active_timelines.hpp"

#include <cstdio>
#include <iostream>
#include <vector>

#include "timecode_reader/bcd_word.hpp"

namespace tollary::plugin {

namespace {

constexpr kerrow::timedelta skip_limit = kerrow::timedelta::seconds(5);
constexpr kerrow::timedelta leap_limit = kerrow::timedelta::milliseconds(500);

} // namespace

timeline_interface::~timeline_interface() = default;

std::string difference_text(kerrow::timedelta d) {
    std::int64_t const ns = d.count();
    // The size of INT64_MIN does not fit in a signed value: work unsigned.
    std::uint64_t const size = ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
    // The longest result, for INT64_MIN, is "-9223372036.854775808": 21 characters and the
    // terminator.
    char text[48];
    std::snprintf(text, sizeof text, "%s%llu.%09llu", ns < 0 ? "-" : "",
                  static_cast<unsigned long long>(size / 1000000000u),
                  static_cast<unsigned long long>(size % 1000000000u));
    return text;
}

active_timelines::active_timelines(int frames_per_second) : fps_(frames_per_second < 1 ? 25 : frames_per_second) {}

// The frame length is cut to whole nanoseconds, as in align_to_frame, so both land on the same
// grid. At 25 frames a second 0x12345619 gives 45296 s + 19 * 40 ms = 45296.76 s.
kerrow::time active_timelines::time_of(std::uint32_t word) const noexcept {
    bcd_fields const f = decode_bcd_word(word);
    std::int64_t const seconds = (std::int64_t(f.hours) * 60 + f.minutes) * 60 + f.seconds;
    return kerrow::time::zero + kerrow::timedelta::seconds(seconds) +
           kerrow::timedelta::nanoseconds(std::int64_t(f.frames) * (1000000000 / fps_));
}

void active_timelines::add_bcd_sample(std::uint32_t word, schedule::moment const& when) {
    std::string const text = bcd_word_text(word);
    bcd_fields const f = decode_bcd_word(word);
    if (f.hours >= 24) std::cerr << "Bad BCD timecode: " << text << " hours >= 24.\n";
    if (f.minutes >= 60) std::cerr << "Bad BCD timecode: " << text << " minutes >= 60.\n";
    if (f.seconds >= 60) std::cerr << "Bad BCD timecode: " << text << " seconds >= 60.\n";
    if (f.frames >= fps_) std::cerr << "Bad BCD timecode: " << text << " frames >= " << fps_ << ".\n";
    add_sample(time_of(word), text, when);
}

// Leaves last_time_ and last_text_ alone, since its messages and the caller still need the old
// values. Both limits are exclusive: from 10.00 s, a sample at 15.00 s is accepted with a leap
// message and one at 15.04 s is refused.
bool active_timelines::accept_sample(kerrow::time t, std::string const& text) {
    if (t == last_time_) {
        ++repeat_count_;
        return false;
    }
    kerrow::timedelta const d = t - last_time_;
    if (t < last_time_) {
        std::clog << "timecode_reader: " << last_text_ << "--" << text << ": Backwards time delta. "
                  << difference_text(d) << "\n";
        return false;
    }
    if (d > skip_limit) {
        std::clog << "timecode_reader: " << last_text_ << "--" << text << ": Forward time skip. "
                  << difference_text(d) << "\n";
        return false;
    }
    if (d > leap_limit)
        std::clog << "timecode_reader: " << last_text_ << "--" << text << ": Forward time leap. "
                  << difference_text(d) << "\n";
    // The count leaves out the first sample of a run, so three equal samples give 2 and are the
    // shortest run reported.
    if (repeat_count_ > 1)
        std::clog << "timecode_reader: " << last_text_ << " repeated " << repeat_count_ << " times. (Now " << text
                  << ")\n";
    repeat_count_ = 0;
    return true;
}

void active_timelines::add_sample(kerrow::time t, std::string const& text, schedule::moment const& when) {
    kerrow::time const previous = last_time_;
    if (accept_sample(t, text)) {
        if (span_count_ == 0) span_start_text_ = text;
        ++span_count_;
        // A timeline that leaves while another one advances (its item let
        // go by the work started) is not called any more.
        std::vector<timeline_interface*> const targets(timelines_.begin(), timelines_.end());
        for (timeline_interface* target : targets)
            if (timelines_.count(target)) target->advance(previous, t, text, when);
    } else if (repeat_count_ == 0) {
        // A repeated sample has just raised repeat_count_ and does not get here, so a clock
        // standing still keeps its span open.
        if (span_count_ > 2)
            std::clog << "Last valid timecode span: " << span_start_text_ << "--" << last_text_ << ", " << span_count_
                      << " sampled frames.\n";
        span_count_ = 0;
    }
    last_time_ = t;
    last_text_ = text;
}

void active_timelines::insert(timeline_interface* t) { timelines_.insert(t); }

void active_timelines::remove(timeline_interface* t) { timelines_.erase(t); }

} // namespace tollary::plugin
