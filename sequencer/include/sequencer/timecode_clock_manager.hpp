#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sequencer/moment.hpp"
#include "timecode/location.hpp"

namespace tollary::schedule {

// The named timecode clocks of an engine (timecode cards, virtual clocks,
// the internal clock). Each registration draws a new clock id.
//
// Registration happens on the engine thread, while the engine clock may be
// read on any thread: readers work on a snapshot of the registrations and
// call the clock functions without any lock held.
class timecode_clock_manager {
public:
    using location_function = std::function<timecode::location()>;
    using reading = std::pair<timecode_clock_id, timecode::location>;
    using reader = std::function<reading()>;

    timecode_clock_manager();
    // The copy holds the same readers.
    timecode_clock_manager(timecode_clock_manager const& other);
    timecode_clock_manager& operator=(timecode_clock_manager const& other);

    // A name registered again gets a new id and the new function.
    void register_clock(std::string const& name, location_function f);
    // Nothing happens for a name that is not registered.
    void unregister_clock(std::string const& name);
    // The clock's reading, or nothing when no clock has that name.
    std::optional<reading> get_clock(std::string const& name) const;
    // One reading per registered clock, in the map's order; every clock
    // function is called once.
    std::vector<reading> get_all_clocks() const;

private:
    using map_type = std::unordered_map<std::string, reader>;
    std::shared_ptr<map_type const> snapshot() const;

    mutable std::mutex mutex_;
    std::shared_ptr<map_type const> clocks_;
};

} // namespace tollary::schedule
