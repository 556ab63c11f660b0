/*
 * Picks one of two builds at compile time, by whether the engine's node filter header can be
 * found; both give child_filter the same interface, so is_valid_entry needs no switch of its own.
 */
#include "child_filter.hpp"

#if __has_include("sequencer/node_filter.hpp")
#include "sequencer/node_filter.hpp"
#define CLOCKFIRE_HAS_NODE_FILTER 1
#endif

namespace tollary::plugin::clockfire {

#ifdef CLOCKFIRE_HAS_NODE_FILTER

struct child_filter::impl {
    schedule::node_filter filter;
};

child_filter::child_filter(trevo::node const& settings) : impl_(new impl{schedule::node_filter(settings)}) {}

bool child_filter::accepts(schedule::item const& i, trevo::node const& child) const {
    return impl_->filter.use_node(i, child, schedule::moment());
}

#else

// Engines without node filters: every child counts.
struct child_filter::impl {};

child_filter::child_filter(trevo::node const&) {}

bool child_filter::accepts(schedule::item const&, trevo::node const&) const { return true; }

#endif

// Defined here because unique_ptr needs the complete impl to delete it.
child_filter::~child_filter() = default;

} // namespace tollary::plugin::clockfire
