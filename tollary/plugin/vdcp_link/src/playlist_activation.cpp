/*
 * Works out which playlists the handler's settings name and runs one tree logic for each as a
 * scheduled item. Activation checks the logic node and the profile first, then resolves and
 * schedules the primary playlist, and passes that same path to the fallback lookup, which needs it
 * as the base of a relative path. An empty string is the common signal for nothing to activate,
 * whether the setting is absent or was rejected with a log line. No state is kept between calls.
 */
#include "playlist_activation.hpp"

#include "sequencer/item.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::vdcp {

namespace tu = trevo::treeutil;

namespace {

// Adds the newline itself, so messages in this file are passed without one. A null logger drops
// the message.
void log(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level)) logger->write(level, text + "\n");
}

trevo::node root_of(trevo::node const& n) { return tu::get_entry(n, "/"); }

void schedule_activation(schedule::sequencer const& engine, trevo::node const& logic, std::string const& profile,
                         std::string const& playlist) {
    // Both variables are set before the item is scheduled, so the logic finds them when it runs.
    schedule::item const i = engine.create_context(logic);
    i.set_variable("profile", profile);
    i.set_variable("playlist", playlist);
    i.schedule();
}

} // namespace

std::string primary_playlist(trevo::node const& settings, kerrow::logger_ptr const& logger) {
    trevo::node entry = tu::find_child_element(settings, "element_collection");
    // The setting is optional: without it there is nothing to activate and nothing is logged.
    if (!entry) return "";
    if (trevo::node const ref = tu::find_child_element(entry, "ref")) {
        std::string const target = tu::simple_flatten(ref);
        if (target.empty()) {
            log(logger, 20, "Empty ref in setting for primary playlist to be activated. Skipping activation.");
            return "";
        }
        // A ref is one step of indirection: the text of the node it points to is the playlist's
        // path. A ref to a node that does not exist ends in the "Empty primary playlist" message
        // below.
        entry = tu::get_entry(root_of(settings), target);
    }
    std::string const path = tu::simple_flatten(entry);
    if (path.empty()) {
        log(logger, 20, "Empty primary playlist to be activated. Skipping activation.");
        return "";
    }
    if (!tu::get_entry(root_of(settings), path)) {
        log(logger, 20, "Inexistent primary playlist to be activated. Skipping activation.");
        return "";
    }
    return path;
}

std::string fallback_playlist(trevo::node const& settings, std::string const& primary,
                              kerrow::logger_ptr const& logger) {
    trevo::node const entry = tu::find_child_element(settings, "fallback_collection");
    if (!entry) return "";
    trevo::node const root = root_of(settings);
    std::string path = tu::simple_flatten(entry);
    if (!path.empty() && path[0] != '/') {
        if (primary.empty()) {
            log(logger, 30, "Unable to resolve relative path of fallback playlist. Skipping activation.");
            return "";
        }
        // A relative path starts at the primary playlist's own node: "../q" with primary "/s/p"
        // finds /s/q. The node's full path is returned, since the logic is given only the path and
        // not its base.
        trevo::node const found = tu::get_entry(tu::get_entry(root, primary), path);
        if (!found) {
            log(logger, 30, "Inexistent relative path of fallback playlist. Skipping activation.");
            return "";
        }
        path = tu::path(found);
    } else {
        if (trevo::node const ref = tu::find_child_element(entry, "ref")) {
            std::string const target = tu::simple_flatten(ref);
            if (target.empty()) {
                log(logger, 30, "Empty ref in setting for fallback playlist to be activated. Skipping activation.");
                return "";
            }
            path = tu::simple_flatten(tu::get_entry(root, target));
        }
        if (path.empty()) {
            log(logger, 30, "Empty fallback playlist to be activated. Skipping activation.");
            return "";
        }
    }
    if (!tu::get_entry(root, path)) {
        log(logger, 30, "Inexistent fallback playlist to be activated. Skipping activation.");
        return "";
    }
    return path;
}

void activate_playlists(schedule::sequencer const& engine, trevo::node const& settings,
                        kerrow::logger_ptr const& logger) {
    trevo::node const logic = tu::get_entry(root_of(settings), "/logic/playlist/activate");
    if (!logic) {
        log(logger, 20, "Missing standard logic for activation. Skipping activation.");
        return;
    }
    trevo::node const profile_entry = tu::find_child_element(settings, "profile_path");
    // Without a profile setting activation is off, so this return is silent, unlike the others.
    if (!profile_entry) return;
    std::string const profile = tu::simple_flatten(profile_entry);
    if (!tu::get_entry(settings, profile)) {
        log(logger, 20, "Inexistent profile on which to activate playlists. Skipping activation.");
        return;
    }
    // The two are independent: a rejected primary still lets an absolute fallback run, and the
    // same playlist in both settings is scheduled twice.
    std::string const primary = primary_playlist(settings, logger);
    if (!primary.empty()) schedule_activation(engine, logic, profile, primary);
    std::string const fallback = fallback_playlist(settings, primary, logger);
    if (!fallback.empty()) schedule_activation(engine, logic, profile, fallback);
}

} // namespace tollary::plugin::vdcp
