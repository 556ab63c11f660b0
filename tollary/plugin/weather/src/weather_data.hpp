#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "kerrow/core/body.hpp"
#include "sequencer/active_item.hpp"

class weather_factory;

// One command, attached to its item: the XML text sent to the service,
// whether it was sent, and the watch on the element's `status`, which the
// service sets ("done." ends it well, "processing" changes nothing, any
// other value ends it with an error).
class weather_data : public kerrow::body,
                     public tollary::schedule::active_item,
                     public std::enable_shared_from_this<weather_data> {
public:
    weather_data(std::string message, std::shared_ptr<weather_factory> factory);
    ~weather_data() override;

    void attribute_changed(tollary::schedule::item i, tollary::trevo::node element, std::string const& name,
                           std::string const& old_value, std::string const& new_value) override;

    std::string const message;
    // Set once, under the factory's lock, by the write of the message.
    bool sent = false;

private:
    std::shared_ptr<weather_factory> factory_;
};
