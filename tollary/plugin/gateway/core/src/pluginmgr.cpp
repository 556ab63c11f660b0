#include "plexogateway/pluginmgr.hpp"

namespace plexogateway {

pluginmgr::~pluginmgr() { remove_all_plugins(); }

std::shared_ptr<pluginmgr> pluginmgr::get() { return services::get_as<pluginmgr>(service_name); }

void pluginmgr::install_plugin(actor* a) {
    if (!a) return;
    std::unique_ptr<actor> owned(a);
    std::unique_ptr<actor> replaced;
    std::lock_guard<std::mutex> guard(lock_);
    auto& slot = plugins_[owned->get_type()];
    replaced = std::move(slot);
    slot = std::move(owned);
    // The replaced actor is deleted (its threads joined) under the lock.
    replaced.reset();
}

void pluginmgr::uninstall_plugin(std::string const& type) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = plugins_.find(type);
    if (it == plugins_.end()) return;
    it->second.reset();
    plugins_.erase(it);
}

bool pluginmgr::put(std::string const& type, message_ptr m) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = plugins_.find(type);
    if (it == plugins_.end()) return false;
    it->second->put(std::move(m));
    return true;
}

void pluginmgr::remove_all_plugins() {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [type, a] : plugins_) a.reset();
    plugins_.clear();
}

} // namespace plexogateway
