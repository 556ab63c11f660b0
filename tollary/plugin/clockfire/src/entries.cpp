/*
 * Turns a child's attributes into a clockfire_entry, read once: later edits to the node leave the
 * entry's sort key as it was, which the ordered index relies on.
 */
#include "entries.hpp"

namespace tollary::plugin::clockfire {

begin_time read_begin_at(trevo::node const& n) {
    std::string const text = n->get_attribute("begin_at");
    if (text.empty()) throw timeline_attribute_not_found_error(std::string("begin_at") + " is missing.");
    begin_time b;
    try {
        b.time = kerrow::from_iso8601_with_format(text, b.format);
    } catch (kerrow::bad_time_value const&) {
        throw timeline_error("Invalid time format: " + text);
    }
    return b;
}

// node_ must stay declared first, since the other initializers read it.
clockfire_entry::clockfire_entry(trevo::node n)
    : node_(std::move(n)), begin_at_(read_begin_at(node_).time),
      pause_(node_->get_attribute("pause_after_scheduling") == "yes") {}

} // namespace tollary::plugin::clockfire
