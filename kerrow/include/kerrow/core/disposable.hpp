#pragma once

#include <functional>
#include <memory>

namespace kerrow {

// Handle of a registration or request; dispose() ends exactly that one.
class disposable_interface {
public:
    virtual void dispose() = 0;
    virtual ~disposable_interface();
};

using disposable_ptr = std::shared_ptr<disposable_interface>;

// A disposable whose dispose() runs a function, once: later calls do
// nothing.
class generic_disposable : public disposable_interface {
public:
    explicit generic_disposable(std::function<void()> action) : action_(std::move(action)) {}
    void dispose() override;

private:
    std::function<void()> action_;
};

// Disposes what it holds when it is destroyed (usually held through a
// shared pointer, so the last holder ends the registration). An exception
// of the dispose action is written to standard error, not let out of the
// destructor.
class scoped_dispose {
public:
    explicit scoped_dispose(disposable_ptr d) noexcept : d_(std::move(d)) {}
    scoped_dispose(scoped_dispose const&) = delete;
    scoped_dispose& operator=(scoped_dispose const&) = delete;
    ~scoped_dispose();

    // Disposes now instead of at destruction.
    void dispose();

private:
    disposable_ptr d_;
};

} // namespace kerrow
