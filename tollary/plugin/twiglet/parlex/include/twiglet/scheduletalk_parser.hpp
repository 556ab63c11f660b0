#pragma once

#include <string>

#include "sequencer/sequencer.hpp"
#include "twiglet/twiglet_parser.hpp"

namespace tollary::plugin::parlex {

// The twiglet commands plus those that drive the engine: flatten,
// reinitialize, deactivate. The engine is held weakly; a command whose
// engine is gone does nothing further.
class scheduletalk_parser : public twiglet_parser {
public:
    static constexpr char const* transport_label_variable = "__protocol_transport_label__";
    static constexpr char const* deactivate_task_name = "twiglet: deactivate";

    explicit scheduletalk_parser(schedule::sequencer const& engine);
    ~scheduletalk_parser() override;

    void add_commands() override;

protected:
    // The label of the client's connection; empty once it is gone.
    std::string transport_label() const;

    schedule::weak_sequencer engine;

private:
    void flatten_command(fields_t const& fields);
    void reinitialize_command(fields_t const& fields);
    void deactivate_command(fields_t const& fields);
};

} // namespace tollary::plugin::parlex
