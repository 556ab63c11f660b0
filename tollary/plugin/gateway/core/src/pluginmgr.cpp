/*
 * Holds one actor per type and passes messages to it. put counts itself in the slot and then calls
 * the actor without the lock, so puts can overlap; installing, uninstalling and clearing wait
 * until the counts they depend on are zero. Actors are deleted under the lock.
 */
#include "plexogateway/pluginmgr.hpp"

namespace plexogateway {

pluginmgr::~pluginmgr() { remove_all_plugins(); }

std::shared_ptr<pluginmgr> pluginmgr::get() { return services::get_as<pluginmgr>(service_name); }

// Needs the lock held and may release it while waiting. The slot returned stays idle only as long
// as the caller keeps the lock; null means the type is absent. An actor must not replace or remove
// its own type from within its put, since the wait would be for that same put.
pluginmgr::slot* pluginmgr::settled(std::unique_lock<std::mutex>& lock, std::string const& type) {
    for (;;) {
        auto it = plugins_.find(type);
        if (it == plugins_.end()) return nullptr;
        if (it->second.putting == 0) return &it->second;
        // Looked up again after the wait: another caller may have changed it.
        put_done_.wait(lock);
    }
}

void pluginmgr::install_plugin(actor* a) {
    if (!a) return;
    std::unique_ptr<actor> owned(a);
    std::unique_ptr<actor> replaced;
    std::unique_lock<std::mutex> lock(lock_);
    std::string const type = owned->get_type();
    slot* s = settled(lock, type);
    if (!s) s = &plugins_[type];
    replaced = std::move(s->plugin);
    s->plugin = std::move(owned);
    // The replaced actor is deleted (its threads joined) under the lock.
    replaced.reset();
}

void pluginmgr::uninstall_plugin(std::string const& type) {
    std::unique_lock<std::mutex> lock(lock_);
    if (!settled(lock, type)) return;
    plugins_.find(type)->second.plugin.reset();
    plugins_.erase(type);
}

bool pluginmgr::put(std::string const& type, message_ptr m) {
    std::unique_lock<std::mutex> lock(lock_);
    auto it = plugins_.find(type);
    if (it == plugins_.end()) return false;
    // The slot stays, and its actor with it, while the count is up.
    slot& s = it->second;
    ++s.putting;
    lock.unlock();
    struct done {
        pluginmgr& mgr;
        slot& s;
        // A destructor, so the count also falls when the actor's put throws; with two puts running
        // it goes 2, 1, 0 and only the last one wakes the waiters.
        ~done() {
            std::lock_guard<std::mutex> guard(mgr.lock_);
            if (--s.putting == 0) mgr.put_done_.notify_all();
        }
    } const end{*this, s};
    s.plugin->put(std::move(m));
    return true;
}

void pluginmgr::remove_all_plugins() {
    std::unique_lock<std::mutex> lock(lock_);
    put_done_.wait(lock, [this] {
        for (auto const& [type, s] : plugins_)
            if (s.putting != 0) return false;
        return true;
    });
    for (auto& [type, s] : plugins_) s.plugin.reset();
    plugins_.clear();
}

} // namespace plexogateway
