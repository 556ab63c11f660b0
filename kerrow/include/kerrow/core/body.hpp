#pragma once

#include <utility>

namespace kerrow {

// Polymorphic, non-copyable base of objects held through shared pointers
// to it (node components, actor data); found again by dynamic_cast.
class body {
public:
    body() = default;
    body(body const&) = delete;
    body& operator=(body const&) = delete;
    virtual ~body();
};

// A body that only carries a value (a node handed to a handler through an
// item's actor data, for example).
template <class T>
class body_shell : public body {
public:
    explicit body_shell(T v) : value(std::move(v)) {}

    T value;
};

} // namespace kerrow
