#pragma once

#include <new>
#include <stdexcept>

namespace kerrow {

// Locking a weak handle whose object is gone.
class bad_weak_intrusive_ptr : public std::exception {
public:
    char const* what() const noexcept override;
};

class bad_alloc : public std::bad_alloc {
public:
    char const* what() const noexcept override;
};

} // namespace kerrow
