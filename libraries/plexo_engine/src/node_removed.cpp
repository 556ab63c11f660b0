/*
 * Runs callbacks when a node goes away, by attaching a component to the node whose destructor
 * calls them. The first callback for a node creates the component, and later ones join it under
 * their own keys. The returned disposable withdraws one key and takes the component off again with
 * the last.
 */
#include "plexo_engine/node_removed.hpp"

#include "kerrow/core/body.hpp"
#include "trevo/node_identity.hpp"

#include <map>
#include <memory>

namespace tollary::plugin::plexo_util {

namespace {

class node_removed_notifier : public kerrow::body {
public:
    explicit node_removed_notifier(std::uint64_t identity) : identity_(identity) {}
    ~node_removed_notifier() override {
        // Moved out first, so a callback cannot change the map being walked. They run in key
        // order.
        auto callbacks = std::move(callbacks_);
        for (auto& [key, callback] : callbacks)
            callback(identity_);
    }
    std::map<std::string, node_removed_callback> callbacks_;

private:
    std::uint64_t identity_;
};

node_removed_notifier* notifier_of(trevo::node const& n) {
    return dynamic_cast<node_removed_notifier*>(n->get_component(node_removed_notifier_component));
}

class cancel_notify_disposable : public kerrow::disposable_interface {
public:
    cancel_notify_disposable(trevo::weak_node n, std::string key) : node_(std::move(n)), key_(std::move(key)) {}
    void dispose() override {
        // The node is held weakly, so a disposable does not keep it alive and does nothing once it
        // is gone.
        auto const n = node_.try_lock();
        if (!n)
            return;
        auto* notifier = notifier_of(n);
        if (!notifier || notifier->callbacks_.erase(key_) == 0)
            return;
        if (notifier->callbacks_.empty())
            n->remove_component(node_removed_notifier_component);
    }

private:
    trevo::weak_node node_;
    std::string key_;
};

} // namespace

kerrow::disposable_ptr add_node_removed_callback(trevo::node const& n, std::string const& key,
                                                 node_removed_callback callback) {
    auto* notifier = notifier_of(n);
    if (!notifier) {
        // The identity is read while the node is at hand; the destructor has only this number to
        // pass on.
        auto made = std::make_shared<node_removed_notifier>(trevo::node_identity(n));
        notifier = made.get();
        n->set_component(node_removed_notifier_component, std::move(made));
    }
    notifier->callbacks_.emplace(key, std::move(callback));
    return std::make_shared<cancel_notify_disposable>(trevo::weak_node(n), key);
}

} // namespace tollary::plugin::plexo_util
