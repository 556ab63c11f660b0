/*
 * Exposes a video item's attributes, marks and clip timing, with times given in seconds. Start,
 * end and frame rate are read once at construction, while the mark texts are read from the node on
 * each call. Both kinds of time pass through a timecode location, are written out as timecode
 * text, and are parsed back into a time. That parser weighs the fields as hours, minutes, seconds
 * and frames.
 */
#include "element_library/video_element.hpp"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "element_library/asset_entry.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

// A rate below 1 (an entry whose rate holds no number reads as 0) would
// divide by zero frames per second; it counts as the entries' own default.
double usable_rate(double rate) { return std::isfinite(rate) && rate >= 1 ? rate : 25; }

// The whole rate for the parser; a rate beyond int's range (only a bogus
// entry holds one) is cut to it instead of an undefined conversion.
int whole_rate(double rate) { return rate >= 2147483647.0 ? 2147483647 : static_cast<int>(rate); }

// Collects digits into the current field and adds the field to the totals on commit. The field's
// position sets its weight, so a short text is read from the hours down: "10:00" is ten hours, not
// ten minutes.
struct time_code_parser {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    std::int32_t value = 0;
    std::int32_t digits = 0;
    std::int32_t field_index = 0;
    std::int32_t nanoseconds_per_frame = 0;

    void commit() {
        switch (field_index) {
        case 0: seconds += std::int64_t(value) * 3600; break;
        case 1: seconds += std::int64_t(value) * 60; break;
        case 2: seconds += value; break;
        case 3: nanoseconds += std::int64_t(value) * nanoseconds_per_frame; break;
        // Reached by a fifth field, which a colon after the frames also opens.
        default: throw std::runtime_error("Too long time code.");
        }
        ++field_index;
        value = 0;
        digits = 0;
    }
    void add_digit(char c) {
        // Wraps like the 32-bit field it is instead of overflowing: a long
        // run of digits from outside must not be undefined behaviour.
        auto wrapped = static_cast<std::uint32_t>(value) * 10u + static_cast<std::uint32_t>(c - '0');
        value = static_cast<std::int32_t>(wrapped);
        ++digits;
    }
};

} // namespace

// At rate 25 a frame lasts 40000000 ns, so "01:02:03:12" gives 3723 seconds and 480000000 ns. An
// empty text commits a single zero field and gives time zero.
kerrow::time parse_time_code(std::string const& text, int frame_rate) {
    time_code_parser p;
    // Whole nanoseconds per frame, rounded down: at 30 this is 33333333, so 30 frames come to 10
    // ns less than a second.
    p.nanoseconds_per_frame = 1000000000 / (frame_rate < 1 ? 25 : frame_rate);
    for (char c : text) {
        if (c == ':') p.commit();
        else if ((c < '0' || c > '9') && p.digits == 2) p.commit();
        else p.add_digit(c);
    }
    // The last field has no separator after it, so it is added here.
    p.commit();
    std::int64_t ns;
    // Large hour fields can exceed 64-bit nanoseconds; they are reported instead of wrapping.
    if (__builtin_mul_overflow(p.seconds, std::int64_t(1000000000), &ns) || __builtin_add_overflow(ns, p.nanoseconds, &ns))
        throw std::runtime_error("Time code out of range.");
    return kerrow::time::zero + kerrow::timedelta::nanoseconds(ns);
}

double location_to_seconds(timecode::location const& location, double frame_rate) {
    double const rate = usable_rate(frame_rate);
    timecode::location const at(location.get_position(), usable_rate(location.get_frequency()));
    kerrow::time t = parse_time_code(timecode::make_timecode(at), whole_rate(rate));
    // The result has millisecond resolution: one frame at 30 comes out as 0.033.
    return static_cast<double>(static_cast<std::uint64_t>(kerrow::as_milliseconds(t))) / 1000;
}

double time_code_to_seconds(std::string const& text, double frame_rate) {
    double const rate = usable_rate(frame_rate);
    return location_to_seconds(timecode::make_location(text, rate), rate);
}

std::shared_ptr<timecode::location> make_zero_location(double frame_rate) {
    return std::make_shared<timecode::location>(0, frame_rate);
}

video_element::video_element(trevo::node node, std::shared_ptr<command_map const> commands, std::string collection_path,
                             std::shared_ptr<kerrow::logger_base> logger)
    : runnable_element(std::move(node), std::move(commands), std::move(collection_path), std::move(logger)) {
    // The parameter logger has been moved from and hides the method of that name, so the logger is
    // fetched through this.
    auto timing = util::asset_entry::timing_from_item(schedule::item(kerrow::weak_task_serializer(), get_node()),
                                                      this->logger().get());
    start_ = timing.start;
    end_ = timing.end;
    frame_rate_ = timing.frame_rate;
    initialize_identity();
}

video_element::~video_element() = default;

void video_element::set_description(std::string const& text) { set_attribute("description", text); }
std::string video_element::get_name() const { return get_attribute("name"); }
std::string video_element::get_author() const {
    std::string author = get_attribute("author");
    return author.empty() ? "Unknown Author" : author;
}
void video_element::accept(std::shared_ptr<generic_element_visitor> visitor) { visitor->visit(*this); }
// A missing or empty attribute does not count as looping; the text must be exactly "0".
bool video_element::is_looping() const { return get_attribute("passes") == "0"; }

std::string video_element::entry_text(char const* name) const {
    return trevo::treeutil::simple_flatten(trevo::const_node(get_node()->child(name)));
}
std::string video_element::get_asset_xml() const { return entry_text("asset_xml"); }
std::string video_element::get_mark_in() const { return entry_text("mark_in"); }
std::string video_element::get_mark_out() const { return entry_text("mark_out"); }
bool video_element::has_mark_in() const { return !get_mark_in().empty(); }
bool video_element::has_mark_out() const { return !get_mark_out().empty(); }
double video_element::get_mark_in_seconds() const { return time_code_to_seconds(get_mark_in(), frame_rate_); }
double video_element::get_mark_out_seconds() const { return time_code_to_seconds(get_mark_out(), frame_rate_); }
// Without a start the clip counts as beginning at zero; the end below is treated alike.
double video_element::get_start_seconds() const {
    return location_to_seconds(start_ ? *start_ : *make_zero_location(frame_rate_), frame_rate_);
}
double video_element::get_end_seconds() const {
    return location_to_seconds(end_ ? *end_ : *make_zero_location(frame_rate_), frame_rate_);
}
// Uses the timing read at construction, not the marks. An absent end counts as zero, so a clip
// starting at 10 without an end has duration 0 rather than -10.
double video_element::get_clip_duration() const {
    double start = get_start_seconds(), end = get_end_seconds();
    return start > end ? 0 : end - start;
}

} // namespace tollary::plugin
