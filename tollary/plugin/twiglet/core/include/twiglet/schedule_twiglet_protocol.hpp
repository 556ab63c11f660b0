#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"
#include "twiglet/parlex_protocol.hpp"
#include "twiglet/scheduletalk_parser.hpp"

namespace tollary::plugin::parlex {

// A connection that speaks twiglet: its lines go through the twiglet
// accumulator (which streams `newref` XML) to the connection's parser; its
// replies and events leave through the parser's sender. When the
// connection ends, the client's events stop and every node it kept alive
// is let go.
class schedule_twiglet_protocol : public parlex_protocol {
public:
    schedule_twiglet_protocol(schedule::sequencer const& engine, trevo::node const& handler);
    ~schedule_twiglet_protocol() override;

    void connection_made() override;
    void connection_lost() override;
    void message_received(std::vector<std::string> const& fields) override;
    // A line whose reading failed: "<id> error <text>", in its turn.
    void message_failed(std::string const& id, std::string const& text) override;

    std::shared_ptr<scheduletalk_parser> const& parser() const noexcept { return parser_; }

private:
    std::shared_ptr<scheduletalk_parser> parser_;
};

} // namespace tollary::plugin::parlex
