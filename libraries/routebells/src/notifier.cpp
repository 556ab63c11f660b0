#include "routebells/notifier.hpp"

#include <utility>

namespace tollary::trevo::routebells {

notifier::notifier(std::shared_ptr<void> const& owned) noexcept : owned_(owned) {}

notifier::notifier(notifier const& other) noexcept = default;

notifier::notifier(notifier&& other) noexcept : owned_(std::move(other.owned_)) {}

notifier& notifier::operator=(notifier const& other) noexcept {
    owned_ = other.owned_;
    return *this;
}

notifier& notifier::operator=(notifier&& other) noexcept {
    // The old object is released only after the handle holds the new one,
    // so that its destruction never sees a half-assigned handle.
    std::shared_ptr<void> taken = std::move(other.owned_);
    owned_.swap(taken);
    return *this;
}

notifier::~notifier() = default;

void notifier::reset() noexcept { owned_.reset(); }

} // namespace tollary::trevo::routebells
