#include "deckstatus/deckstatus.hpp"

#include <algorithm>
#include <utility>

#include "kerrow/core/body.hpp"
#include "trevo/errors.hpp"

namespace tollary::clip_status {

namespace {
char const component_name[] = "NAMED_CLIP";
} // namespace

// Lets the file-local subscription reach the provider's listeners.
class subscription_access {
public:
    static void unsubscribe(deckstatus_provider_impl& provider, deckstatus_listener const* listener) {
        auto& list = provider.listeners_;
        auto found = std::find_if(list.begin(), list.end(), [&](auto const& l) { return l.get() == listener; });
        if (found != list.end()) list.erase(found);
    }
};

namespace {

class subscription : public kerrow::disposable_interface {
public:
    subscription(std::weak_ptr<deckstatus_provider_impl> provider, std::shared_ptr<deckstatus_listener> listener,
                 std::shared_ptr<kerrow::logger_base> logger)
        : provider_(std::move(provider)), listener_(std::move(listener)), logger_(std::move(logger)) {}

    void dispose() override { unsubscribe(); }
    ~subscription() override { unsubscribe(); }

private:
    // Acts once: disposing and then dropping a subscription of a listener
    // subscribed twice removes only one of its entries.
    void unsubscribe() {
        if (done_) return;
        std::shared_ptr<deckstatus_provider_impl> provider = provider_.lock();
        if (!provider) return;
        done_ = true;
        if (logger_ && logger_->should_log(95)) logger_->write(95, "Unsubscribe deckstatus_listener.\n");
        subscription_access::unsubscribe(*provider, listener_.get());
    }

    std::weak_ptr<deckstatus_provider_impl> provider_;
    std::shared_ptr<deckstatus_listener> listener_;
    std::shared_ptr<kerrow::logger_base> logger_;
    bool done_ = false;
};

class provider_component : public kerrow::body {
public:
    explicit provider_component(std::shared_ptr<deckstatus_provider> provider) : provider(std::move(provider)) {}
    std::shared_ptr<deckstatus_provider> const provider;
};

} // namespace

bool operator==(deckstatus const& a, deckstatus const& b) { return a.path == b.path && a.state == b.state; }

deckstatus_listener::~deckstatus_listener() = default;
deckstatus_provider::~deckstatus_provider() = default;

deckstatus_provider_impl::deckstatus_provider_impl(std::shared_ptr<kerrow::logger_base> logger)
    : logger_(std::move(logger)) {}

deckstatus_provider_impl::deckstatus_provider_impl(deckstatus_provider_impl const& other)
    : deckstatus_provider(), std::enable_shared_from_this<deckstatus_provider_impl>(),
      listeners_(other.listeners_), logger_(other.logger_) {}

deckstatus_provider_impl::deckstatus_provider_impl(deckstatus_provider_impl&& other) noexcept
    : deckstatus_provider(), std::enable_shared_from_this<deckstatus_provider_impl>(),
      listeners_(std::move(other.listeners_)), logger_(std::move(other.logger_)) {}

deckstatus_provider_impl& deckstatus_provider_impl::operator=(deckstatus_provider_impl const& other) {
    listeners_ = other.listeners_;
    logger_ = other.logger_;
    return *this;
}

deckstatus_provider_impl& deckstatus_provider_impl::operator=(deckstatus_provider_impl&& other) noexcept {
    listeners_ = std::move(other.listeners_);
    logger_ = std::move(other.logger_);
    return *this;
}

deckstatus_provider_impl::~deckstatus_provider_impl() = default;

std::shared_ptr<kerrow::disposable_interface>
deckstatus_provider_impl::subscribe(std::shared_ptr<deckstatus_listener> listener) {
    std::shared_ptr<deckstatus_provider_impl> self = shared_from_this();
    auto result = std::make_shared<subscription>(self, listener, logger_);
    listeners_.push_back(std::move(listener));
    return result;
}

void deckstatus_provider_impl::dispatch(deckstatus const& status) {
    // A copy: listeners may subscribe or unsubscribe from their callback.
    std::vector<std::shared_ptr<deckstatus_listener>> const listeners = listeners_;
    for (auto const& l : listeners) l->on_status(status);
}

std::shared_ptr<deckstatus_provider> get_deckstatus_provider(trevo::node const& n) {
    if (!n) return {};
    auto const* found = dynamic_cast<provider_component const*>(n->get_component(component_name));
    return found ? found->provider : std::shared_ptr<deckstatus_provider>();
}

void set_deckstatus_provider(trevo::node const& n, std::shared_ptr<deckstatus_provider> provider) {
    if (!n) throw trevo::wrong_node_type();
    n->set_component(component_name, std::make_shared<provider_component>(std::move(provider)));
}

} // namespace tollary::clip_status
