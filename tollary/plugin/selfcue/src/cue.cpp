// The one action of selfcue on a channel: find its next video after the
// profile's cursor and schedule its cue (in debug mode a `set` that only
// marks the video "cued").

#include <iostream>

#include "kerrow/time/time.hpp"
#include "kerrow/xml/escape.hpp"
#include "playlist_item_iterator/item_iterator.hpp"
#include "selfcue.hpp"
#include "sequencer/moment_timer.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/relations.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

namespace {

// The search's lines go where the plug-in's default logger puts them: up
// to level 50, graver than 40 on the standard error stream, the others on
// the standard log stream (both reach the program's log).
bool default_logs(int level) { return level <= 50; }

void log_default(int level, std::string const& text) {
    if (!default_logs(level)) return;
    (level < 40 ? std::cerr : std::clog) << text << std::flush;
}

// The cursor element: the text names an element inside the playlist.
trevo::node find_cursor(trevo::node const& playlist, std::string const& text) {
    std::string const prefix = tu::path(playlist);
    if (text.compare(0, prefix.size(), prefix) != 0) return trevo::node();
    if (text.size() > prefix.size() && text[prefix.size()] != '/' && prefix != "/") return trevo::node();
    trevo::node const cursor = tu::get_entry(playlist, text);
    // ".." steps in the text could lead out of the playlist after all.
    if (!cursor || !tu::is_parent_of(playlist, cursor)) return trevo::node();
    return cursor;
}

} // namespace

trevo::node find_next_video(trevo::node const& playlist, trevo::node const& profile, std::string const& channel) {
    log_default(20, "Searching for next video on " + channel + " using\n\tplaylist = " + tu::path(playlist) +
                        "\n\tprofile  = " + tu::path(profile) + "\n");
    trevo::node const cursor_state = tu::get_entry(profile, "cursorstate");
    std::string const text = cursor_state ? tu::simple_flatten(cursor_state) : std::string();
    trevo::node const cursor = find_cursor(playlist, text);
    if (!cursor) {
        log_default(30, "Unable to find current cursor node\n");
        return trevo::node();
    }
    playlist::item_iterator it(cursor, playlist, "channel");
    trevo::node candidate = cursor;
    while (candidate && candidate != playlist) {
        // A path a candidate: made only for a level that is written.
        if (default_logs(95)) log_default(95, "Checking : " + tu::path(candidate) + "\n");
        if (candidate->type() == trevo::node_types::element_node && candidate->get_attribute("channel") == channel) {
            log_default(20, "\tNext video on " + channel + " found at : " + tu::path(candidate) + "\n");
            return candidate;
        }
        candidate = it.next();
    }
    return trevo::node();
}

schedule::item selfcue_instance::cue(std::string const& channel, std::uint32_t delay) {
    log(95, "Channel = " + channel + "\n");
    trevo::node const video = find_next_video(playlist_, profile_, channel);
    if (!video) {
        log(95, "No more videoes for channel " + channel + " was found\n");
        return schedule::item();
    }
    log(95, "next_video on channel " + channel + " : name = " + video->name() + ", entry_name = " +
                video->get_entry_name() + "\n");
    auto const status = channel_status_.find(channel);
    // A watched channel that is no longer one of the profile's video channels.
    if (status == channel_status_.end()) return schedule::item();
    trevo::node const unit_status = tu::acquire_child_element(status->second, "unit_status");
    if (trevo::node const tail = tu::find_child_element(unit_status, "tail")) {
        std::string const set = tu::simple_flatten(tail);
        log(95, "Tail is set: " + set + "\n");
        if (set == "yes") return schedule::item();
    }
    trevo::node run = video;
    if (debug_mode_) {
        run = tu::xml_to_element(item_.element()->get_document(),
                                 "<set><path>" + kerrow::xml_escape_text(tu::path(video)) +
                                     "</path><attribute>item_status</attribute><value>cued</value></set>");
    }
    schedule::sequencer const engine = item_.get_sequencer();
    if (!engine) return schedule::item();
    schedule::item const cue_item(item_, run);
    cue_item.set_variable("command", "cue");
    cue_item.set_variable("cue_if_cued", "no");
    schedule::moment when = engine.get_timer()->now();
    when += schedule::moment_diff(kerrow::timedelta::seconds(delay));
    cue_item.when(when);
    cue_item.schedule();
    return cue_item;
}

} // namespace tollary::plugin
