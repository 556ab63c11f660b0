/*
 * Keeps the next video cued on the video channels a profile wants, driven by changes to flags in
 * the document tree. The constructor resolves the playlist and the profile, listens on the enable
 * flag and may activate; activation maps channels to status nodes, cues them and listens on their
 * `active` flags. The callbacks then lead flag changes to cue() and remember(), or to withdraw()
 * and deactivate(). Teardown works from the maps of watched flags and pending cues, so a channel
 * listener or cue must be entered there when it is added.
 */
#include <charconv>
#include <memory>
#include <utility>

#include "kerrow/core/string_to_bool.hpp"
#include "selfcue.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

namespace tu = trevo::treeutil;

// Touched only under the document lock.
int instance_count = 0;

// An argument path from the item's element; an empty text names nothing.
trevo::node resolve(schedule::item const& i, std::string const& path) {
    if (path.empty() || !i.element()) return trevo::node();
    return tu::get_entry(i.element(), path);
}

// The whole text must be an unsigned number that fits 32 bits: "12" passes, while "", "-1", " 12"
// and "4294967296" fail. "12s" fails too, but only after 12 has been written to `out`, so a caller
// must set its own value again on failure.
bool parse_seconds(std::string const& text, std::uint32_t& out) {
    char const* const end = text.data() + text.size();
    auto const [ptr, ec] = std::from_chars(text.data(), end, out);
    return !text.empty() && ec == std::errc() && ptr == end;
}

} // namespace

selfcue_instance::selfcue_instance(schedule::item i, trevo::node const& configuration,
                                   kerrow::logger_ptr const& handler_logger)
    : item_(std::move(i)), number_(++instance_count),
      logger_(handler_logger ? handler_logger->create_sublogger("selfcue_instance", -1) : nullptr) {
    // Without a configuration the member defaults stand: 5 seconds, and no cueing of protected
    // channels.
    if (configuration) {
        std::string const timeout = tu::acquire_child_element_text(configuration, "timeout", "5");
        if (!parse_seconds(timeout, timeout_)) {
            timeout_ = 5;
            log(20, "Unable to interpret timeout values as an integer\n");
        }
        cue_if_protected_ = tu::acquire_child_element_text(configuration, "cue_if_protected", "no") == "yes";
    }
    log(95, "Timeout for selfcue was set to " + std::to_string(timeout_) + "\n");
    log(95, cue_if_protected_ ? "Selfcue will try to cue when channel is protected.\n"
                              : "Selfcue will not try to cue if the channel is protected.\n");

    playlist_text_ = schedule::get_string(item_, "playlist");
    profile_text_ = schedule::get_string(item_, "profile");
    playlist_ = resolve(item_, playlist_text_);
    profile_ = resolve(item_, profile_text_);
    // Both nodes are cleared even if one was found. The instance then stays idle for life: no
    // listener is added, and the null enable flag makes the destructor skip the removal.
    if (!playlist_ || !profile_) {
        log(20, "Cannot start selfcue, required arguments missing\n\tplaylist  : [" + playlist_text_ +
                    "]\n\tprofile   : [" + profile_text_ + "]\n");
        playlist_ = profile_ = trevo::node();
        return;
    }
    debug_mode_ = schedule::get_string(item_, "debug_mode") == "yes";
    log(50, "selfcue instance [" + std::to_string(number_) + "] constructed\n\tplaylist   : [" + playlist_text_ +
                "]\n\tprofile    : [" + profile_text_ + "]\n\tdebug_mode : [" + (debug_mode_ ? "yes" : "no") +
                "]\n");
    enable_flag_ = tu::acquire_entry(playlist_, "attributes/selfcue_enabled");
    if (!enable_flag_) return;
    // Stays registered through deactivate(), so that a later "yes" can activate the instance
    // again; only the destructor removes it.
    enable_flag_->add_child_listener(this);
    std::string const enabled = tu::simple_flatten(enable_flag_);
    // An empty flag counts as enabled at this point, whereas the callbacks look for exactly "yes".
    if (enabled == "yes" || enabled.empty())
        activate(false);
    else
        log(95, "selfcue not active on playlist\n");
}

// The tree was given a plain `this`, so each listener has to be removed before the object is gone.
// For an instance that was never activated, deactivate() finds empty maps and only logs.
selfcue_instance::~selfcue_instance() {
    deactivate();
    if (enable_flag_) enable_flag_->remove_child_listener(this);
    log(50, "selfcue instance [" + std::to_string(number_) + "] destructed\n");
}

// May run again while already active, as when the flag's text is set to "yes" once more. The delay
// applies when the flag's text changes; at construction and on an inserted child the cue is due at
// once.
void selfcue_instance::activate(bool with_delay) {
    log(50, "selfcue [" + std::to_string(number_) + "] activated on :\n\tplaylist  : [" + playlist_text_ +
                "]\n\tprofile   : [" + profile_text_ + "]\n\twith delay: [" + (with_delay ? "true" : "false") +
                "]\n");
    build_channel_status_map();
    // A copy: cueing may log, never change the map, but the loop must not
    // depend on that.
    auto const channels = channel_status_;
    for (auto const& [name, status] : channels) {
        trevo::node const flag = tu::acquire_entry(status, "active");
        if (!flag) continue;
        // cue() may give the null item; remember() accepts it and still drops the channel's ended
        // cues.
        if (cue_if_protected_ || tu::simple_flatten(flag) == "true") remember(name, cue(name, with_delay ? timeout_ : 0));
        // Listens once per channel however often activation runs, so that the one removal in
        // deactivate() matches it.
        if (watched_flags_.count(name) == 0) {
            flag->add_child_listener(this);
            watched_flags_.emplace(name, flag);
        }
    }
}

void selfcue_instance::deactivate() {
    for (auto const& [name, flag] : watched_flags_) flag->remove_child_listener(this);
    watched_flags_.clear();
    // The loop below runs over a local map, so nothing that deactivating an item sets off can
    // disturb it. A moved-from map has unspecified contents, hence the clear().
    auto pending = std::move(pending_cues_);
    pending_cues_.clear();
    for (auto const& [name, cues] : pending) {
        for (auto const& weak : cues) {
            schedule::item const cue_item = weak.lock();
            if (!cue_item || !cue_item.is_active()) continue;
            log(80, "Deactivating timeout cue item\n");
            cue_item.deactivate();
        }
    }
    log(50, "selfcue [" + std::to_string(number_) + "] de-activated on :\n\tplaylist  : [" + playlist_text_ +
                "]\n\tprofile   : [" + profile_text_ + "]\n");
}

// Maps the entry name of each wanted channel to the status node of its handler. A child with entry
// name "a" and text "b" leads to /scheduler/b, and if that has type "video", its status is stored
// under "a". That key is also what find_next_video() compares with the `channel` attribute.
void selfcue_instance::build_channel_status_map() {
    std::map<std::string, trevo::node> map;
    trevo::node const handlers = tu::find_child_element(profile_, "handlers");
    if (handlers) {
        for (trevo::node_impl* c = handlers->first_child(); c; c = c->next_sibling()) {
            if (c->type() != trevo::node_types::element_node || !kerrow::string_to_bool(c->get_attribute("want")))
                continue;
            trevo::node const channel(c);
            trevo::node const handler = tu::get_entry(channel, "/scheduler/" + tu::simple_flatten(channel));
            if (!handler || handler->get_attribute("type") != "video") continue;
            if (trevo::node const status = tu::find_child_element(handler, "status"))
                map[c->get_entry_name()] = status;
            else
                log(20, "Missing status node: '" + tu::path(handler) + "'.\n");
        }
    }
    // Replaces the map as a whole, so channels gone from the profile drop out and cue() gives the
    // null item for them. Without a handlers entry it becomes empty.
    channel_status_ = std::move(map);
}

void selfcue_instance::remember(std::string const& channel, schedule::item const& cue_item) {
    auto& cues = pending_cues_[channel];
    // Cues that ended are forgotten, so a flag that turns often leaves nothing behind.
    std::erase_if(cues, [](schedule::weak_item const& w) {
        schedule::item const i = w.lock();
        return !i || !i.is_active();
    });
    if (cue_item) cues.emplace_back(cue_item);
    // The lookup above creates an entry for an unknown channel; erasing an empty one keeps the map
    // to channels that have cues. `cues` dangles after this line.
    if (cues.empty()) pending_cues_.erase(channel);
}

void selfcue_instance::withdraw(std::string const& channel) {
    auto const found = pending_cues_.find(channel);
    if (found == pending_cues_.end()) return;
    auto const cues = std::move(found->second);
    // The entry goes before any item is deactivated, so the loop holds no reference into the map.
    pending_cues_.erase(found);
    for (auto const& weak : cues) {
        schedule::item const cue_item = weak.lock();
        if (!cue_item || !cue_item.is_active()) continue;
        log(80, "Deactivating cue item\n");
        cue_item.deactivate();
    }
}

// Ended cues stay listed until the next remember(), so the list's size can be too high and each
// one is tested here.
std::size_t selfcue_instance::pending_cues(std::string const& channel) const {
    auto const found = pending_cues_.find(channel);
    if (found == pending_cues_.end()) return 0;
    std::size_t live = 0;
    for (auto const& weak : found->second) {
        schedule::item const i = weak.lock();
        if (i && i.is_active()) ++live;
    }
    return live;
}

// Covers a flag that gets its text as a new child instead of by a change of existing text. The
// flag's full text is read, since the child may be only a part of it.
void selfcue_instance::child_inserted(trevo::node const& parent, trevo::node const&) {
    if (enable_flag_ && parent == enable_flag_ && tu::simple_flatten(enable_flag_) == "yes") activate(false);
}

void selfcue_instance::child_moved(trevo::node const& new_parent, trevo::node const& child, trevo::node const&,
                                   std::string const&, trevo::node const&) {
    child_inserted(new_parent, child);
}

void selfcue_instance::text_changed(trevo::node const& text, std::string const&, std::string const& new_text) {
    // The listener sits on the flag, but the changed node is the text below it, so the parent
    // tells which flag turned.
    trevo::node const flag(text->parent());
    if (!flag) return;
    if (flag->get_entry_name() == "active") {
        if (new_text != "true" && new_text != "false") {
            log(20, "Invalid value on protection flag : " + new_text + "\n");
            return;
        }
        std::string channel;
        // The callback brings only a node, so the channel name is found by searching the watched
        // flags backwards.
        for (auto const& [name, watched] : watched_flags_) {
            if (watched == flag) {
                channel = name;
                break;
            }
        }
        if (new_text == "true") {
            log(50, "Channel [" + channel + "] is now active - protection is turned OFF\n");
            // With a timeout of 5 the cue is due five seconds from now; a "false" within that time
            // withdraws it through the entry made here.
            remember(channel, cue(channel, timeout_));
        } else {
            log(50, "Channel [" + channel + "] is now INactive -  protection is turned ON\n");
            withdraw(channel);
        }
    }
    if (enable_flag_ && flag == enable_flag_) {
        if (tu::simple_flatten(enable_flag_) == "yes")
            activate(true);
        else
            deactivate();
    }
}

void selfcue_instance::log(int level, std::string const& text) const {
    if (logger_) logger_->log(level, text);
}

} // namespace tollary::plugin
