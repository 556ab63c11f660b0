#pragma once
// Runs take, out, update and cue items: works out the element's engine
// layers, resolves the engines' names, then, in the item's post phase,
// decides which channel controls each engine layer and publishes the
// channel's layers. A take with a take duration schedules its own out.

#include "lanewatch/element_state_resolver.hpp"
#include "lanewatch/internal_state.hpp"

#include "lanewatch_core/active_profiles.hpp"

#include "coro/yield.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tollary::plugin::lanewatch {

enum class command_kind { take = 0, out = 1, update = 2, cue = 3 };

// "take" or "" take, "out", "update", "cue"; exact.
std::optional<command_kind> parse_command(std::string const& text);

using resolved_states = std::map<resolved_renderer, plexo_state>;
// The engine layers one take set, with a copy of what it put there.
using take_record = std::map<resolved_renderer, plexo_state>;

class command_runner {
public:
    // Everything pointed to belongs to the actor and outlives the runner.
    command_runner(trevo::document document, state* s, internal_state* internal, active_profiles* profiles,
                   boost::asio::ip::tcp::resolver* resolver, kerrow::logger_ptr logger,
                   std::shared_ptr<schedule::atom_conflict_resolver> atoms);

    void operator()(coro::yield_context yield, schedule::item const& item);

    resolved_states resolve_engines(engine_layer_states states, coro::yield_context yield);
    std::shared_ptr<take_record> apply_command(std::string const& profile, std::string const& channel,
                                               command_kind kind, resolved_states states);

private:
    void schedule_delayed_out(coro::yield_context yield, schedule::item const& item, std::string const& profile,
                              std::string const& channel, std::shared_ptr<take_record> record,
                              schedule::moment_diff const& duration);

    trevo::document document_;
    element_state_resolver resolver_of_elements_;
    state* state_;
    internal_state* internal_;
    active_profiles* profiles_;
    boost::asio::ip::tcp::resolver* resolver_;
    std::shared_ptr<schedule::atom_conflict_resolver> atoms_;
    kerrow::logger_ptr logger_;
    // Delayed outs still waiting hold it weakly: once the runner is gone
    // they do nothing.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace tollary::plugin::lanewatch
