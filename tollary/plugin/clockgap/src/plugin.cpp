// The plug-in "clockgap": a `clockgap` element in flattened text stands
// for the seconds between the times of day (HH:MM:SS) of its children
// `first` and `second`, both read as local times on 1 January 1970, or
// for the empty text when either is missing or malformed.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>

#include "kerrow/time/time.hpp"
#include "sequencer/item.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace {

using namespace tollary;

class clockgap_filt : public schedule::filter_impl {
public:
    clockgap_filt(schedule::sequencer const&, trevo::node const&) {}

    std::string flatten(schedule::item i) override {
        // One broken-down time for both readings: the second is read on the
        // date the first normalised it to.
        std::tm tm = kerrow::gmtime(kerrow::time::from_seconds(0));
        tm.tm_isdst = 0;
        std::optional<std::time_t> const first = read(i, "first", tm);
        if (!first) return {};
        std::optional<std::time_t> const second = read(i, "second", tm);
        if (!second) return {};
        double const gap = std::difftime(*second, *first);
        // Truncated to 32 bits like the conversion it stands for.
        auto const seconds = static_cast<std::int32_t>(static_cast<std::int64_t>(gap));
        std::int64_t const magnitude = seconds < 0 ? -static_cast<std::int64_t>(seconds) : seconds;
        return std::to_string(magnitude);
    }

private:
    static std::optional<std::time_t> read(schedule::item const& i, char const* name, std::tm& tm) {
        trevo::node const child = i.element()->child(name);
        if (!child) {
            std::cerr << "clockgap: missing time parameter\n";
            return std::nullopt;
        }
        std::string const text = i.flatten_children(child);
        if (text.size() != 8) {
            std::cerr << "clockgap: wrong time format\n";
            return std::nullopt;
        }
        tm.tm_hour = std::atoi(text.substr(0, 2).c_str());
        tm.tm_min = std::atoi(text.substr(3, 2).c_str());
        tm.tm_sec = std::atoi(text.substr(6, 2).c_str());
        std::time_t const t = std::mktime(&tm);
        if (t == static_cast<std::time_t>(-1)) {
            std::cerr << "clockgap: bad time format\n";
            return std::nullopt;
        }
        return t;
    }
};

tollary::plugin::plugin_definition const definition =
    tollary::plugin::plugin_definition()
        .filter("clockgap", tollary::plugin::make_filter_handler<clockgap_filt>("clockgap_filt"))
        .handler("clockgap", "clockgap")
        .initialize_filter("clockgap", "clockgap");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
