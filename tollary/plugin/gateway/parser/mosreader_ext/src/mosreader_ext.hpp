#pragma once

#include <set>
#include <string>

#include "plexogateway/mos_layer.hpp"
#include "plexogateway/properties.hpp"
#include "trevo/document.hpp"

namespace plexogateway {

// The extended MOS parser: fewer extracts, mosMsgNum counts as the type,
// and for the listed message types the message as a detached element of
// the gateway's document, attached as the extracts' data node.
class mosreader_ext : public mos_layer {
public:
    mosreader_ext(properties_interface* properties, tollary::trevo::document doc);

    std::set<std::string> const& element_types() const noexcept { return types_; }

    // "roCreate, roReplace": letters, commas, white space; false when not
    // even one item reads.
    static bool parse_type_list(std::string const& text, std::set<std::string>& out);

protected:
    void completing(std::string const& message_type, std::string const& text, extractlist_ptr const& extracts) override;

private:
    std::set<std::string> types_;
    tollary::trevo::document doc_;
};

} // namespace plexogateway
