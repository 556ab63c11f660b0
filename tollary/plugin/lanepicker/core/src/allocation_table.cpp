/*
 * Deals channels by position in the channel list, wrapping at its end, and keeps the results in
 * the entries until the caller reads them. Entries are added in playlist order and the cursor is
 * set before the deal, as neighbours are simply adjacent entries. A start position is worked out
 * for the cursor entry, one walk runs from there to the end and another back to the beginning, and
 * the repair pass then looks at what still clashes. A channel name missing from the list has the
 * position no_position throughout.
 */
#include "lanepicker/allocation_table.hpp"

#include <algorithm>
#include <utility>

#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

allocation_table::allocation_table(std::vector<std::string> channels, std::string channel_attribute,
                                   kerrow::logger_ptr const& logger)
    : channels_(std::move(channels)), channel_attribute_(std::move(channel_attribute)),
      logger_(logger ? logger->create_sublogger("args", -1) : nullptr) {}

// A name listed twice gives its first position.
channel_position allocation_table::find_position(std::string const& channel) const {
    auto const it = std::find(channels_.begin(), channels_.end(), channel);
    return it == channels_.end() ? no_position : static_cast<channel_position>(it - channels_.begin());
}

// Reads all the deal needs from the node, so later changes to it do not reach the entry. A cued
// item on B with an override A is fixed to B; if its channel is "*", the override applies. A fixed
// name that is not in the list is kept as text, with no_position beside it.
void allocation_table::add_entry(trevo::node const& item) {
    allocation_entry e;
    e.item = item;
    e.channel_attribute = channel_attribute_;
    std::string const channel = item->get_attribute(channel_attribute_);
    e.assigned_channel = channel;
    e.position = find_position(channel);
    std::string const status = item->get_attribute("item_status");
    bool const on_air = status == "cued" || status == "playing";
    // A cued or playing item keeps its channel even against an override;
    // an override wins over a preference.
    bool const keeps_channel = on_air && channel != "*";
    std::string const preferred = item->get_attribute("channel_preferred");
    std::string const override_channel = item->get_attribute("channel_override");
    e.fixed = keeps_channel || !preferred.empty() || !override_channel.empty();
    if (e.fixed) {
        e.fixed_channel = keeps_channel ? channel : !override_channel.empty() ? override_channel : preferred;
        e.fixed_position = find_position(e.fixed_channel);
    }
    entries_.push_back(std::move(e));
}

// `p` must be below the number of channels; it is not checked here.
void allocation_table::take(allocation_entry& e, channel_position p) {
    e.assigned_channel = channels_[p];
    e.position = p;
}

void allocation_table::take_fixed(allocation_entry& e) {
    e.assigned_channel = e.fixed_channel;
    e.position = e.fixed_position;
}

// Picks the cursor entry's channel so that the walk meets the fixed entries around it. In order:
// its own fixed channel, the one after a fixed predecessor, the one that leads up to the next
// fixed entry, and last the channel it already has. Needs a valid index and at least one channel,
// because of the remainders.
channel_position allocation_table::start_position(std::size_t c) const {
    channel_position const n = channels_.size();
    allocation_entry const& at = entries_[c];
    if (at.fixed) return at.fixed_position == no_position ? 0 : at.fixed_position;
    if (c > 0 && entries_[c - 1].fixed && entries_[c - 1].fixed_position != no_position)
        return (entries_[c - 1].fixed_position + 1) % n;
    for (std::size_t j = c + 1; j < entries_.size(); ++j) {
        if (!entries_[j].fixed) continue;
        channel_position f = entries_[j].fixed_position;
        if (f == no_position) break;
        // Counting one channel per entry from c reaches f exactly at j.
        channel_position const distance = j - c;
        // Positions are unsigned, so f is first raised by whole rounds until the distance can be
        // subtracted. With 3 channels, f = 1 and distance 4, f becomes 4 and the start 0: the
        // entries get 0, 1, 2, 0 and the fixed one follows with 1.
        if (f < distance) f += ((distance - f + n - 1) / n) * n;
        return (f - distance) % n;
    }
    return at.position == no_position ? 0 : at.position;
}

void allocation_table::allocate() {
    if (entries_.empty()) return;
    print_table("START");
    channel_position const n = channels_.size();
    // With no channels neither branch runs and the entries keep the channel they came with.
    if (n >= 2) {
        std::size_t c = 0;
        if (cursor_ < entries_.size())
            c = static_cast<std::size_t>(cursor_);
        else
            log(30, "Cursor not pointing at valid entry\n");
        // Must come before the walks, which overwrite the positions it reads. With channels A, B,
        // C, four unfixed entries and the cursor on the second at start 0, the walk forwards deals
        // A, B, C and the walk backwards gives the first entry C.
        channel_position const s = start_position(c);
        channel_position p = s;
        for (std::size_t i = c; i < entries_.size(); ++i) {
            allocation_entry& e = entries_[i];
            if (e.fixed) {
                take_fixed(e);
                // A fixed channel outside the list does not move the count: the next entry gets
                // the channel that was due here.
                if (e.fixed_position != no_position) p = (e.fixed_position + 1) % n;
            } else {
                take(e, p);
                p = (p + 1) % n;
            }
        }
        channel_position q = s == 0 ? n - 1 : s - 1;
        for (std::size_t i = c; i-- > 0;) {
            allocation_entry& e = entries_[i];
            if (e.fixed) {
                take_fixed(e);
                if (e.fixed_position != no_position) q = e.fixed_position == 0 ? n - 1 : e.fixed_position - 1;
            } else {
                take(e, q);
                q = q == 0 ? n - 1 : q - 1;
            }
        }
    } else if (n == 1) {
        for (auto& e : entries_) {
            if (e.fixed)
                take_fixed(e);
            else
                take(e, 0);
        }
    }
    print_table("After allocation");
    resolve_conflicts();
    print_table("After conflict resolution");
}

// `previous` is the position of the entry before, after any move. Two fixed neighbours on one
// channel stay as they are.
void allocation_table::resolve_conflicts() {
    channel_position const n = channels_.size();
    if (n < 3) return;
    channel_position previous = no_position;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        allocation_entry& e = entries_[i];
        if (e.position != previous) {
            previous = e.position;
            continue;
        }
        if (e.fixed) {
            // A fixed entry cannot move, so the one before it does, away from both its neighbours.
            // Positions 0, 1, 1 with the last fixed become 0, 2, 1.
            if (i >= 2 && !entries_[i - 1].fixed) {
                allocation_entry& before = entries_[i - 1];
                channel_position j = before.position;
                // With three channels or more a free one is found within n steps.
                for (channel_position k = 0; k < n && (j == entries_[i - 2].position || j == e.position); ++k)
                    j = (j + 1) % n;
                take(before, j);
            }
            previous = e.fixed_position;
            continue;
        }
        channel_position j;
        if (i + 1 == entries_.size()) {
            j = (previous + 1) % n;
        } else {
            // The search also avoids the next entry, so that the move does not cause a new clash
            // there: positions 0, 0, 1 with an unfixed middle become 0, 2, 1. The last entry has
            // no successor and takes the next channel.
            channel_position const shared = previous;
            j = previous;
            for (channel_position k = 0; k < n && (j == shared || j == entries_[i + 1].position); ++k)
                j = (j + 1) % n;
        }
        take(e, j);
        previous = j;
    }
}

// Leaves before any line is built when level 95 is off, as each line needs a node path. An entry
// without a position prints the largest 64-bit number.
void allocation_table::print_table(std::string const& title) const {
    if (!logger_ || !logger_->should_log(95)) return;
    logger_->write(95, "\n" + title + "\n" + std::string(54, '=') + "\n");
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        allocation_entry const& e = entries_[i];
        std::string line = i == cursor_ ? " --> " : "     ";
        line += e.assigned_channel + "\t" + std::to_string(e.position) + "\t" + (e.fixed ? "true" : "false") + "\t[" +
                e.fixed_channel + "]\t" + std::to_string(e.fixed_position) + "\t" + trevo::treeutil::path(e.item) +
                "\n";
        logger_->write(95, line);
    }
}

void allocation_table::log(int level, std::string const& text) const {
    if (logger_) logger_->log(level, text);
}

} // namespace tollary::plugin
