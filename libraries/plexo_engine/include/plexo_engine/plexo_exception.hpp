#pragma once

#include <exception>
#include <string>

namespace tollary::plexo_engine {

// A failure of the render-engine link reported inside a coroutine.
class plexo_exception : public std::exception {
public:
    explicit plexo_exception(std::string message) : message_(std::move(message)) {}
    char const* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

} // namespace tollary::plexo_engine
