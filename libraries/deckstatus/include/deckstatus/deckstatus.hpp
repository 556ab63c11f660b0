#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/core/disposable.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/node.hpp"

namespace tollary::clip_status {

// One status report of a clip player.
struct deckstatus {
    // Tree path of the element whose clip the report concerns.
    std::string path;
    // The player's state, as the publishing handler defines it.
    std::int32_t state = 0;
};

// Same path (byte for byte) and same state.
bool operator==(deckstatus const& a, deckstatus const& b);

class deckstatus_listener {
public:
    virtual void on_status(deckstatus const& status) = 0;
    virtual ~deckstatus_listener();
};

class deckstatus_provider {
public:
    // Disposing (or dropping) the result ends the subscription.
    virtual std::shared_ptr<kerrow::disposable_interface> subscribe(std::shared_ptr<deckstatus_listener> listener) = 0;
    virtual ~deckstatus_provider();
};

// Calls its listeners in the order they subscribed, on the dispatching
// thread. Must be owned by a std::shared_ptr before subscribe is used. No
// lock: callers hold the document lock.
class deckstatus_provider_impl : public deckstatus_provider,
                                 public std::enable_shared_from_this<deckstatus_provider_impl> {
public:
    explicit deckstatus_provider_impl(std::shared_ptr<kerrow::logger_base> logger);
    deckstatus_provider_impl(deckstatus_provider_impl const& other);
    deckstatus_provider_impl(deckstatus_provider_impl&& other) noexcept;
    deckstatus_provider_impl& operator=(deckstatus_provider_impl const& other);
    deckstatus_provider_impl& operator=(deckstatus_provider_impl&& other) noexcept;
    ~deckstatus_provider_impl() override;

    // std::bad_weak_ptr when no shared pointer owns the provider. The
    // subscription holds the provider weakly.
    std::shared_ptr<kerrow::disposable_interface> subscribe(std::shared_ptr<deckstatus_listener> listener) override;
    // Every listener, first to last; a listener's exception ends it. A
    // listener that subscribes or unsubscribes meanwhile changes who hears
    // the next report, not this one.
    void dispatch(deckstatus const& status);

private:
    friend class subscription_access;
    std::vector<std::shared_ptr<deckstatus_listener>> listeners_;
    std::shared_ptr<kerrow::logger_base> logger_;
};

// The provider attached to the node (component "NAMED_CLIP"), or empty.
std::shared_ptr<deckstatus_provider> get_deckstatus_provider(trevo::node const& n);
// Attaches the provider to the node, replacing one attached before.
void set_deckstatus_provider(trevo::node const& n, std::shared_ptr<deckstatus_provider> provider);

} // namespace tollary::clip_status
