#pragma once

// The carousel's bookkeeping in the tree: the next and active marks on the
// carousel node, the run marks and counts on its entries, the time to
// live, and the small settings the run state reads. A is the marking
// attribute name (attribute_name, default "exposure"), F the feedback
// attribute name.
//
//   carousel node  schedule_next_A  name of the entry to play next
//                  force_next_A     the same, planned at once (used when
//                                   schedule_next_A is empty)
//                  active_A         name of the entry that runs now
//                  feedback         F (default "carousel_status")
//   entry          F                "run" while it is the one running
//                  next             "true": chosen as next, cleared on run
//                  runs             how often it ran
//                  ttl              runs left, counted down on each run
//
// Engine thread, document lock held.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "kerrow/async/task_serializer.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// A whole decimal number (an optional sign and digits, nothing else) that
// fits 64 bits; nothing for any other text.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

struct next_mark {
    bool has_next = false;
    std::string name;
    bool forced = false;
};

// schedule_next_A of the carousel node; when that is empty, force_next_A,
// forced.
next_mark read_next_mark(trevo::node const& carousel, schedule::item const& i);

// A non-empty value written to schedule_next_A or force_next_A.
bool is_next_mark_change(trevo::node const& carousel, schedule::item const& i, std::string const& name,
                         std::string const& value);

// Only with a carousel item: clears schedule_next_A when it names the
// entry, then sets active_A to the entry's name.
void mark_active(std::string const& attribute, trevo::node const& entry, schedule::item const& carousel_item);

// F: the carousel node's setting `feedback`, created "carousel_status"
// when missing.
std::string feedback_attribute(trevo::node const& carousel, schedule::item const& i);

// F := "run", `next` "true" cleared, `runs` plus 1 (not a number: 0).
void mark_run(std::string const& feedback, trevo::node const& entry);

// F := "" on the node, when F is not empty and the node exists.
void clear_mark(std::string const& feedback, trevo::node const& n);

// An entry without `ttl`: it has no countdown.
class empty_ttl_error : public std::exception {
public:
    char const* what() const noexcept override { return "entry without ttl"; }
};

// The `ttl` of the item's element; a text that is not a whole number
// counts as 0. empty_ttl_error when it is empty.
std::int64_t entry_ttl(schedule::item const& entry_item);
// Above 0 it is written back less 1.
void decrement_ttl(schedule::item const& entry_item);
bool ttl_expired(schedule::item const& entry_item);

// The carousel node's `deactivate_on_end` is exactly "yes".
bool deactivate_on_end(trevo::node const& carousel);

// The handler entry's child `minimum_loop_duration` in milliseconds,
// created "40" when missing; 40 for a text that is not a whole number
// of 0 or more.
std::uint32_t minimum_loop_duration(trevo::node const& handler);

// Sets the attribute in a task "set_attribute by carousel_lib" of the
// serializer, when it still exists; so a change made in response to a
// tree change comes after the handler that saw it.
void set_attribute_later(kerrow::weak_task_serializer const& serializer, trevo::node const& n, std::string const& name,
                         std::string const& value);

} // namespace tollary::plugin
