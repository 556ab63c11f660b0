// Running elements: the cueing timer, cue data, and the constant-delay
// mechanism (the renderer sends the commands of delayed elements triggered
// by timecode).

#include <set>

#include "element_library/command_dispatcher.hpp"
#include "element_library/element_collection.hpp"
#include "element_library/errors.hpp"
#include "element_library/generic_element.hpp"
#include "element_library/graphic_element.hpp"
#include "element_library/graphic_element_visitor.hpp"
#include "element_library/runnable_element.hpp"
#include "morflib/payload.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "vdcp_core/vdcp_session.hpp"

namespace tollary::plugin::vdcp {

namespace tu = trevo::treeutil;

namespace {

// A null logger drops the text. The caller has already built the string, so the level test saves
// the write, not the concatenation.
void log_to(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level)) logger->write(level, text);
}

// Throws rather than returning null, so callers use the result unchecked. run_element does not
// catch it: an element that cannot run ends the call before anything is dispatched.
std::shared_ptr<runnable_element> runnable_of(std::shared_ptr<generic_element> const& e) {
    auto r = std::dynamic_pointer_cast<runnable_element>(e);
    if (!r) throw invalid_element("Element at path " + e->get_path() + " is not runnable");
    return r;
}

// The element itself is asked: invalid_element from accept means the visitor does not fit its
// kind, and becomes false. The callbacks are empty because only the throw matters, so a
// ref_element that reaches its callback counts as graphic too.
bool is_graphic_element(runnable_element& e) {
    try {
        e.accept(std::make_shared<graphic_element_visitor>([](graphic_element&) {}, [](ref_element&) {}));
        return true;
    } catch (invalid_element const&) {
        return false;
    }
}

// Hands start and duration over in two ways. Graphic elements get them as payload fields, but only
// those fields the payload already has. The variables on the item are set for other elements too,
// since the visitor's invalid_element is swallowed.
void apply_cue_data(runnable_element& e, schedule::item const& i, std::string const& start,
                    std::string const& duration, bool with_timecode) {
    try {
        e.accept(std::make_shared<graphic_element_visitor>(
            [&](graphic_element& g) {
                std::optional<morflib::payload> const payload = g.get_payload();
                // Leaves the callback only; the variables below are still set.
                if (!payload) return;
                if (payload->does_field_exist("ext_vdcp_cue_with_data_start"))
                    g.set_field("ext_vdcp_cue_with_data_start", start);
                if (payload->does_field_exist("ext_vdcp_cue_with_data_duration"))
                    g.set_field("ext_vdcp_cue_with_data_duration", duration);
            },
            [](ref_element&) {}));
    } catch (invalid_element const&) {
    }
    i.set_variable("ext_vdcp_cue_with_data_start", start);
    i.set_variable("ext_vdcp_cue_with_data_duration", duration);
    // The timecode variable takes spaces for colons, so 10:00:05:12 becomes "10 00 05 12"; the two
    // variables above keep the colons.
    if (with_timecode) i.set_variable("plexo_timecode", colons_to_spaces(start));
}

} // namespace

std::string colons_to_spaces(std::string text) {
    for (char& c : text)
        if (c == ':') c = ' ';
    return text;
}

// -- cueing timer -------------------------------------------------------------

cueing_timer::cueing_timer(vdcp_session& session, kerrow::weak_task_serializer serializer)
    : session_(session), serializer_(std::move(serializer)) {}

// The flag goes false before the cancel, so a task that the cancel no longer stops finds either
// false or a weak pointer that will not lock, and leaves the timer alone.
cueing_timer::~cueing_timer() {
    *alive_ = false;
    cancel();
}

// Dropping the earlier task first keeps at most one expiry outstanding. A zero duration_ reports
// cued at once and schedules nothing.
void cueing_timer::start() {
    cancel();
    if (duration_ == kerrow::timedelta()) {
        session_.set_cue_state(status_bits::cued);
        return;
    }
    // Set before the task is added, so that the cued state from expire comes after it and is not
    // overwritten.
    session_.set_cue_state(status_bits::cueing);
    std::weak_ptr<bool> alive = alive_;
    pending_ = kerrow::add_cancelable_task(
        serializer_,
        [this, alive] {
            if (auto a = alive.lock(); a && *a) expire();
        },
        "vdcp cueing timer", duration_);
}

// Leaves the cue state alone: a timer cancelled while cueing does not report cued. The empty
// handle makes is_pending false and lets cancel be called again.
void cueing_timer::cancel() {
    if (pending_) pending_.cancel();
    pending_ = kerrow::task_handle();
}

bool cueing_timer::is_pending() const { return pending_ && pending_.pending(); }

// Runs from the task itself, so there is nothing left to cancel and the handle is only emptied.
void cueing_timer::expire() {
    session_.set_cue_state(status_bits::cued);
    pending_ = kerrow::task_handle();
}

// -- running ------------------------------------------------------------------

void vdcp_session::run_element(std::string const& id, std::string const& action, schedule::moment const& when) {
    // Empty start and duration mean no cue data: the payload fields and the context's variables
    // stay as they were.
    run_element(id, action, "", "", when);
}

// Without an element collection nothing is dispatched and nothing is logged.
void vdcp_session::run_element(std::string const& id, std::string const& action, std::string const& start,
                               std::string const& duration, schedule::moment const& when) {
    if (!has_element_collection()) return;
    // Held to the end of the call, so that the lookups, the field changes and the dispatch all
    // happen under one lock.
    trevo::document_lock lock(doc_);
    // Both texts are needed; with only one, the element still runs but without cue data. A group
    // gets none either, and plexo_timecode goes along only while constant delay is off.
    if (!start.empty() && !duration.empty()) {
        auto const e = runnable_of(collection_->get_element(id));
        trevo::node const n = e->get_node();
        if (n && n->name() != "group") apply_cue_data(*e, context_, start, duration, !constant_delay_);
    }
    // The constant-delay variables go on this subitem, while the cue data went on context_ before
    // the subitem was made.
    schedule::item const run = context_.subitem(context_.element());
    std::string sent = action;
    // For a graphic element, take and cue go out unchanged with with_tc_only set, read becomes
    // prepare_take;read with the delay off, and other actions pass as they are. Any other element
    // runs the action as asked, with the delay off for this run.
    if (constant_delay_) {
        auto const e = runnable_of(collection_->get_element(id));
        if (is_graphic_element(*e)) {
            if (action == "take" || action == "cue") {
                run.set_variable("with_tc_only", "yes");
            } else if (action == "read") {
                sent = "prepare_take;read";
                run.set_variable("vdcp_constant_delay", "no");
            }
        } else {
            log(30, "Video and composite are not supported on vdcp constant-delay mechanism. Disable constant-delay "
                    "for element id \"" + id + "\" [Run (" + action + ") " + e->get_path() + "]\n");
            run.set_variable("vdcp_constant_delay", "no");
        }
    }
    dispatcher_->dispatch(run_context{run, entry_text(settings_, "profile_path")}, id, sent, when);
}

// -- constant delay -------------------------------------------------------------

std::vector<trevo::node> execution_group_handlers(std::string const& profile_path, trevo::document const& doc) {
    std::vector<trevo::node> out;
    trevo::node const root = tu::get_entry(trevo::node(doc.get()), "/");
    trevo::node const profile = tu::get_entry(root, profile_path);
    if (!profile) return out;
    trevo::node const groups = tu::find_child_element(profile, "execution_groups");
    if (!groups) return out;
    // Two levels of elements under execution_groups are walked whatever their names; only the
    // third level must be called plexo.
    for (trevo::node_impl* g = groups->first_child(); g; g = g->next_sibling()) {
        if (g->type() != trevo::node_types::element_node) continue;
        for (trevo::node_impl* c = g->first_child(); c; c = c->next_sibling()) {
            if (c->type() != trevo::node_types::element_node) continue;
            for (trevo::node_impl* p = c->first_child(); p; p = p->next_sibling()) {
                if (p->type() != trevo::node_types::element_node || p->name() != "plexo") continue;
                // A plexo element that flattens to "main" gives the entry /scheduler/main. An
                // entry that is not found is still pushed, as a null node, and a handler named in
                // several places is listed each time, so callers must expect both.
                out.push_back(tu::get_entry(root, "/scheduler/" + tu::simple_flatten(trevo::node(p))));
                break;
            }
        }
    }
    return out;
}

// True when at least one plexo handler of the profile meets the conditions; the rest are logged
// and passed over. Refusals of the whole link are logged at level 20, a single handler's at 30,
// success at 40.
bool check_constant_delay(schedule::item const& i, schedule::sequencer const& engine, trevo::document const& doc,
                          kerrow::logger_ptr const& logger) {
    trevo::node const settings = i.element();
    std::string const refused = "Could not enable constant-delay mechanism for vdcp_link. ";
    if (entry_text(settings, "transport_deviation") == "tcp") {
        log_to(logger, 20, refused + "Reason: The transport_deviation must not be \"tcp\".\n");
        return false;
    }
    std::string profile = entry_text(settings, "profile_path");
    if (profile.empty()) profile = "/config/profiles/default";
    std::vector<trevo::node> const handlers = execution_group_handlers(profile, doc);
    if (handlers.empty()) {
        log_to(logger, 20, refused + "Reason: No plexo handler found the profile " + profile + ".\n");
        return false;
    }
    std::vector<std::string> supporting;
    for (trevo::node const& h : handlers) {
        // Null entries are skipped without a log line. If nothing else is listed, the empty
        // supporting list refuses below.
        if (!h) continue;
        std::string const name = h->get_entry_name();
        std::string const prefix = "Plexo handler \"" + name +
                                   "\" does not support constant-delay mechanism for vdcp_link. Reason: ";
        // The first test that fails gives the reason, so a handler with several gaps reports them
        // one at a time. The empty test comes before the engine is asked for the source.
        std::string reason;
        std::string const source = entry_text(h, "timecode_source");
        if (source.empty())
            reason = "No \"timecode_source\" configuration.";
        else if (!engine.get_handler_settings(source))
            reason = "Cannot find a handler " + source + " referred by \"timecode_source\".";
        else if (entry_text(h, "timecode_index").empty())
            reason = "No \"timecode_index\" configuration.";
        else if (h->get_attribute("method") != "scene_AB_mode")
            reason = "This handler is not in scene A/B mode. (The \"method\" attribute should be \"scene_AB_mode\""
                     "- Scene Transitions in the Output Profile Editor.)";
        else if (i.flatten_children(tu::find_child_element(h, "constant_delay_frames")).empty())
            reason = "No valid configuration found for \"constant_delay_frames\".";
        if (!reason.empty()) {
            log_to(logger, 30, prefix + reason + "\n");
            continue;
        }
        supporting.push_back(name);
    }
    std::string const own = settings ? settings->get_entry_name() : std::string();
    if (supporting.empty()) {
        log_to(logger, 20, "Failed to enable constant-delay mechanism for vdcp_link \"" + own +
                               "\" due to none of the plexo handler supports constant-delay.\n");
        return false;
    }
    std::string text = "Constant-delay mechanism for vdcp_link \"" + own + "\" is enabled.\n" +
                       "List of plexo handlers which support constant-delay are\n";
    for (auto const& name : supporting) text += "\t- " + name + "\n";
    log_to(logger, 40, text);
    return true;
}

} // namespace tollary::plugin::vdcp
