#pragma once

// Reading what the update service answers: its error document (a body of
// the media type kerrow::http::media_ranges::scrivel_error) and the check
// that a returned payload carries exactly an element's fields.
//
//   <Error type="Script"><Description>..</Description><Message>..</Message>
//     <Source>..</Source><LinePosition>3</LinePosition><LineNumber>12</LineNumber></Error>

#include <string>
#include <vector>

#include "kerrow/protocols/http/response.hpp"
#include "morflib/morflib.hpp"
#include "trevo/document.hpp"

namespace tollary::plugin {
class graphic_element;
}

namespace tollary::plugin::live_update {

struct service_error {
    bool is_error = false;
    bool has_line_info = false;
    std::string type;
    std::string description;
    std::string message;
    std::string source;
    std::string line_position;
    std::string line_number;

    // Empty unless is_error: "\nScrivel Service returned error:" and one
    // "\n\t<label>" line per field (line position and number only with
    // line info), then "\n".
    std::string describe() const;
};

// The error document of the reply: an error only when the reply's
// content-type falls in the error range and its body is one XML element
// (read into `doc`, detached; the document is left unchanged). Under the
// document lock.
service_error parse_service_error(kerrow::protocols::http::response const& reply, trevo::document const& doc);

// The returned payload's fields depth first, each named by its enclosing
// fields' names and its own joined with "." ("a", "a.b").
std::vector<std::string> returned_field_names(morflib::payload const& returned);

// The returned names, sorted, equal the names of the element payload's
// top-level fields (the element's nested fields do not count).
bool fields_match(morflib::payload const& returned, morflib::payload const& element_payload);
// The same against the element's data read under its template's model;
// false without a valid model.
bool fields_match(morflib::payload const& returned, graphic_element const& element);

} // namespace tollary::plugin::live_update
