#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "kerrow/time/time.hpp"
#include "sequencer/active_item.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment.hpp"
#include "sequencer/sequencer.hpp"
#include "timecode_reader/active_timelines.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class child_awaiting_execution;

// The pending children of one timeline, shared with each pending child so
// that either may go first: by key time (equal keys in insertion order)
// and by child node.
struct pending_tables {
    std::multimap<kerrow::time, child_awaiting_execution*> times;
    std::multimap<trevo::node_impl*, child_awaiting_execution*> nodes;
};

// The data a timecode reader attaches to each of its items: the children
// with a `begin` timecode, run as sub-items of the item whenever the
// sample stream passes their key time. Follows inserted children and
// changed `begin` attributes while the item is active.
class timeline : public schedule::item_data, public schedule::active_item, public timeline_interface {
public:
    timeline(std::shared_ptr<active_timelines> const& stream, schedule::item reader_item, kerrow::timedelta adjustment,
             int frames_per_second, bool prepare);
    ~timeline() override;

    // Registers one child (nothing for an empty `begin`); a child that is
    // pending already is replaced. std::runtime_error for a `begin` text
    // that parse_time_code refuses.
    void add_child(schedule::item const& reader_item, trevo::node const& child);

    void advance(kerrow::time previous, kerrow::time now, std::string const& text,
                 schedule::moment const& when) override;

    void child_attribute_changed(schedule::item i, trevo::node child, std::string const& name,
                                 std::string const& old_value, std::string const& new_value) override;
    void child_inserted(schedule::item i, trevo::node child) override;

    std::size_t pending_count() const noexcept { return tables_->times.size(); }
    trevo::node const& logic() const noexcept { return logic_; }

private:
    std::shared_ptr<pending_tables> tables_;
    std::weak_ptr<active_timelines> stream_;
    // The reader item stays alive while it has its timeline; deactivating
    // it releases the timeline and so this reference.
    schedule::item reader_item_;
    kerrow::timedelta adjustment_;
    int fps_;
    trevo::node logic_;
    bool prepare_;
};

// One pending child, owned (as item data) by its sub-item of the reader
// item; armed for every passing of its key time until released.
class child_awaiting_execution : public schedule::item_data {
public:
    child_awaiting_execution(bool prepare, std::shared_ptr<pending_tables> tables, kerrow::time key_time,
                             schedule::item sub_item, schedule::item execution_item, kerrow::time exact_time,
                             trevo::node child);
    ~child_awaiting_execution() override;

    void prepare_item();
    void execute_item(kerrow::time now, std::string const& text, schedule::moment const& when);

    kerrow::time key_time() const noexcept { return key_time_; }
    kerrow::time exact_time() const noexcept { return exact_time_; }
    schedule::item const& execution_item() const noexcept { return execution_item_; }
    schedule::item const& prepared_item() const noexcept { return prepared_item_; }

private:
    bool prepare_;
    std::shared_ptr<pending_tables> tables_;
    kerrow::time key_time_;
    // The sub-item owns this object and this keeps the sub-item: the pair
    // lives until the sub-item is deactivated or given other data.
    schedule::item sub_item_;
    schedule::item execution_item_;
    schedule::item prepared_item_;
    kerrow::time exact_time_;
    trevo::node child_;
};

// Base of the handlers whose elements run their children at `begin`
// timecodes. Settings of the handler entry: `fps` (read once here; not an
// integer, or below 1: 25), `adjustment` and `prepare` (read whenever an
// item gets its timeline). Children named `test` feed their flattened text
// into the stream as samples.
class timecode_reader : public schedule::actor_impl {
public:
    timecode_reader(schedule::sequencer const& engine, trevo::node const& settings);
    ~timecode_reader() override;

    void pre(schedule::item i) override;

    std::weak_ptr<active_timelines> stream() const { return timelines_; }
    int frames_per_second() const noexcept { return timelines_->frames_per_second(); }

protected:
    schedule::sequencer const& engine() const noexcept { return engine_; }
    trevo::node const& settings() const noexcept { return settings_; }

private:
    std::shared_ptr<timeline> get_timeline(schedule::item const& i);

    schedule::sequencer engine_;
    trevo::node settings_;
    std::shared_ptr<active_timelines> timelines_;
};

// A signed 32-bit integer: optional sign and decimal digits, the whole
// text, in range. False for anything else.
bool parse_int32(std::string const& text, std::int32_t& out);

// The key time of an exact time: its nanoseconds within the second rounded
// down to a whole frame; the seconds stay.
kerrow::time align_to_frame(kerrow::time exact, int frames_per_second);

} // namespace tollary::plugin
