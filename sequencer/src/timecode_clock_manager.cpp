/*
 * Keeps named clocks in a shared map that is replaced, not modified, once published. Writers copy
 * the map under the mutex, change the copy and swap it in. Readers take the current pointer and
 * call the clock functions after the mutex is released.
 */
#include "sequencer/timecode_clock_manager.hpp"

namespace tollary::schedule {

namespace {

auto empty_map() {
    auto map = std::make_shared<std::unordered_map<std::string, timecode_clock_manager::reader>>();
    map->max_load_factor(1.0f);
    map->rehash(8);
    return map;
}

} // namespace

timecode_clock_manager::timecode_clock_manager() : clocks_(empty_map()) {}

// Both managers share one map until either registers or unregisters a clock, which gives that one
// its own copy.
timecode_clock_manager::timecode_clock_manager(timecode_clock_manager const& other) : clocks_(other.snapshot()) {}

timecode_clock_manager& timecode_clock_manager::operator=(timecode_clock_manager const& other) {
    if (this != &other) {
        // Taken before locking our own mutex, so the two are not held together and opposite
        // assignments in two threads cannot deadlock.
        auto theirs = other.snapshot();
        std::lock_guard lock(mutex_);
        clocks_ = std::move(theirs);
    }
    return *this;
}

std::shared_ptr<timecode_clock_manager::map_type const> timecode_clock_manager::snapshot() const {
    std::lock_guard lock(mutex_);
    return clocks_;
}

void timecode_clock_manager::register_clock(std::string const& name, location_function f) {
    timecode_clock_id id = timecode_clock_id::draw();
    reader r = [id, f = std::move(f)] { return reading(id, f()); };
    std::lock_guard lock(mutex_);
    // Copy and swap stay under one lock, or concurrent registrations could lose each other's
    // entry. Reusing a name replaces its reader, with a newly drawn id.
    auto next = std::make_shared<map_type>(*clocks_);
    (*next)[name] = std::move(r);
    clocks_ = std::move(next);
}

void timecode_clock_manager::unregister_clock(std::string const& name) {
    std::lock_guard lock(mutex_);
    if (clocks_->find(name) == clocks_->end()) return;
    auto next = std::make_shared<map_type>(*clocks_);
    next->erase(name);
    clocks_ = std::move(next);
}

std::optional<timecode_clock_manager::reading> timecode_clock_manager::get_clock(std::string const& name) const {
    auto clocks = snapshot();
    auto it = clocks->find(name);
    if (it == clocks->end()) return std::nullopt;
    // A clock unregistered meanwhile can still be read, since the snapshot keeps its reader alive.
    return it->second();
}

std::vector<timecode_clock_manager::reading> timecode_clock_manager::get_all_clocks() const {
    auto clocks = snapshot();
    std::vector<reading> readings;
    readings.reserve(clocks->size());
    for (auto const& entry : *clocks) readings.push_back(entry.second());
    return readings;
}

} // namespace tollary::schedule
