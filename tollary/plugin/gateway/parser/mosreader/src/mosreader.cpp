/*
 * Configures the shared MOS layer with this parser's table of extracts and adds no parsing of its
 * own.
 */
#include "mosreader.hpp"

namespace plexogateway {

// Null `properties` give an empty encoding, with which Expat works out the input's encoding
// itself.
mosreader::mosreader(properties_interface* properties)
    : mos_layer("mosreader", properties ? properties->get("message_encoding") : std::string(),
                {{"mosid", 1, "mosID"},
                 {"ncsid", 1, "ncsID"},
                 {"messageid", 1, "messageID"},
                 {"ro_channel", 3, "roChannel"},
                 {"ro_id", 3, "roID"},
                 {"ro_slug", 3, "roSlug"},
                 {"ro_ed_dur", 3, "roEdDur"},
                 {"ro_ed_start", 3, "roEdStart"},
                 {"ro_trigger", 3, "roTrigger"},
                 {"ro_air", 3, "roAir"}},
                true) {}

} // namespace plexogateway
