#pragma once

#include <stdexcept>
#include <string>

namespace tollary::plugin::parlex {

// The errors that work hands back through a feedback_item. The requester
// tells them apart by their class: a transient failure may succeed when
// tried again, a permanent one will not.
class transient_action_error : public std::runtime_error {
public:
    explicit transient_action_error(std::string const& text);
    ~transient_action_error() override;
};

class permanent_action_error : public std::runtime_error {
public:
    explicit permanent_action_error(std::string const& text);
    ~permanent_action_error() override;
};

} // namespace tollary::plugin::parlex
