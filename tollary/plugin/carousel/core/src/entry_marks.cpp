/*
 * Reads and writes the marks by which a carousel and its entries carry their run state, nearly all
 * of them attributes on the nodes themselves. The next and active marks sit on the carousel, with
 * a suffix that keeps them apart per item; run feedback, run counts and time to live sit on the
 * entries. Numbers pass through one strict parser, and each caller picks its own fallback for text
 * it rejects.
 */
#include "carousel/entry_marks.hpp"

#include <charconv>
#include <limits>

#include "carousel/carousel_element.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

// The plus sign is removed by hand because from_chars doesn't accept one. The whole text must be a
// number that fits: "+5" gives 5, while "5x", " 5" and an overflowing value give nullopt.
std::optional<std::int64_t> parse_whole_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A schedule_next_ mark wins over a force_next_ one. With neither set, forced is still true, so
// has_next must be looked at first.
next_mark read_next_mark(trevo::node const& carousel, schedule::item const& i) {
    next_mark mark;
    std::string const a = attribute_name(carousel, i);
    mark.name = carousel->get_attribute("schedule_next_" + a);
    if (mark.name.empty()) {
        mark.forced = true;
        mark.name = carousel->get_attribute("force_next_" + a);
    }
    mark.has_next = !mark.name.empty();
    return mark;
}

bool is_next_mark_change(trevo::node const& carousel, schedule::item const& i, std::string const& name,
                         std::string const& value) {
    // Clearing a mark, as mark_active does, is no new request.
    if (value.empty()) return false;
    std::string const a = attribute_name(carousel, i);
    return name == "schedule_next_" + a || name == "force_next_" + a;
}

void mark_active(std::string const& attribute, trevo::node const& entry, schedule::item const& carousel_item) {
    if (!carousel_item) return;
    trevo::node const carousel = carousel_item.element();
    if (!carousel || !entry) return;
    std::string const name = entry->get_attribute("name");
    // Cleared only if it names this entry, so a request for another child survives.
    if (carousel->get_attribute("schedule_next_" + attribute) == name)
        carousel->set_attribute("schedule_next_" + attribute, "");
    carousel->set_attribute("active_" + attribute, name);
}

std::string feedback_attribute(trevo::node const& carousel, schedule::item const& i) {
    return schedule::acquire_string(i, carousel, "feedback", "carousel_status");
}

// An empty feedback name skips the status mark only; the next mark and the count are still
// updated. A missing or unreadable count is taken as 0, so it becomes 1, and at the largest value
// it stays put instead of overflowing.
void mark_run(std::string const& feedback, trevo::node const& entry) {
    if (!entry) return;
    if (!feedback.empty()) entry->set_attribute(feedback, "run");
    if (entry->get_attribute("next") == "true") entry->set_attribute("next", "");
    std::int64_t runs = parse_whole_number(entry->get_attribute("runs")).value_or(0);
    if (runs < std::numeric_limits<std::int64_t>::max()) ++runs;
    entry->set_attribute("runs", std::to_string(runs));
}

void clear_mark(std::string const& feedback, trevo::node const& n) {
    if (feedback.empty() || !n) return;
    n->set_attribute(feedback, "");
}

// Missing and unreadable differ: an empty ttl throws empty_ttl_error, while text that is no number
// counts as 0 and so as expired.
std::int64_t entry_ttl(schedule::item const& entry_item) {
    trevo::node const e = entry_item.element();
    std::string const ttl = e ? e->get_attribute("ttl") : std::string();
    if (ttl.empty()) throw empty_ttl_error();
    return parse_whole_number(ttl).value_or(0);
}

// Stops at 0. A negative ttl such as -1 is neither lowered here nor expired in ttl_expired, so it
// never runs out.
void decrement_ttl(schedule::item const& entry_item) {
    std::int64_t const ttl = entry_ttl(entry_item);
    if (ttl > 0) entry_item.element()->set_attribute("ttl", std::to_string(ttl - 1));
}

bool ttl_expired(schedule::item const& entry_item) { return entry_ttl(entry_item) == 0; }

bool deactivate_on_end(trevo::node const& carousel) {
    return carousel && carousel->get_attribute("deactivate_on_end") == "yes";
}

// Milliseconds, as loop_guard takes them. Negative, unreadable or too large values give 40, but 0
// is kept, and that turns the guard off.
std::uint32_t minimum_loop_duration(trevo::node const& handler) {
    std::uint32_t constexpr fallback = 40;
    if (!handler) return fallback;
    std::string const text = trevo::treeutil::acquire_child_element_text(handler, "minimum_loop_duration", "40");
    std::optional<std::int64_t> const value = parse_whole_number(text);
    if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) return fallback;
    return static_cast<std::uint32_t>(*value);
}

void set_attribute_later(kerrow::weak_task_serializer const& serializer, trevo::node const& n, std::string const& name,
                         std::string const& value) {
    if (!n) return;
    // Captured by value, since the task may run after the caller's strings are gone.
    kerrow::add_task(
        serializer, [n, name, value] { n->set_attribute(name, value); }, "set_attribute by carousel_lib");
}

} // namespace tollary::plugin
