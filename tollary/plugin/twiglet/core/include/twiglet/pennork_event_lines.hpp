#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "trevo/node.hpp"
#include "trevo/node_data.hpp"
#include "twiglet/deferred_lines.hpp"

namespace tollary::plugin::parlex {

// One line that a tree change gives every Pennork client alike: a finished
// line (its fields; framed later) or an XML line (its prefix and the
// snapshot taken in the notification, written in each client's form).
struct pennork_event_line {
    std::shared_ptr<deferred_line> text; // null for an XML line
    std::string prefix;
    trevo::const_node_data_ptr snapshot;
};
// One line a change, two for some moves: kept in place, so a change's
// lines cost no allocation of their own.
using pennork_event_lines = boost::container::small_vector<pennork_event_line, 2>;

// The path of the parent of the element whose change was the last one
// asked about: a write-back sets attributes of many siblings in a row (and
// often several of one element), and each change names its element by
// path. Kept for the same parent until forget (the dispatcher's, at each
// change of the tree's shape or of an entry name), else checked against
// the tree (has_path, which allocates nothing), so a move or rename
// between two changes gives the path of that moment.
class pennork_path_memo {
public:
    // treeutil::path of the parent of `n`, one string shared by the lines
    // of its children until it changes; null unless `n` is an element
    // below an element.
    std::shared_ptr<std::string const> const& parent_path(trevo::node_impl const& n);
    // A path may have changed since the last question.
    void forget() noexcept { checked_.reset(); }

private:
    std::shared_ptr<std::string const> parent_path_;
    trevo::const_node checked_; // the parent parent_path_ is the path of, until forget
};

// The event lines of each change, by path: insert and move with "first",
// "last", "before <next>" or "after <previous>", else delete plus replace
// of the parent; text changes in the leading run as "set text", others as
// a replace of the parent; a rename names the element by its former entry
// name. They read the tree as the notification leaves it.
namespace pennork_events {
pennork_event_lines child_inserted(trevo::node const& parent, trevo::node const& child);
pennork_event_lines child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const& sibling);
pennork_event_lines child_replaced(trevo::node const& parent, trevo::node const& old_child,
                                   trevo::node const& new_child);
pennork_event_lines child_moved(trevo::node const& new_parent, trevo::node const& child,
                                trevo::node const& old_parent, std::string const& old_entry_name,
                                trevo::node const& old_previous_sibling);
// `paths` (may be null) keeps the element's path for its next change;
// `blocks` (may be null) is where the line is made.
pennork_event_lines attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                                      std::string const& new_value, pennork_path_memo* paths = nullptr,
                                      deferred_line_blocks* blocks = nullptr);
pennork_event_lines text_changed(trevo::node const& text);
} // namespace pennork_events

// The lines of the change being notified, made by the first connection
// that asks and shared by the others: the event dispatcher numbers the
// changes it forwards (a change notified inside another one is a change of
// its own). Outside a numbered change every question makes them anew. Used
// under the document lock.
class pennork_change_lines {
public:
    // A change begins; answers the one it interrupts, for leave.
    std::uint64_t enter() noexcept {
        std::uint64_t const outer = current_;
        current_ = ++next_;
        return outer;
    }
    void leave(std::uint64_t outer) noexcept { current_ = outer; }

    // Valid until the next question: a connection only queues them.
    template <class Make>
    pennork_event_lines const& lines(Make const& make) {
        if (current_ != 0 && cached_ == current_) return lines_;
        lines_ = make();
        places_.clear();
        // The lines of a change made again after one notified inside it:
        // connections that had them must not get them a second time.
        if (current_ < cached_) common_.reset();
        cached_ = current_;
        return lines_;
    }

    // Where a finished line of the change being notified (the index
    // `i` among lines()) stands in the run the connections taking it
    // share: added the first time a connection asks. Null outside a
    // numbered change: each connection then queues the line in a run of
    // its own.
    struct shared_place {
        std::shared_ptr<deferred_run> run;
        std::size_t at = 0;
    };
    shared_place const* shared_place_of(std::size_t i, deferred_lines& deferred, boost::asio::io_context& io) {
        if (current_ == 0 || cached_ != current_) return nullptr;
        if (places_.size() <= i) places_.resize(i + 1);
        shared_place& p = places_[i];
        if (!p.run) {
            p.at = deferred.add_shared(io, common_, lines_[i].text);
            p.run = common_;
        }
        return &p;
    }

    // The run that took the one finished line of the change being
    // notified, once a connection placed it there; null otherwise (a
    // change of other lines, or none placed yet).
    deferred_run const* placed_run() const noexcept {
        if (current_ == 0 || cached_ != current_ || lines_.size() != 1 || places_.empty()) return nullptr;
        return places_.front().run.get();
    }

    // The run the connections share while it takes lines (null before the
    // first): an attribute change may go straight there (deferred_lines::
    // add_attribute_to_open) when every connection's open run is this one.
    std::shared_ptr<deferred_run> const& common_run() const noexcept { return common_; }

    pennork_path_memo& paths() noexcept { return paths_; }
    deferred_line_blocks& line_blocks() noexcept { return blocks_; }

private:
    std::uint64_t next_ = 0;
    std::uint64_t current_ = 0;
    std::uint64_t cached_ = 0;
    pennork_event_lines lines_;
    boost::container::small_vector<shared_place, 2> places_;
    std::shared_ptr<deferred_run> common_; // the run being shared
    pennork_path_memo paths_;
    deferred_line_blocks blocks_;
};

} // namespace tollary::plugin::parlex
