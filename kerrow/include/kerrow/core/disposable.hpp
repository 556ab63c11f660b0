#pragma once

#include <memory>

namespace kerrow {

// Handle of a registration or request; dispose() ends exactly that one.
class disposable_interface {
public:
    virtual void dispose() = 0;
    virtual ~disposable_interface();
};

using disposable_ptr = std::shared_ptr<disposable_interface>;

} // namespace kerrow
