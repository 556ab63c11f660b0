#pragma once

#include <memory>
#include <string>

#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/active_item.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::clockfire {

class clockfire_state;

// The handler: executing a clockfire element plans its children at their
// `begin_at` times (or refuses while the element is paused); executing one
// whose first child is `resume` resumes the element that child names.
class clockfire : public schedule::actor_impl {
public:
    clockfire(schedule::sequencer const& engine, trevo::node const& settings);

    void pre(schedule::item i) override;

    schedule::sequencer const& engine() const noexcept { return engine_; }
    trevo::node const& settings() const noexcept { return settings_; }
    kerrow::logger_ptr const& logger() const noexcept { return logger_; }

private:
    // The pre: a start's planning goes in pieces, the item keeping its
    // place (item::go_on_after), so later items wait for it.
    void begin(schedule::item const& i, schedule::phase_end end);
    void start_run(schedule::item const& i, schedule::phase_end end);

    schedule::sequencer engine_;
    trevo::node settings_;
    kerrow::logger_ptr logger_;
};

// Follows the children of a running clockfire element: inserted, removed
// and re-timed children are planned, withdrawn and re-planned. Attached to
// the run's scheduling item, whose element changes the engine passes on.
class node_listener : public kerrow::body, public schedule::active_item {
public:
    node_listener(schedule::item const& scheduling_item, schedule::weak_sequencer engine, kerrow::logger_ptr logger,
                  trevo::node settings, std::string element_path);
    ~node_listener() override;

    void child_attribute_changed(schedule::item i, trevo::node child, std::string const& name,
                                 std::string const& old_value, std::string const& new_value) override;
    void child_inserted(schedule::item i, trevo::node child) override;
    void child_removed(schedule::item i, trevo::node child) override;

private:
    void inserted(trevo::node const& child);
    void removed(trevo::node const& child);
    void remove_with_time(trevo::node const& child, kerrow::time t);

    schedule::weak_item scheduling_item_;
    schedule::weak_sequencer engine_;
    kerrow::logger_ptr logger_;
    trevo::node settings_;
    std::string element_path_;
};

// Whether the child counts as a timed child: the handler's filter accepts it
// and its `begin_at` reads. Writes the reason into `timeline_error` (and
// clears it and `adjusted_offset` for a valid child).
bool is_valid_entry(trevo::node const& child, trevo::node const& settings, schedule::item const& i);

} // namespace tollary::plugin::clockfire
