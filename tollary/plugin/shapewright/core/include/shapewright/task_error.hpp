#pragma once

#include <stdexcept>
#include <string>

namespace tollary::plugin::shapewright {

// Thrown by a message handler to abandon its message; the dispatcher logs
// the text and goes on with the next message. What the handler changed
// before the throw stays in the tree.
class task_error : public std::runtime_error {
public:
    explicit task_error(std::string const& text) : std::runtime_error(text) {}
};

} // namespace tollary::plugin::shapewright
