#pragma once

#include <stdexcept>
#include <string>

namespace tollary::plugin {

// A bad request to an element or collection.
class element_collection_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What was asked for is not there.
class element_collection_not_found : public element_collection_error {
public:
    using element_collection_error::element_collection_error;
};

} // namespace tollary::plugin
