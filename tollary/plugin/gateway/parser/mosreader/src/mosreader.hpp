#pragma once

#include "plexogateway/mos_layer.hpp"
#include "plexogateway/properties.hpp"

namespace plexogateway {

// The MOS parser: the envelope's ids, the running-order fields and the
// message type as extracts; a mosMsgNum where the type is expected is
// left out of the text.
class mosreader : public mos_layer {
public:
    explicit mosreader(properties_interface* properties);
};

} // namespace plexogateway
