#pragma once

// The runnable element of a video clip (tag `video`): its asset entry,
// mark-in and mark-out, timing and looping, and the positional time-code
// parser that turns clip time codes into seconds.

#include <memory>
#include <string>

#include "element_library/runnable_element.hpp"
#include "kerrow/time/time.hpp"
#include "timecode/timecode.hpp"

namespace tollary::plugin {

class video_element : public runnable_element, public loopable {
public:
    // Reads the clip timing once, then writes a missing `updated` and `guid`.
    video_element(trevo::node node, std::shared_ptr<command_map const> commands, std::string collection_path,
                  std::shared_ptr<kerrow::logger_base> logger);
    ~video_element() override;

    void set_description(std::string const& text) override;
    std::string get_name() const override;
    std::string get_author() const override;
    void accept(std::shared_ptr<generic_element_visitor> visitor) override;
    // The attribute `passes` is exactly "0".
    bool is_looping() const override;

    std::string get_asset_xml() const;
    std::string get_mark_in() const;
    std::string get_mark_out() const;
    bool has_mark_in() const;
    bool has_mark_out() const;
    // The timecode library's error for a text that is no time code.
    double get_mark_in_seconds() const;
    double get_mark_out_seconds() const;
    double get_frame_rate() const { return frame_rate_; }
    // An absent location counts as location 0.
    double get_start_seconds() const;
    double get_end_seconds() const;
    // 0 when the start lies after the end.
    double get_clip_duration() const;

private:
    std::string entry_text(char const* name) const;

    std::shared_ptr<timecode::location> start_;
    std::shared_ptr<timecode::location> end_;
    double frame_rate_ = 25;
};

// Fields from the hours ("01:02:03" is 1 h 2 min 3 s), frames last; more
// than four fields throw std::runtime_error "Too long time code.". A rate
// below 1 counts as 25.
kerrow::time parse_time_code(std::string const& text, int frame_rate);
// The location's time code parsed at the whole rate, in whole milliseconds.
double location_to_seconds(timecode::location const& location, double frame_rate);
// Decimal seconds or time code (timecode::make_location), in seconds.
double time_code_to_seconds(std::string const& text, double frame_rate);
std::shared_ptr<timecode::location> make_zero_location(double frame_rate);

} // namespace tollary::plugin
