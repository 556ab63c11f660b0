/*
 * Reports each error on standard error at construction, so even a dberror that a retry swallows
 * leaves its text there.
 */
#include "dbapi/dberror.hpp"

#include <iostream>

namespace tollary::storeback {

dberror::dberror(std::string const& message, std::string const& detail, int code)
    : std::runtime_error(message), detail_(detail), code_(code) {
    std::cerr << "\nDBError: " << message << "\nDetails: " << detail << "\ncode: " << code << std::endl;
}

dberror::~dberror() = default;

void dberror::print_error() const { std::cerr << detail_ << code_; }

} // namespace tollary::storeback
