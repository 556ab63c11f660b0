/*
 * Routes each URI to the handler whose registered prefix it starts with, and parks fetches that no
 * prefix matches yet. Parked requests wait in pending_, ordered by URI and then by node, until
 * add_handler brings a matching prefix and sends them through async_fetch again. cancel_fetch
 * touches just these parked entries.
 */
#include "trevo/namespace_manager.hpp"

#include <algorithm>
#include <functional>

namespace tollary::trevo {

namespace_handler::~namespace_handler() = default;
namespace_manager::~namespace_manager() = default;

namespace {
bool begins_with(std::string const& text, std::string const& prefix) noexcept {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}
} // namespace

bool namespace_manager_impl::request_order::operator()(std::pair<std::string, node> const& a,
                                                       std::pair<std::string, node> const& b) const noexcept {
    if (int c = a.first.compare(b.first)) return c < 0;
    node_impl* x = a.second.get();
    node_impl* y = b.second.get();
    if (!x || !y) return !x && y; // the null node first
    // std::less gives a total order even for pointers to unrelated objects, which the built-in <
    // does not promise.
    return std::less<node_impl*>()(x, y);
}

std::shared_ptr<namespace_handler> namespace_manager_impl::find_handler(std::string const& uri) const {
    // add_handler refuses overlapping prefixes, so at most one entry can match and the order of
    // handlers_ does not matter.
    for (auto const& [prefix, handler] : handlers_)
        if (begins_with(uri, prefix)) return handler;
    return nullptr;
}

void namespace_manager_impl::async_fetch(std::string const& uri, node target) {
    if (std::shared_ptr<namespace_handler> handler = find_handler(uri)) {
        handler->async_fetch(uri, target);
        if (target) target->set_attribute("status", "loading");
        return;
    }
    pending_.emplace(uri, std::move(target));
}

void namespace_manager_impl::cancel_fetch(std::string const& uri, node target) {
    auto it = pending_.find(std::make_pair(uri, target));
    if (it != pending_.end()) pending_.erase(it);
}

void namespace_manager_impl::ref_removed(std::string const& uri, node target) {
    if (std::shared_ptr<namespace_handler> handler = find_handler(uri)) handler->ref_removed(uri, std::move(target));
}

void namespace_manager_impl::add_handler(std::string const& prefix, std::shared_ptr<namespace_handler> handler) {
    for (auto const& registered : handlers_) {
        std::size_t n = std::min(registered.first.size(), prefix.size());
        // Compares over the shorter length, so it is a clash when either prefix begins the other:
        // "/a" and "/ab" agree over two characters and throw. An empty prefix clashes with any
        // registered one.
        if (registered.first.compare(0, n, prefix, 0, n) == 0) throw namespace_already_exists();
    }
    handlers_.emplace_back(prefix, std::move(handler));
    // Replay the waiting requests below the prefix. They are copied first,
    // since a handler may cancel requests while it is called; they stay
    // pending until cancelled.
    std::vector<std::pair<std::string, node>> replay;
    // The null node sorts first among equal URIs, so the scan starts at the earliest request for
    // the prefix itself. URIs sharing the prefix lie together, so the first mismatch ends it.
    for (auto it = pending_.lower_bound(std::make_pair(prefix, node())); it != pending_.end(); ++it) {
        if (!begins_with(it->first, prefix)) break;
        replay.push_back(*it);
    }
    for (auto const& [uri, target] : replay) async_fetch(uri, target);
}

void namespace_manager_impl::remove_handler(std::string const& prefix) {
    handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(),
                                   [&](auto const& registered) { return registered.first == prefix; }),
                    handlers_.end());
}

} // namespace tollary::trevo
