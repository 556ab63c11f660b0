#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "trevo/document.hpp"
#include "trevo/listener.hpp"
#include "trevo/mem_nodes.hpp"

namespace tollary::trevo {

class namespace_manager_impl;

// Registration of one dispose callback. Releasing the last shared pointer
// to it removes the callback, unless the document was disposed since.
class dispose_ret {
public:
    using callback_list = std::list<std::function<void()>>;

    dispose_ret(callback_list::iterator position, std::weak_ptr<callback_list> list,
                std::shared_ptr<std::mutex> mutex)
        : position_(position), list_(std::move(list)), mutex_(std::move(mutex)) {}
    ~dispose_ret();
    dispose_ret(dispose_ret const&) = delete;
    dispose_ret& operator=(dispose_ret const&) = delete;

private:
    callback_list::iterator position_;
    std::weak_ptr<callback_list> list_;
    std::shared_ptr<std::mutex> mutex_;
};

// The in-memory document: the document node, which holds at most one
// child (the root element), and the document's own services.
class memory_document final : public mem_parent, public document_impl {
public:
    using dispose_ret = trevo::dispose_ret;

    memory_document();
    ~memory_document() override;

    // node side
    document get_document() const override;
    document get_document() override;
    std::string name() const override;
    node_types::nodetype type() const override;
    // Keeps one child: removes the reference child (when given) and any
    // present child first, each with its own child_removed.
    void insert_before(node const& new_child, node const& reference) override;
    listener_set const& child_listeners() const override;
    void add_child_listener(listener* l) override;
    std::uint64_t remove_child_listener(listener* l) override;
    stringmap all_attributes() const override;
    memory_document* as_memory_document() override { return this; }
    memory_document const* as_memory_document() const override { return this; }

    // document side
    node create_element(std::string const& tag) override;
    node create_text_node(std::string const& text) override;
    void async_fetch(std::string const& uri, node target) override;
    void cancel_fetch(std::string const& uri, node target) override;
    void ref_removed(std::string const& uri, node target) override;
    bool is_in_read_only_notification() const override { return read_only_; }
    bool begin_read_only_notification() override;
    bool end_read_only_notification() override;
    void add_document_listener(listener* l) override;
    void remove_document_listener(listener* l) override;
    boost::recursive_timed_mutex& get_mutex() override;
    lock_waiters& get_lock_waiters() override { return lock_waiters_; }
    std::shared_ptr<dispose_ret> add_dispose_callback(std::function<void()> callback) override;
    void dispose() override;
    std::shared_ptr<tollary::trevo::element_changed_multicaster> element_changed_multicaster() override;
    std::shared_ptr<tollary::trevo::namespace_manager> namespace_manager() override;
    std::shared_ptr<tollary::trevo::namespace_manager const> namespace_manager() const override;

    // Listeners of the whole document, for notification.
    listener_set& document_listeners() noexcept { return document_listeners_; }

private:
    listener_set child_listeners_;
    listener_set document_listeners_;
    bool read_only_ = false;
    std::shared_ptr<namespace_manager_impl> namespace_manager_;
    std::unique_ptr<boost::recursive_timed_mutex> mutex_;
    lock_waiters lock_waiters_;
    std::shared_ptr<tollary::trevo::element_changed_multicaster> multicaster_;
    std::shared_ptr<dispose_ret::callback_list> callbacks_;
    std::shared_ptr<std::mutex> callbacks_mutex_;
};

} // namespace tollary::trevo
