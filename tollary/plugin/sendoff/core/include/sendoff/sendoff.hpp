#pragma once

// The element dispatch actor "sendoff": an item naming it carries, in its
// variables, an element (`element`), a command (`command`) and a profile
// (`profile`). Its pre checks them, writes the as-run entry and the last
// taken element and hands the element's work on in one of four ways:
// the master template's custom logic for the command, the weather logic of
// a weather element, a live update through the update service (the
// children run once it answered), or the children of the item's own node
// at the item's moment. Engine thread, under the document lock.

#include <stdexcept>
#include <string>

#include "kerrow/log/logger.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// A check of the dispatch that failed; pre reports it as the failure.
class dispatch_error : public std::runtime_error {
public:
    explicit dispatch_error(std::string const& message) : std::runtime_error(message) {}
};

class sendoff : public schedule::actor_impl {
public:
    // Carries the old handler settings `ignore_take_duration_on_direct_take`
    // and `take_duration_command` over to /config/take_duration once (when
    // that entry does not exist yet).
    sendoff(schedule::sequencer const& engine, trevo::node const& settings);
    ~sendoff() override;

    void pre(schedule::item i) override;
    void run(schedule::item i) override;
    // Only the repeated updates of a continuous take come here.
    void post(schedule::item i) override;

private:
    void dispatch(schedule::item const& i);
    void check_profile(schedule::item const& i) const;
    trevo::node prepare_element(schedule::item const& i) const;
    void schedule_as_run_log(schedule::item const& i, trevo::node const& element) const;
    bool run_custom_logic(schedule::item const& i, trevo::node const& element) const;
    void run_weather_logic(schedule::item const& i) const;
    void report_failure(schedule::item const& i, std::string const& message) const;

    kerrow::logger_ptr logger_;
    schedule::sequencer engine_;
};

// The profile entry's `handlers` child, made once from copies of its
// `plexo_program` and `plexo_preview` (which stay).
void upgrade_profile_format(trevo::node const& profile, kerrow::logger_ptr const& logger);

// With `profile` set and found from the root: the profile's
// cursors/element/last_taken_in_profile and /state/last_taken_element
// (`path`, `profile`) record the item's `element`.
void store_last_taken_element(schedule::item const& i, trevo::node const& element);

} // namespace tollary::plugin
