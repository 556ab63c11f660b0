#pragma once

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "trevo/node.hpp"

namespace tollary::trevo {

// Supplies tree content for the URIs below its prefix.
class namespace_handler {
public:
    virtual ~namespace_handler();
    // Starts fetching the content for `uri` into or for `target`; returns at once.
    virtual void async_fetch(std::string const& uri, node target) = 0;
    // The reference at `target` to `uri` has gone.
    virtual void ref_removed(std::string const& uri, node target) = 0;
};

// A prefix that begins, or is begun by, a registered one.
class namespace_already_exists : public std::runtime_error {
public:
    namespace_already_exists() : std::runtime_error("Namespace already exists") {}
};

// Routes fetches and reference removals to the handler whose prefix begins
// the URI; keeps requests that found no handler and replays them when a
// handler for their prefix is added.
class namespace_manager {
public:
    virtual ~namespace_manager();
    virtual void async_fetch(std::string const& uri, node target) = 0;
    virtual void cancel_fetch(std::string const& uri, node target) = 0;
    virtual void ref_removed(std::string const& uri, node target) = 0;
    virtual void add_handler(std::string const& prefix, std::shared_ptr<namespace_handler> handler) = 0;
    virtual void remove_handler(std::string const& prefix) = 0;
};

class namespace_manager_impl : public namespace_manager {
public:
    // Pending requests: by URI, then the null node first, then node identity.
    struct request_order {
        bool operator()(std::pair<std::string, node> const& a, std::pair<std::string, node> const& b) const noexcept;
    };
    using pending_set = std::multiset<std::pair<std::string, node>, request_order>;

    // A handler's async_fetch sets the target's "status" to "loading".
    void async_fetch(std::string const& uri, node target) override;
    // Drops one matching pending request; handlers are not told.
    void cancel_fetch(std::string const& uri, node target) override;
    void ref_removed(std::string const& uri, node target) override;
    // Throws namespace_already_exists when one of the prefixes begins the other.
    void add_handler(std::string const& prefix, std::shared_ptr<namespace_handler> handler) override;
    // Removes the handlers registered with exactly this prefix.
    void remove_handler(std::string const& prefix) override;

    pending_set const& pending() const noexcept { return pending_; }

private:
    std::shared_ptr<namespace_handler> find_handler(std::string const& uri) const;

    std::vector<std::pair<std::string, std::shared_ptr<namespace_handler>>> handlers_;
    pending_set pending_;
};

} // namespace tollary::trevo
