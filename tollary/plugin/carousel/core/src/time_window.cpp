/*
 * Turns a pair of begin/end time patterns on an entry into a yes/no answer for a given second,
 * plus the second at which that answer next changes. The attribute form reads the patterns and
 * hands them to the pattern form, which finds the latest begin and the end that follows it. That
 * pair then goes through the interval check, which reports unusable patterns on standard error. A
 * next change of 0 means that no change is known.
 */
#include "carousel/time_window.hpp"

#include <ctime>
#include <iostream>
#include <sstream>

#include "carousel/carousel.hpp"
#include "kerrow/time/time.hpp"
#include "sequencer/time_pattern.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace {

// The local calendar text of a time, as the C library writes it.
std::string calendar_text(std::int64_t seconds) {
    // A time that the C library cannot convert is written as its plain number, so a report still
    // gets some base time.
    std::time_t const t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&t, &local)) return std::to_string(seconds);
    std::string text = kerrow::asctime(local);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

} // namespace

time_window evaluate_time_window(schedule::moment const& t, trevo::node const& entry) {
    // With no entry the default window is returned: active, with next change 0.
    if (!entry) return {};
    std::string const begin = entry->get_attribute("begin");
    std::string const end = entry->get_attribute("end");
    // The patterns work on whole seconds, so a moment at 3600.5 is judged as 3600.
    auto const seconds = static_cast<std::int64_t>(kerrow::as_seconds(t.system()));
    return evaluate_time_window(begin, end, seconds, entry);
}

time_window evaluate_time_window(std::string const& begin, std::string const& end, std::int64_t seconds,
                                 trevo::node const& entry) {
    time_window window;
    // With just one of the two patterns given, the entry is reported and then treated as if it had
    // no window, so it stays active.
    if (begin.empty() != end.empty()) {
        // One line, written at once, so it stays whole among other writers.
        std::ostringstream line;
        line << "inconsistent use of begin/end attributes at " << trevo::treeutil::path(entry) << "\n";
        std::cerr << line.str();
        return window;
    }
    if (begin.empty()) return window;
    std::int64_t const b = schedule::previous_matching_time(begin, seconds);
    // The end is sought from one second after the begin, so an end pattern matching the begin
    // itself does not close the window at once. With begin 23:00 and end 01:00, at 00:01:40 b is
    // yesterday 23:00 and x is today 01:00: active until 01:00.
    std::int64_t const x = b == 0 ? 0 : schedule::next_matching_time(end, b + 1);
    if (!carousel::check_time_window(entry, b, x, begin, end, seconds)) {
        window.active = false;
        window.next_change = 0;
    } else if (seconds >= x || seconds < b) {
        // The latest window is already over, so the next change is the coming begin, not an end.
        window.active = false;
        window.next_change = schedule::next_matching_time(begin, seconds);
    } else {
        window.active = true;
        window.next_change = x;
    }
    return window;
}

bool carousel::check_time_window(trevo::node const& entry, std::int64_t begin, std::int64_t end,
                                 std::string const& begin_pattern, std::string const& end_pattern,
                                 std::int64_t base) {
    std::ostringstream lines;
    bool ok = false;
    // A 0 stands for "no match". The begin is tested first because the caller also passes 0 as the
    // end when the begin has no match.
    if (begin == 0) {
        lines << "Invalid begin pattern: " << begin_pattern << "\n"
              << "Element path:" << trevo::treeutil::path(entry) << "\n";
    } else if (end == 0) {
        lines << "Invalid end pattern: " << end_pattern << "\n"
              << "Element path:" << trevo::treeutil::path(entry) << "\n";
    } else if (begin < end) {
        ok = true;
    } else {
        lines << "Invalid interval: \n"
              << "Begin pattern: " << begin_pattern << "\n"
              << "End pattern: " << end_pattern << "\n";
        if (entry)
            lines << "Element path: " << trevo::treeutil::path(entry) << "\n"
                  << "Message: " << entry->get_attribute("Message") << "\n";
        lines << "Base time:" << calendar_text(base) << "\n";
    }
    if (!ok) std::cerr << lines.str();
    return ok;
}

} // namespace tollary::plugin
