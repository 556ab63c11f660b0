#pragma once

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

} // namespace kerrow
