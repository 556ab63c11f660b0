#pragma once

#include <stdexcept>
#include <string>

namespace tollary::trevo {

// Base of the tree's exceptions.
class trevo_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A handle that had to name an element or the document node named
// something else (or nothing).
class wrong_node_type : public trevo_error {
public:
    wrong_node_type() : trevo_error("An unexpected node type was encountered") {}
};

// A file of the tree could not be written or read (persisting, backups).
class trevo_io_error : public trevo_error {
public:
    using trevo_error::trevo_error;
};

} // namespace tollary::trevo
