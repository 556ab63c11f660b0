#pragma once

#include <memory>
#include <string>

#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include "kerrow/time/time.hpp"
#include "timeline_error/timeline_error.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::clockfire {

// A child's `begin_at` and how its text was written.
struct begin_time {
    kerrow::time time;
    kerrow::timeformat format;
};

// timeline_attribute_not_found_error "begin_at is missing." for an empty or
// missing attribute, timeline_error "Invalid time format: TEXT" for a text
// that is no ISO 8601 time.
begin_time read_begin_at(trevo::node const& n);

// One timed child: its node, its begin time and whether planning pauses
// after it (`pause_after_scheduling` exactly "yes").
class clockfire_entry {
public:
    // Reads the begin time; throws as read_begin_at.
    explicit clockfire_entry(trevo::node n);

    // Not noexcept: the index keys name these by their exact type.
    kerrow::time get_begin_at() const { return begin_at_; }
    trevo::node const& get_node() const { return node_; }
    bool pauses() const noexcept { return pause_; }

private:
    trevo::node node_;
    kerrow::time begin_at_;
    bool pause_ = false;
};

struct by_begin_at {};
struct by_node {};

// The timed children in time order (equal times in the order added) and
// by node identity (each node once).
using entry_set = boost::multi_index_container<
    clockfire_entry,
    boost::multi_index::indexed_by<
        boost::multi_index::ordered_non_unique<
            boost::multi_index::tag<by_begin_at>,
            boost::multi_index::const_mem_fun<clockfire_entry, kerrow::time, &clockfire_entry::get_begin_at>>,
        boost::multi_index::ordered_unique<
            boost::multi_index::tag<by_node>,
            boost::multi_index::const_mem_fun<clockfire_entry, trevo::node const&, &clockfire_entry::get_node>>>>;

using entry_set_ptr = std::shared_ptr<entry_set>;
// A position in time order.
using position = entry_set::index<by_begin_at>::type::iterator;

inline auto& by_time(entry_set& set) { return set.get<by_begin_at>(); }
inline auto& by_identity(entry_set& set) { return set.get<by_node>(); }

} // namespace tollary::plugin::clockfire
