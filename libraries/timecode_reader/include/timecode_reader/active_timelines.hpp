#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "kerrow/time/time.hpp"
#include "sequencer/moment.hpp"

namespace tollary::plugin {

// What the sample stream advances: every accepted sample moves each
// registered timeline from the previous sample's time to the new one.
class timeline_interface {
public:
    virtual ~timeline_interface();
    virtual void advance(kerrow::time previous, kerrow::time now, std::string const& text,
                         schedule::moment const& when) = 0;
};

// The sample stream of one timecode reader: BCD words and test texts
// become times of day, implausible ones (backwards, more than 5 s ahead,
// repetitions) are reported and only set the reference, and accepted ones
// advance every registered timeline. Engine thread only; holders outside
// the reader keep it weakly, so samples after the reader went are dropped.
// Messages go to std::clog, range violations of a word to std::cerr.
class active_timelines {
public:
    // A rate below 1 counts as 25.
    explicit active_timelines(int frames_per_second);
    active_timelines(active_timelines const&) = delete;
    active_timelines& operator=(active_timelines const&) = delete;

    int frames_per_second() const noexcept { return fps_; }

    // Decodes, reports out-of-range fields ("Bad BCD timecode: ...") and
    // passes the sample on, also when a field is out of range.
    void add_bcd_sample(std::uint32_t word, schedule::moment const& when);
    void add_sample(kerrow::time t, std::string const& text, schedule::moment const& when);

    void insert(timeline_interface* t);
    void remove(timeline_interface* t);
    std::size_t timeline_count() const noexcept { return timelines_.size(); }

    // The time of the word at this stream's rate (time of day from zero).
    kerrow::time time_of(std::uint32_t word) const noexcept;

private:
    bool accept_sample(kerrow::time t, std::string const& text);

    int fps_;
    std::set<timeline_interface*> timelines_;
    kerrow::time last_time_ = kerrow::time::zero;
    std::string last_text_ = "[initial]";
    std::int32_t repeat_count_ = 0;
    std::int32_t span_count_ = 0;
    std::string span_start_text_;
};

// A difference as whole seconds, "." and nine digits of nanoseconds; a
// negative one "-" and its size in that form ("-1.040000000").
std::string difference_text(kerrow::timedelta d);

} // namespace tollary::plugin
