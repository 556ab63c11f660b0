#pragma once

#include <memory>
#include <string>

#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/atom_conflict_resolver.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment.hpp"
#include "sequencer/node_filter.hpp"
#include "sequencer/sequencer.hpp"
#include "timecode_offset.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// The sizes of a relative plan's pieces (a step: one child planned). An
// element of more children than `at_once` is planned in pieces on the
// engine's loop, the item keeping its place in the pre queue.
inline kerrow::piece_sizes relative_pieces{.at_once = 128, .steps_per_look = 16};

// What a child's offset is read from: its offset attributes.
struct offset_texts {
    std::string timecode, timecodevar;
};

// Runs the element children of its element at offsets from the item's
// moment: each child's `timecode` (or the value `timecodevar` names) is
// read by moment_from_timecode and the child becomes a sub-item there. A
// child whose offset cannot be read is not run; its `timeline_error`
// says why (and is empty once it is planned). An `at` child plans its own
// children at its offset.
//
// In the composite mode (the handler "composite", or a `group` with
// `presentation`="composite" under "relative") the element is a group on
// a channel that runs with the item's `command`, for its `duration`, once
// or in a loop, holding an atom of the resolver, and follows edits of its
// children and of its `duration` while it runs.
//
// Engine thread, document lock held; the listeners only queue tasks.
class relative : public schedule::actor_impl {
public:
    relative(schedule::sequencer const& engine, std::shared_ptr<schedule::atom_conflict_resolver> atoms,
             trevo::node const& settings, kerrow::logger_ptr logger, bool composite);

    void pre(schedule::item i) override;
    void run(schedule::item i) override;

    // Plans one child; errors of its offset go into its `timeline_error`.
    // `immediate`: at the item's own moment; `cue_only`: only a child that
    // starts with the item.
    void schedule_child(schedule::item const& i, trevo::node const& child, bool immediate, bool cue_only);
    // The same for a child that arrived or changed while the item runs: a
    // moment already passed is refused (unless the command is "read").
    void schedule_late_child(schedule::item const& i, trevo::node const& child, bool immediate);
    // timeline_error, timeline_attribute_not_found_error.
    schedule::moment moment_for_child(schedule::item const& i, trevo::node const& child, bool immediate);
    schedule::moment moment_for_child(schedule::item const& i, offset_texts const& texts, bool immediate);
    void schedule_child_at(schedule::item const& i, trevo::node const& child, schedule::moment const& m);
    bool is_composite_item(schedule::item const& i, bool warn);

    // -- composite mode ------------------------------------------------------
    void ensure_channel(schedule::item const& i);
    std::string default_channel(schedule::item const& i);
    // The group's end, after its `duration`, as an item waiting in the post
    // queue; a previous end of the same group is withdrawn.
    void schedule_end_marker(schedule::item const& i);
    // The next repetition of a looping group, `duration` later.
    void schedule_next_loop(schedule::item const& i);
    schedule::node_filter child_filter();
    void install_duration_listener(schedule::item const& i);
    void install_child_listener(schedule::item const& i, schedule::node_filter const& filter, bool immediate);

private:
    // Plans one child by its offset texts (as they were at the pre, for a
    // plan in pieces).
    void schedule_child(schedule::item const& i, trevo::node const& child, offset_texts const& texts, bool immediate,
                        bool cue_only);
    // The plan of a large element, in pieces: each child there at the pre,
    // by what it was then (its tag and offsets), if it is still a child.
    void plan_in_pieces(schedule::item const& i);
    void composite_pre(schedule::item i);
    // The reason of a child that could not be planned.
    void report(trevo::node const& child, timeline_error const& e, bool missing);
    // The item's moment moved by the element's `duration`; the item's
    // moment when that cannot be read.
    schedule::moment group_end(schedule::item const& i);

    schedule::weak_sequencer engine_;
    std::shared_ptr<schedule::atom_conflict_resolver> atoms_;
    float frame_rate_;
    kerrow::logger_ptr logger_;
    clock_reader clock_;
    bool composite_;
    // Lets callbacks held by listeners and tasks tell whether the actor
    // still exists (all of them run on the engine thread).
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Marks the item under which a composite's children and repetitions live.
struct loop_top_flag : kerrow::body {};
// Marks a repetition of a looping composite.
struct reschedule_flag : kerrow::body {};

} // namespace tollary::plugin
