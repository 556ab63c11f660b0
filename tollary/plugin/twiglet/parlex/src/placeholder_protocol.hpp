#pragma once

// Stands in for a control protocol until its own classes are built: it
// answers every command the way that protocol answers a command it does
// not know.

#include <memory>
#include <string>
#include <vector>

#include "twiglet/parlex_protocol.hpp"
#include "twiglet/protocol_sender.hpp"

namespace tollary::plugin::parlex {

class placeholder_protocol : public parlex_protocol {
public:
    placeholder_protocol(std::string name, schedule::sequencer const& engine, trevo::node const& handler);
    ~placeholder_protocol() override;

    void connection_made() override;
    void connection_lost() override;
    void message_received(std::vector<std::string> const& fields) override;

private:
    std::shared_ptr<protocol_sender> sender_;
};

} // namespace tollary::plugin::parlex
