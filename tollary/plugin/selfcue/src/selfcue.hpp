#pragma once

// The selfcue handler and the long-lived instance each of its items
// carries. The instance watches the playlist's enable flag
// (attributes/selfcue_enabled) and the protection flag (status/active) of
// every video channel of the profile; a flag turning "true" cues the
// channel's next video after the cursor once `timeout` seconds have
// passed, "false" withdraws what is pending for the channel.
//
// Everything runs under the document lock: pre and run on the engine
// thread, the tree callbacks on whichever thread changes a watched flag.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/listener.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class selfcue : public schedule::actor_impl {
public:
    selfcue(schedule::sequencer const& engine, trevo::node const& settings);

    void pre(schedule::item i) override;
    // Attaches a selfcue_instance to the item; it lives as long as the
    // item's actor data.
    void run(schedule::item i) override;

private:
    kerrow::logger_ptr logger_;
};

// The next item of `channel` (its `channel` attribute, exact) in the
// playlist from the profile's cursor on (the text of its entry
// "cursorstate", an absolute path inside the playlist), the cursor itself
// first; null when there is no cursor or no such item.
trevo::node find_next_video(trevo::node const& playlist, trevo::node const& profile, std::string const& channel);

class selfcue_instance : public kerrow::body, public trevo::read_write_listener {
public:
    // `configuration`: the handler entry (timeout, cue_if_protected);
    // `handler_logger`: the instance logs on its sub-logger "selfcue_instance".
    selfcue_instance(schedule::item i, trevo::node const& configuration, kerrow::logger_ptr const& handler_logger);
    ~selfcue_instance() override;

    void child_inserted(trevo::node const& parent, trevo::node const& child) override;
    void child_moved(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                     std::string const& old_entry_name, trevo::node const& old_previous_sibling) override;
    void text_changed(trevo::node const& text, std::string const& old_text, std::string const& new_text) override;

    // Schedules the cue of the channel's next video `delay` seconds from
    // now as a sub-item of the handler item; the null item when nothing
    // is cued.
    schedule::item cue(std::string const& channel, std::uint32_t delay);

    int number() const noexcept { return number_; }
    std::uint32_t timeout() const noexcept { return timeout_; }
    // The cue items still pending for the channel.
    std::size_t pending_cues(std::string const& channel) const;

private:
    void activate(bool with_delay);
    void deactivate();
    void build_channel_status_map();
    void remember(std::string const& channel, schedule::item const& cue_item);
    void withdraw(std::string const& channel);
    void log(int level, std::string const& text) const;

    schedule::item item_;
    int number_;
    kerrow::logger_ptr logger_;
    std::uint32_t timeout_ = 5;
    bool cue_if_protected_ = false;
    std::string playlist_text_, profile_text_;
    trevo::node playlist_, profile_;
    trevo::node enable_flag_;
    bool debug_mode_ = false;
    std::map<std::string, trevo::node> channel_status_;
    std::map<std::string, trevo::node> watched_flags_;
    // Every cue item scheduled and not yet ended, per channel, so that a
    // protection or a disabling withdraws all of them.
    std::map<std::string, std::vector<schedule::weak_item>> pending_cues_;
};

} // namespace tollary::plugin
