#pragma once

// The element-schedule document a client sends to have an element played
// at a time of day on the renderer's timecode clock
// (application/vnd.morvane.element-schedule+xml).

#include "element_library/generic_element.hpp"
#include "kerrow/log/logger.hpp"
#include "timecode/location.hpp"
#include "trevo/document.hpp"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace tollary::plugin::webhall {

struct element_schedule {
    std::uint32_t frames = 0;
    double rate = 0;
    timecode::location location{0, 25};
    std::shared_ptr<generic_element> element;
    std::string document;
};

// Its text is the 400 answer to the client.
class parse_element_schedule_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The element is resolved from the document's root; the caller holds the
// document lock.
element_schedule parse_element_schedule(trevo::document const& doc, std::string const& text,
                                        kerrow::logger_ptr const& logger);

} // namespace tollary::plugin::webhall
