#pragma once

// The command interpreter of a P-Bus handler: one command line at a time
// (without its CR), checked for form and address, then learn (L), recall
// (R) or trigger (T). Learn and recall write the register's recall path
// below the handler entry; recall and trigger schedule tree logic at the
// current moment with the item variables `profile` and `last_recalled`.
// Every line is answered with an empty response. Refused lines are
// logged at level 20, at most one line's messages a second (on the
// engine's monotonic clock); the next that goes out counts the refused
// lines held back, so a controller sending junk cannot flood the log.
//
// Engine thread only, with the document lock held (the main task
// serializer's tasks hold it).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kerrow/log/logger.hpp"
#include "kerrow/log/repeat_limiter.hpp"
#include "kerrow/time/clock.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class pbus_session {
public:
    // `device_id` 0 to 23: the bit of the device mask this handler answers.
    pbus_session(trevo::node settings, schedule::sequencer const& engine, std::int32_t device_id,
                 kerrow::logger_ptr logger);

    // The response to one line: always empty.
    std::string process(std::string const& line);

    // Whether the mask at positions 1 to 6 (fewer when the line is
    // shorter; none read as 0) has this device's bit.
    bool is_addressed(std::string const& line) const;
    // The exact length the command needs; a wrong one is logged.
    bool check_length(std::string const& line, std::size_t length);

    // Settings of the handler entry, read at every use (a missing one is
    // created with its default).
    std::string recalls_location() const;
    std::string actions_location() const;
    std::string profile() const;
    std::string on_recall() const;

    // recalls location + "/" + the register.
    std::string recall_path(std::string const& reg) const;
    // The text of the entry's `last_recalled`; empty when it is missing.
    std::string last_recalled() const;

    std::int32_t device_id() const noexcept { return device_id_; }
    // The handler entry.
    trevo::node const& settings() const noexcept { return settings_; }

private:
    void learn(std::string const& line);
    void recall(std::string const& line);
    void trigger(std::string const& line);
    void run_on_recall(std::string const& path);
    // The child named `action_id` of the actions location (created on the
    // way when missing); null when there is none.
    trevo::node find_action(std::string const& action_id) const;
    void schedule_now(trevo::node const& element, std::string const& recalled) const;
    void log(int level, std::string const& text) const;
    // A level-20 message about the line in process: the line's first one
    // asks the limiter, the others of that line go the same way.
    void refuse(std::string text);

    trevo::node settings_;
    // Weak: the handler that holds the session lives in the engine.
    schedule::weak_sequencer engine_;
    std::int32_t device_id_;
    kerrow::logger_ptr logger_;
    std::shared_ptr<kerrow::clock> clock_;
    kerrow::repeat_limiter refusals_{kerrow::timedelta::seconds(1)};
    std::optional<bool> line_logged_; // for the line in process, once asked
};

} // namespace tollary::plugin
