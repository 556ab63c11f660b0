#pragma once

// The errors of the element library. Callers catch the most derived class
// first: not_found means that what was asked for is not there,
// not_implemented that the operation is not offered, and any other
// element_collection_error that the request was bad.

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

// The operation is not offered by this element or collection.
class element_collection_not_implemented : public element_collection_error {
public:
    using element_collection_error::element_collection_error;
};

// An element of a kind that the operation cannot handle.
class invalid_element : public element_collection_error {
public:
    using element_collection_error::element_collection_error;
};

// The rules of a logic element filter are not usable.
class invalid_element_filter : public element_collection_error {
public:
    using element_collection_error::element_collection_error;
};

// The element builder's error.
class element_builder_exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace tollary::plugin

namespace tollary::plugin {

// A time text that no reading fits.
class timeline_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace tollary::plugin
