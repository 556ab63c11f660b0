#pragma once

#include <memory>

#include "kerrow/protocols/protocol.hpp"
#include "sequencer/item.hpp"

class weather_factory;

// One connection to the service. It writes commands and reads nothing:
// what the service sends is dropped by the base protocol.
class weather_protocol : public kerrow::protocol {
public:
    explicit weather_protocol(std::weak_ptr<weather_factory> factory) : factory_(std::move(factory)) {}

    // Writes the item's message unless it was sent before. Under the
    // factory's lock.
    void send_command(tollary::schedule::item const& i);

    void connection_made() override;

private:
    std::weak_ptr<weather_factory> factory_;
};
