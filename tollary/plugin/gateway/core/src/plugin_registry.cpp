/*
 * Brings actor factories and plugin managers together: a new factory is run for the managers
 * already known, and a new manager gets actors from the factories already held. The actor is
 * installed in a wrapper, and the factory's records note its type and manager. A record goes when
 * the wrapper is deleted, or when the token's last copy goes and uninstalls what is still
 * recorded. The mutex in the shared list guards items and records and is not held while factories
 * run or managers are called.
 */
#include "plexogateway/plugin_registry.hpp"

#include <algorithm>

#include "kerrow/core/body.hpp"

namespace plexogateway {

namespace {

using info_ptr = std::shared_ptr<plugin_registry::plugin_information>;

// The actor installed for each actor a factory made: owns it, and on
// destruction drops the factory's records of this manager.
class cleaning_actor : public actor {
public:
    cleaning_actor(std::unique_ptr<actor> made, std::weak_ptr<plugin_registry::factory_list> list,
                   std::weak_ptr<plugin_registry::plugin_information> info, pluginmgr* mgr)
        : made_(std::move(made)), list_(std::move(list)), info_(std::move(info)), mgr_(mgr) {}
    ~cleaning_actor() override {
        if (auto list = list_.lock()) {
            std::lock_guard<std::mutex> guard(list->lock);
            if (auto info = info_.lock()) {
                auto& r = info->records;
                // Records of other managers stay: from {A, m1} and {A, m2}, deleting the wrapper
                // in m1 leaves {A, m2}.
                r.erase(std::remove_if(r.begin(), r.end(), [&](auto const& e) { return e.second == mgr_; }), r.end());
            }
        }
        // The guard is gone by now, so the wrapped actor's own clean-up runs without the list's
        // mutex.
        made_.reset();
    }
    actor const* id() const override { return made_->id(); }
    std::string get_type() const override { return made_->get_type(); }
    void put(message_ptr m) override { made_->put(std::move(m)); }

private:
    std::unique_ptr<actor> made_;
    std::weak_ptr<plugin_registry::factory_list> list_;
    std::weak_ptr<plugin_registry::plugin_information> info_;
    pluginmgr* mgr_;
};

// Behind a token: withdraws the factory when the last copy goes.
class destructor {
public:
    destructor(std::weak_ptr<plugin_registry::factory_list> list, std::weak_ptr<plugin_registry::plugin_information> info)
        : list_(std::move(list)), info_(std::move(info)) {}
    ~destructor() {
        auto list = list_.lock();
        if (!list) return;
        std::vector<std::pair<std::string, pluginmgr*>> records;
        info_ptr held;
        {
            std::lock_guard<std::mutex> guard(list->lock);
            held = info_.lock();
            if (!held) return;
            // Emptied before the uninstalling, so the wrappers' destructors find nothing to erase
            // and the loop below walks a list nobody else changes.
            records.swap(held->records);
        }
        // Uninstalling deletes the wrappers, which take the list's lock.
        for (auto const& [type, mgr] : records) mgr->uninstall_plugin(type);
        std::lock_guard<std::mutex> guard(list->lock);
        list->items.remove(held);
    }
    destructor(destructor const&) = delete;
    destructor& operator=(destructor const&) = delete;

private:
    std::weak_ptr<plugin_registry::factory_list> list_;
    std::weak_ptr<plugin_registry::plugin_information> info_;
};

class stored_data : public kerrow::body {
public:
    // Weak, so the node does not keep the registry alive; once its last user lets go,
    // get_plugin_registry puts a new one in the same component.
    std::weak_ptr<plugin_registry> registry;
};

constexpr char const* component_name = "GATEWAY_PLUGIN_DATA";

} // namespace

plugin_registry::plugin_registry() : factories_(std::make_shared<factory_list>()) {}

void plugin_registry::make_actor(info_ptr const& info, pluginmgr* mgr, services* registry) {
    std::unique_ptr<actor> made = info->make ? info->make(registry) : nullptr;
    if (!made) return;
    std::string const type = made->get_type();
    mgr->install_plugin(new cleaning_actor(std::move(made), factories_, info, mgr));
    // Recorded only after the install: replacing an older wrapper runs its destructor, which takes
    // this mutex and could also erase a new record for the same manager.
    std::lock_guard<std::mutex> guard(factories_->lock);
    info->records.emplace_back(type, mgr);
}

plugin_registry::token plugin_registry::add(factory f) {
    auto info = std::make_shared<plugin_information>(std::move(f));
    {
        std::lock_guard<std::mutex> guard(factories_->lock);
        factories_->items.push_back(info);
    }
    for (auto const& [mgr, registry] : managers_) make_actor(info, mgr, registry);
    // The token's copies share one destructor object, so a caller that ignores the result
    // withdraws the factory at once.
    return std::make_shared<destructor>(factories_, info);
}

void plugin_registry::add_plugin_manager(pluginmgr* mgr, services* registry) {
    // A manager that is already known is left alone, or its actors would be made twice.
    if (!managers_.emplace(mgr, registry).second) return;
    std::list<info_ptr> items;
    {
        std::lock_guard<std::mutex> guard(factories_->lock);
        items = factories_->items;
    }
    for (auto const& info : items) make_actor(info, mgr, registry);
}

// Later factories pass this manager by; the actors already installed in it stay, with their
// records.
void plugin_registry::remove_plugin_manager(pluginmgr* mgr) { managers_.erase(mgr); }

std::size_t plugin_registry::factory_count() const {
    std::lock_guard<std::mutex> guard(factories_->lock);
    return factories_->items.size();
}

std::shared_ptr<plugin_registry> get_plugin_registry(tollary::trevo::node const& n) {
    auto* data = dynamic_cast<stored_data*>(n->get_component(component_name));
    if (!data) {
        auto fresh = std::make_shared<stored_data>();
        data = fresh.get();
        n->set_component(component_name, fresh);
    }
    if (auto live = data->registry.lock()) return live;
    auto made = std::make_shared<plugin_registry>();
    data->registry = made;
    return made;
}

} // namespace plexogateway
