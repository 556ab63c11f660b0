/*
 * Turns the timecodes of a group's children into moments and schedules the children there. A plain
 * relative group just plans its children, at once or in pieces when there are many. A composite
 * group also settles a channel, prepares an atom, plans its end or next loop and listens for
 * children added later; its pre then moves the item to the run queue, and the run uses the atom.
 * Both modes compute a child's moment in moment_for_child and pass it to schedule_child_at, while
 * timeline errors end up as an attribute on the child. The engine is held weakly and locked for
 * each use, and callbacks that can outlive the object test a weak copy of alive_ first.
 */
#include "relative.hpp"

#include <charconv>
#include <cmath>

#include "relative_listeners.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/phase_in_pieces.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/child_snapshot.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

// The whole text as a number; 0 otherwise (no frame-rate form then).
float read_frame_rate(std::string const& text) {
    float value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "25.0" gives 25, while "25fps" stops at the f and gives 0, as do an empty text and a leading
    // blank. from_chars also accepts "inf" and "nan", hence the test for a finite value.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0;
    return value;
}

// False without a logger. Callers test it before they build a message, so paths and texts are not
// put together for a level that is off.
bool log_at(kerrow::logger_ptr const& logger, int level) { return logger && logger->should_log(level); }

// The end marker of a timed group, kept on the group's element, so that
// re-planning a group's end withdraws only that group's previous end.
struct end_marker_component : kerrow::body {
    trevo::node marker;
};
char const* const end_marker_key = "composite_end_marker";

// One overload reads a live node, the other the content kept in a snapshot. Planning in pieces
// uses the latter, so a later piece works with the attribute values of the pre.
offset_texts texts_of(trevo::node const& child) {
    return {child->get_attribute("timecode"), child->get_attribute("timecodevar")};
}

offset_texts texts_of(trevo::node_data const& child) {
    return {child.get_attribute_value("timecode"), child.get_attribute_value("timecodevar")};
}

// A plan in pieces: the children at the pre and the next one's place.
struct relative_plan {
    trevo::treeutil::child_snapshot children;
    // Index of the first child not yet handled, which is all that a later piece needs to continue.
    std::size_t next = 0;
};

} // namespace

relative::relative(schedule::sequencer const& engine, std::shared_ptr<schedule::atom_conflict_resolver> atoms,
                   trevo::node const& settings, kerrow::logger_ptr logger, bool composite)
    : actor_impl(settings), engine_(engine.get_weak_reference()), atoms_(std::move(atoms)),
      frame_rate_(read_frame_rate(trevo::treeutil::acquire_child_element_text(settings, "fps", "25.0"))),
      logger_(std::move(logger)), composite_(composite) {
    // Without a framepulse setting clock_ stays empty; moment_for_child tests for that and then
    // keeps the item's moment as it is.
    std::string const framepulse = trevo::treeutil::acquire_child_element_text(settings, "framepulse", "");
    if (!framepulse.empty()) clock_ = engine.get_framepulse(framepulse);
}

// -- relative mode ---------------------------------------------------------------

void relative::pre(schedule::item i) {
    // Asked first, because one handler may get both kinds of item. The warning is requested here
    // and not in run(), so an item passing through both is not warned about twice.
    if (is_composite_item(i, true)) {
        composite_pre(std::move(i));
        return;
    }
    trevo::node const element = i.element();
    if (element->number_of_children() > relative_pieces.at_once) {
        plan_in_pieces(i);
        return;
    }
    // Children that are not elements, such as the text between tags, are passed over.
    for (trevo::node_impl* c = element->first_child(); c; c = c->next_sibling())
        if (c->type() == trevo::node_types::element_node) schedule_child(i, c, false, false);
}

void relative::plan_in_pieces(schedule::item const& i) {
    trevo::node const element = i.element();
    // Shared with the callback, which is called again for later pieces after this function has
    // returned. `this` is captured as a plain pointer, so the callback tests alive_ before it
    // touches a member.
    auto const plan = std::make_shared<relative_plan>(relative_plan{trevo::treeutil::child_snapshot(element)});
    // The first piece now; while pieces are left the item keeps its place
    // in the pre queue, and the children planned wait behind it, so they
    // run as those of a plan made at once would.
    schedule::phase_in_pieces(
        i,
        {.what = "the plan of relative " + trevo::treeutil::path(element),
         .sizes = &relative_pieces,
         .hold = trevo::piece_lock(element->get_document()),
         .logger = logger_},
        [this, alive = std::weak_ptr<int>(alive_), plan](kerrow::piece& p, schedule::item const& waiting) {
            // The item let go of its place (deactivated, a reset): nothing
            // more is planned.
            if (alive.expired() || !waiting) return true;
            // At least 1, since it is the divisor of the remainder below.
            std::size_t const look = std::max<std::size_t>(p.sizes().steps_per_look, 1);
            trevo::treeutil::child_snapshot const& children = plan->children;
            // The clock is looked at once per `look` children: with 4 that is after the 4th, the
            // 8th and so on. Skipped children count as steps too, so a long run of them cannot
            // hold up the check.
            for (std::size_t steps = 1; plan->next < children.size(); ++steps) {
                // Advanced before the child is handled, so the next piece starts behind it and no
                // child is planned twice.
                std::size_t const c = plan->next++;
                // A child gone since the pre is not planned: planned then,
                // its removal would have withdrawn it.
                if (children.is_element(c))
                    if (trevo::node const child = children.live(c)) schedule_child(waiting, child, texts_of(*children.content(c)), false, false);
                // True ends the plan, false asks for another piece. With 8 children and a look of
                // 4, running out of time at step 4 gives false, but at step 8 next is already 8
                // and the plan is finished.
                if (steps % look == 0 && p.time_up()) return plan->next >= children.size();
            }
            return true;
        });
}

// The counterpart of prepare_atom in composite_pre. A plain relative item has nothing to do at its
// run, since its children were given items of their own in the pre.
void relative::run(schedule::item i) {
    if (is_composite_item(i, false) && atoms_) atoms_->use_atom(i);
}

void relative::report(trevo::node const& child, timeline_error const& e, bool missing) {
    if (log_at(logger_, 30)) logger_->stream(30) << e.what() << ", on " << trevo::treeutil::path(child) << "\n";
    // Written whatever the log level is, so the error can be read on the child even when the log
    // leaves it out. A missing timecode gets a fixed text, other errors carry their own message.
    child->set_attribute(timeline_error_attribute,
                         missing ? std::string("timecode is missing.") : "Timecode error. " + std::string(e.what()));
}

// An immediate child starts with its group, so its timecode attributes are not even read and
// cannot raise an error.
void relative::schedule_child(schedule::item const& i, trevo::node const& child, bool immediate, bool cue_only) {
    schedule_child(i, child, immediate ? offset_texts{} : texts_of(child), immediate, cue_only);
}

void relative::schedule_child(schedule::item const& i, trevo::node const& child, offset_texts const& texts,
                              bool immediate, bool cue_only) {
    // Cleared first, so that an error from an earlier plan does not stay on a child that is now
    // planned without one.
    child->set_attribute(timeline_error_attribute, "");
    try {
        schedule::moment const m = moment_for_child(i, texts, immediate);
        // A cue takes just the children that start together with the group: in a group at 10 s, a
        // child at 10 s is planned and one at 12 s is left out.
        if (cue_only && m != i.when()) {
            if (log_at(logger_, 95))
                logger_->stream(95) << "Skipping element for cue since it is not " << "running from fist frame\n";
            return;
        }
        schedule_child_at(i, child, m);
    } catch (timeline_attribute_not_found_error const& e) {
        // This handler has to stand before the one for timeline_error, which would catch the
        // missing-timecode error too, as that is also a timeline_error.
        report(child, e, true);
    } catch (timeline_error const& e) {
        report(child, e, false);
    }
}

// For children that reach a group already planned. Unlike schedule_child it compares the moment
// with the present, because the group may have started long ago.
void relative::schedule_late_child(schedule::item const& i, trevo::node const& child, bool immediate) {
    child->set_attribute(timeline_error_attribute, "");
    try {
        schedule::moment const m = moment_for_child(i, child, immediate);
        schedule::sequencer engine = engine_.lock();
        // Strictly earlier: a child due exactly now is still scheduled.
        if (engine && m < engine.get_timer()->now()) {
            // Under "read" a child that is too late is dropped without a mark or a log line; under
            // other commands the child is marked as passed.
            if (i.variable("command") != "read") {
                child->set_attribute(timeline_error_attribute, "timecode has already passed.");
                if (log_at(logger_, 20)) logger_->stream(20) << "The specified timecode has already passed\n";
            }
            return;
        }
        schedule_child_at(i, child, m);
    } catch (timeline_attribute_not_found_error const& e) {
        report(child, e, true);
    } catch (timeline_error const& e) {
        report(child, e, false);
    }
}

schedule::moment relative::moment_for_child(schedule::item const& i, trevo::node const& child, bool immediate) {
    return moment_for_child(i, immediate ? offset_texts{} : texts_of(child), immediate);
}

schedule::moment relative::moment_for_child(schedule::item const& i, offset_texts const& texts, bool immediate) {
    if (immediate) {
        // With a clock the moment keeps the system time but, of the timecodes, just the one at the
        // clock's location. If the clock gives no reading, or the item has no timecode for that
        // location, the item's moment is used unchanged.
        if (clock_) {
            if (auto reading = clock_()) {
                if (auto own = i.when().timecode(reading->first))
                    return schedule::moment(i.when().system(),
                                            schedule::timecode_locations::from_pairs({{reading->first, *own}}));
            }
        }
        return i.when();
    }
    // The variable named by timecodevar beats the timecode attribute when it has a value. With
    // timecode="5" and timecodevar="start", a start of "7" gives "7" and an empty start leaves
    // "5". If both come out empty the error below is thrown, which the callers report as missing.
    std::string text = texts.timecode;
    std::string const& var = texts.timecodevar;
    if (!var.empty()) {
        std::string const value = schedule::get_string(i, var);
        if (!value.empty()) text = value;
    }
    if (text.empty()) throw timeline_attribute_not_found_error("timecode is missing");
    return moment_from_timecode(i.when(), text, clock_, frame_rate_, logger_);
}

// An "at" element gets no item of its own here: its children are scheduled at the moment, directly
// below the group's item. For other elements the moment must be set on the new item before
// schedule() is called.
void relative::schedule_child_at(schedule::item const& i, trevo::node const& child, schedule::moment const& m) {
    if (child->name() == "at") {
        if (schedule::sequencer engine = engine_.lock()) engine.schedule_children(i, child, m);
        return;
    }
    schedule::item sub(i, child);
    sub.when(m);
    sub.schedule();
}

// True for the composite handler whatever the element is. Otherwise the element must be a group
// whose presentation is "composite", and an item without an element counts as plain.
bool relative::is_composite_item(schedule::item const& i, bool warn) {
    if (composite_) return true;
    trevo::node const e = i.element();
    if (e && e->name() == "group" && e->get_attribute("presentation") == "composite") {
        if (warn && log_at(logger_, 30))
            logger_->stream(30)
                << "Detected 'composite' using 'relative' handler. This will stop working in future versions.\n";
        return true;
    }
    return false;
}

// -- composite mode ------------------------------------------------------------

void relative::composite_pre(schedule::item i) {
    schedule::sequencer engine = engine_.lock();
    if (!engine) return;
    trevo::node const element = i.element();
    if (log_at(logger_, 50))
        logger_->stream(50) << "Start scheduling child of: " << trevo::treeutil::path(element) << "\n";
    i.set_variable("is_composite", "yes");

    // The flag is set by schedule_next_loop, so it tells a later pass of a loop from the first.
    bool const repetition = i.get_actor_data<reschedule_flag>() != nullptr;
    if (repetition) {
        // Returning here ends the loop: the following pass would have been queued further down by
        // schedule_next_loop.
        if (i.when() < engine.get_timer()->now()) {
            if (log_at(logger_, 20))
                logger_->stream(20) << "Cannot run composite element as a loop on time! "
                                    << "Stop running the composite element at " << trevo::treeutil::path(element)
                                    << "\n";
            return;
        }
    } else {
        // Done in the first pass only, on the item that came in and before the group's subitem is
        // made. Later passes hang below that subitem and skip these steps.
        ensure_channel(i);
        if (atoms_) atoms_->prepare_atom(i);
        schedule::item group = i.subitem(element);
        // Marks the item under which later passes are hung. From here on `i` is this subitem, so
        // the listeners, the end and the children belong to it and not to the item that came in.
        group.set_actor_data(std::make_shared<loop_top_flag>());
        i = group;
    }

    std::string const command = i.variable("command");
    if (command == "out")
        for (trevo::node_impl* c = element->first_child(); c; c = c->next_sibling()) engine.deactivate(c);

    // An end or a next pass is planned only when the group really plays: for take, read or no
    // command, and with a duration. A load, out, cue or prepare gets neither.
    if ((command == "take" || command == "read" || command.empty()) && !element->get_attribute("duration").empty()) {
        if (element->get_attribute("loop") == "yes") {
            schedule_next_loop(i);
        } else {
            // Needed for the plain group alone, whose end marker can be moved while it plays. A
            // looping group has no marker and reads its duration anew in each pass.
            install_duration_listener(i);
            schedule_end_marker(i);
        }
    }

    // With "load" or "out" the children start at the group's moment and their timecodes are
    // ignored. With "cue" or "prepare" the timecodes are read, but just to pick the children that
    // start with the group. Other commands place each child at its own timecode.
    bool const immediate = command == "load" || command == "out";
    bool const cue_only = command == "cue" || command == "prepare";
    schedule::node_filter const filter = child_filter();
    // The listener gets the same filter and immediate flag as the walk below, so a child added
    // later is judged by the same rules. A cue listens for none.
    if (!cue_only) install_child_listener(i, filter, immediate);

    for (trevo::node_impl* c = element->first_child(); c; c = c->next_sibling()) {
        if (c->type() != trevo::node_types::element_node) continue;
        trevo::node const child(c);
        if (filter.use_node(i, child, engine.get_timer()->now())) {
            // A child marked run_once was planned in the first pass and is left out of the
            // repetitions.
            if (repetition && child->get_attribute("run_once") == "yes") continue;
            schedule_child(i, child, immediate, cue_only);
        } else if (log_at(logger_, 95)) {
            logger_->stream(95) << "Child not matching filter ignored: " << child->get_entry_name() << "\n";
        }
    }
    // Reached only when the whole pre went through; this hands the item on to run(), which uses
    // the atom. A pass that came too late has returned before.
    i.move_to_run_queue();
}

// The order is: a channel variable already set, then the element's channel attribute, then the
// profile's default. The last may be empty, and then an empty channel is set.
void relative::ensure_channel(schedule::item const& i) {
    if (!i.variable("channel").empty()) return;
    std::string channel = i.element()->get_attribute("channel");
    if (channel.empty()) channel = default_channel(i);
    i.set_variable("channel", channel);
}

namespace {

// The text of the entry at `path` below `n`: its first child's text, or
// the plain text of its first child element.
std::string entry_text(trevo::node const& n, std::string const& path) {
    trevo::node e = trevo::treeutil::get_entry(n, path);
    if (!e) return {};
    trevo::node_impl* first = e->first_child();
    if (!first) return {};
    if (first->type() == trevo::node_types::text_node) return first->value();
    return trevo::treeutil::simple_flatten(first);
}

} // namespace

std::string relative::default_channel(schedule::item const& i) {
    std::string const kind = i.variable("command") == "read" ? "preview" : "program";
    std::string const p = i.variable("profile");
    if (p.empty()) {
        if (log_at(logger_, 20))
            logger_->stream(20) << "Missing profile path when determining default channel for composite element.\n";
        return {};
    }
    // Looked up from the group's element, so a relative profile path is read from there.
    trevo::node const profile = trevo::treeutil::get_entry(i.element(), p);
    if (!profile) {
        if (log_at(logger_, 20))
            logger_->stream(20) << "Missing profile for path '" << p
                                << "' when determining default channel for composite element.\n";
        return {};
    }
    std::string const video = entry_text(profile, kind + "/video");
    std::string const plexo = entry_text(profile, kind + "/plexo");
    if (video.empty() && log_at(logger_, 20))
        logger_->stream(20) << "No " << kind << " channel set for video. " << "Please check that a " << kind
                            << " channel for video " << "has been set in your profile: '" << p << "'\n.";
    if (plexo.empty() && log_at(logger_, 20))
        logger_->stream(20) << "No " << kind << " channel set for plexo. " << "Please check that a " << kind
                            << " channel for plexo " << "has been set in your profile: '" << p << "'\n.";
    // The plexo channel is used for checking only. With video "A" and plexo "B" this is logged and
    // "A" is returned; with no video channel the result is empty even if plexo has one.
    if (video != plexo && log_at(logger_, 20))
        logger_->stream(20) << "The video " << kind << " channel '" << video << "' and the plexo " << kind
                            << " channel '" << plexo << "' do not match. This might give unexpected behavior "
                            << "for composite elements that are looping in situations "
                            << "where the channel assignment is changed during playout.\n";
    return video;
}

// A duration that cannot be read makes the group end at its own start. schedule_end_marker then
// queues the end for that moment, and schedule_next_loop refuses to loop, since the length is not
// positive.
schedule::moment relative::group_end(schedule::item const& i) {
    try {
        return moment_from_timecode(i.when(), i.element()->get_attribute("duration"), clock_, frame_rate_, logger_);
    } catch (timeline_error const&) {
        return i.when();
    }
}

void relative::schedule_end_marker(schedule::item const& i) {
    schedule::moment const end = group_end(i);
    trevo::node const element = i.element();
    // A fresh element that is not inserted into the tree; it serves to give the end an item that
    // can be withdrawn on its own, without touching the group's.
    trevo::node const marker = element->get_document()->create_element("null");
    schedule::item end_item(i, marker);
    end_item.when(end);
    end_item.move_to_post_queue();

    auto* kept = dynamic_cast<end_marker_component*>(element->get_component(end_marker_key));
    // The old end is withdrawn after the new one has been queued, so a group that is being
    // re-planned has a pending end throughout.
    if (kept && kept->marker) {
        if (schedule::sequencer engine = engine_.lock()) engine.deactivate(kept->marker);
    }
    if (!kept) {
        // Made once per element and reused afterwards. The element takes shared ownership, which
        // keeps the raw pointer `kept` valid after `made` goes out of scope.
        auto made = std::make_shared<end_marker_component>();
        kept = made.get();
        element->set_component(end_marker_key, made);
    }
    kept->marker = marker;
}

// Queues one pass ahead, from inside the current one: a group at 10 s lasting 5 s queues a pass
// for 15 s, whose own pre queues the one for 20 s.
void relative::schedule_next_loop(schedule::item const& i) {
    schedule::moment const end = group_end(i);
    trevo::node const element = i.element();
    // A loop without a positive length would repeat at the same moment
    // for ever.
    if (!(i.when() < end)) {
        if (log_at(logger_, 20))
            logger_->stream(20) << "Cannot loop a composite element without a positive duration. "
                                << "Stop running the composite element at " << trevo::treeutil::path(element)
                                << "\n";
        return;
    }
    // Climbs to the item of the first pass, so that the new pass becomes its child. Hung below the
    // current pass instead, the chain of parents would grow with each repetition.
    schedule::item top = i;
    while (top && !top.get_actor_data<loop_top_flag>()) top = top.parent();
    if (!top) top = i;
    schedule::item next(top, element);
    next.set_variable("rescheduled", "yes");
    next.when(end);
    // composite_pre recognises the repetition by this flag, so it must be set before the item
    // enters the pre queue.
    next.set_actor_data(std::make_shared<reschedule_flag>());
    next.move_to_pre_queue();
}

// Starts from the handler's own filter and, when the settings name an attribute, adds a condition
// on it. With the attribute "kind", a child without kind passes, kind="carousel" passes and
// another value does not.
schedule::node_filter relative::child_filter() {
    trevo::node const settings = configuration();
    schedule::node_filter filter(settings);
    std::string const a = settings->get_attribute("attribute");
    if (a.empty()) return filter;

    trevo::document doc = settings->get_document();
    // Appends the new element to the parent, or leaves it loose when the parent is null, as for
    // the root.
    auto element = [&](char const* tag, trevo::node const& parent) {
        trevo::node e = doc->create_element(tag);
        if (parent) parent->insert_before(e, trevo::node::null);
        return e;
    };
    auto text = [&](char const* tag, trevo::node const& parent, std::string const& value) {
        element(tag, parent)->insert_before(doc->create_text_node(value), trevo::node::null);
    };
    // The condition is built as elements because node_filter reads its rules from a settings
    // element. The tree says: use a child if it does not have the attribute, or if it has it with
    // the value carousel. It is not attached to the settings, so these stay unchanged.
    trevo::node const root = element("root", trevo::node());
    trevo::node const any = element("or", element("use_child_if", root));
    text("name", element("has_attribute", element("not", any)), a);
    trevo::node const carousel = element("has_attribute", any);
    text("name", carousel, a);
    text("value", carousel, "carousel");
    // A child has to pass both, so the extra condition can narrow the configured filter but not
    // widen it.
    return schedule::both_filters(filter, schedule::node_filter(root));
}

// -- listeners -------------------------------------------------------------------

namespace {

// A new item between the item and its parent, which holds `data`.
void insert_context(schedule::sequencer const& engine, schedule::item const& i, std::shared_ptr<kerrow::body> data) {
    // Called twice for one item, this stacks: the child listener's context comes directly above
    // the item, and the duration listener's context above that. An item without a parent gets a
    // context made by the engine.
    schedule::item const up = i.parent();
    schedule::item context = up ? schedule::item(up, i.element()) : engine.create_context(i.element());
    i.parent(context);
    // This is what keeps the listener alive, since the element is handed only a raw pointer to it.
    context.set_actor_data(std::move(data));
}

} // namespace

void relative::install_duration_listener(schedule::item const& i) {
    schedule::sequencer engine = engine_.lock();
    if (!engine) return;
    std::weak_ptr<int> alive = alive_;
    // The group is captured weakly: the item holds its parent context, which holds the listener
    // and with it this callback, so a strong item here would close a circle that never lets go.
    auto callback = [this, alive, weak_engine = engine_, group = schedule::weak_item(i)] {
        if (alive.expired()) return;
        schedule::item g = group.lock();
        // Plans the end anew from the current duration; schedule_end_marker withdraws the previous
        // one itself.
        if (g && weak_engine.lock()) schedule_end_marker(g);
    };
    auto listener = std::make_shared<relative_parent_listener>(engine, i, callback);
    i.element()->add_listener(listener.get());
    insert_context(engine, i, listener);
}

void relative::install_child_listener(schedule::item const& i, schedule::node_filter const& filter, bool immediate) {
    schedule::sequencer engine = engine_.lock();
    if (!engine) return;
    std::weak_ptr<int> alive = alive_;
    // The filter and the flag are copied, since the callback is used long after composite_pre has
    // returned. The group's item comes in as an argument and is not captured.
    auto callback = [this, alive, weak_engine = engine_, filter, immediate](schedule::item const& group,
                                                                            trevo::node const& child) {
        if (alive.expired()) return;
        schedule::sequencer e = weak_engine.lock();
        // The filter is applied with the time of the child's arrival, not that of the pre. A child
        // that passes still has to be in time, which schedule_late_child checks.
        if (e && filter.use_node(group, child, e.get_timer()->now())) schedule_late_child(group, child, immediate);
    };
    auto listener = std::make_shared<relative_child_listener>(engine, i, callback);
    i.element()->add_child_listener(listener.get());
    insert_context(engine, i, listener);
}

} // namespace tollary::plugin
