#pragma once

#include <stdexcept>
#include <string>

namespace tollary::plugin::prepare {

// A template reference or a template is unusable.
class incomplete_template_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A field name is in none of an element's templates.
class field_not_found : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace tollary::plugin::prepare
