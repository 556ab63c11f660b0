// The plug-in "time": a `time` element in flattened text stands for the
// item's moment formatted after the strftime pattern of its content, in
// local time, or in UTC when its attribute `utc` is "yes". Beyond
// strftime, "%f" runs give digits of the fraction of the second and "%z"
// the offset from UTC as +HH:MM.

#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kerrow/time/time.hpp"
#include "sequencer/item.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace {

using namespace tollary;

constexpr std::string_view accepted = "aAbBcdfHIjmMpSUwWxXyYZz%";

// Every '%' must be followed by an accepted conversion letter.
bool valid_pattern(std::string const& pattern) {
    for (std::size_t p = pattern.find('%'); p != std::string::npos; p = pattern.find('%', p + 1)) {
        if (p + 1 == pattern.size() || accepted.find(pattern[p + 1]) == std::string_view::npos) return false;
    }
    return true;
}

// "+HH:MM" or "-HH:MM": local time's offset from UTC at the instant.
std::string local_offset(std::int64_t seconds) {
    std::time_t const tt = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!::localtime_r(&tt, &tm)) throw std::runtime_error("could not convert calendar time to local time");
    long const offset = tm.tm_gmtoff;
    long const magnitude = offset < 0 ? -offset : offset;
    char buf[48]; // room for any long, so nothing is cut
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
    return buf;
}

class time_filt : public schedule::filter_impl {
public:
    time_filt(schedule::sequencer const&, trevo::node const&) {}

    std::string flatten(schedule::item i) override {
        kerrow::time const instant = i.when().system();
        std::string const pattern = i.flatten_children();
        if (!pattern.empty() && !valid_pattern(pattern)) return "[error: invalid specifier used for time filter]";
        kerrow::xtime const x = kerrow::as_xtime(instant);
        kerrow::time const whole = kerrow::time::from_seconds(x.seconds);
        bool const utc = i.element()->get_attribute("utc") == "yes";
        if (pattern.empty()) {
            std::string text = utc ? kerrow::asctime(kerrow::gmtime(whole)) : kerrow::ctime(whole);
            if (!text.empty()) text.pop_back();
            return text;
        }
        if (utc)
            return kerrow::strftime_text(kerrow::expand_time_placeholders(pattern, x.nanoseconds, "+00:00"),
                                         kerrow::gmtime(whole));
        std::string const expanded = kerrow::expand_time_placeholders(pattern, x.nanoseconds, local_offset(x.seconds));
        return kerrow::strftime_text(expanded, kerrow::localtime(whole));
    }
};

tollary::plugin::plugin_definition const definition =
    tollary::plugin::plugin_definition()
        .filter("time", tollary::plugin::make_filter_handler<time_filt>("time_filt"))
        .handler("time", "time")
        .initialize_filter("time", "time");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
