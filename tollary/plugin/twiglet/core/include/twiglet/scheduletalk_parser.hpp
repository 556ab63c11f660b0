#pragma once

#include <optional>
#include <string>

#include "sequencer/children_in_pieces.hpp"
#include "sequencer/sequencer.hpp"
#include "twiglet/twiglet_parser.hpp"

namespace tollary::plugin::parlex {

// The twiglet commands plus those that drive the engine: flatten,
// reinitialize, deactivate, runxml and schedule. The engine is held
// weakly; a command whose engine is gone does nothing further.
//
// `schedule` has two forms: short (node, environment, variables) unless
// the connection's last `protocol` named "schedule_feedback", then the
// feedback form (node, feedback base, description, log level,
// environment, variables), which answers the path of the feedback entry.
// `runxml` runs logic given as XML and is answered when it has finished:
// "ok", or the value a `return` in it handed back. An XML longer than
// command_pieces.xml_parse_at_once is built on the engine's thread pool,
// the connection's later messages waiting for it. `flatten` of an entry of
// more than command_pieces.flatten_at_once children in an environment
// flattens them in pieces, those it had when the command was read.
class scheduletalk_parser : public twiglet_parser {
public:
    static constexpr char const* deactivate_task_name = "twiglet: deactivate";
    // Where a `ref` naming a stored command looks for it.
    static constexpr char const* runxml_commands = "/logic/runxml_commands/";

    explicit scheduletalk_parser(schedule::sequencer const& engine);
    ~scheduletalk_parser() override;

    void add_commands() override;

protected:
    // The label of the client's connection; empty once it is gone.
    std::string transport_label() const;

    schedule::weak_sequencer engine;
    command_handler base_protocol_handler;

private:
    void protocol_command(fields_t const& fields);
    void flatten_command(fields_t const& fields);
    void reinitialize_command(fields_t const& fields);
    void deactivate_command(fields_t const& fields);
    void runxml_command(fields_t const& fields);
    // Runs the element built from a runxml's XML, answered by its run.
    void run_xml(std::string const& id, trevo::node root);
    void schedule_short_command(fields_t const& fields);
    void schedule_feedback_command(fields_t const& fields);
    // Schedules the children `pieces` leaves and answers "ok" (and the
    // feedback entry's path): many children in pieces (work_later), the
    // answer once all are scheduled.
    void schedule_then_answer(std::string const& id, std::optional<schedule::children_in_pieces> pieces,
                              std::size_t children, std::optional<std::string> feedback_path);
};

} // namespace tollary::plugin::parlex
