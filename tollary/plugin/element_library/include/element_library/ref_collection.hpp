#pragma once

// Collections that own no element nodes: a collection named indirectly by
// the tree (ref_collection, which follows the path text of its target
// node), and several collections presented as one (multi_collection).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "element_library/element_collection.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/listener.hpp"

namespace tollary::plugin::element_collection_ns::detail {

// (collection node, possibly null) -> the collection; never null.
using collection_factory = std::function<std::shared_ptr<element_collection>(trevo::node const&)>;

// Answers with the collection at the path that the target's text names,
// rebuilt when that text is inserted or changes. A path that is empty,
// leads nowhere or cannot be built gives a stand-in that logs and answers
// empty. Register it and use it under the document lock.
class ref_collection : public element_collection, public trevo::read_only_listener {
public:
    ref_collection(trevo::node target, collection_factory factory, std::shared_ptr<kerrow::logger_base> logger);
    ~ref_collection() override;
    ref_collection(ref_collection const&) = delete;
    ref_collection& operator=(ref_collection const&) = delete;

    void update_reference(std::string const& path);

    std::vector<std::string> get_ids() override;
    // The inner collection's, which the search keeps while it lives.
    std::unique_ptr<id_search> search_ids() override;
    std::unique_ptr<find_preparation> prepare_finds() override;
    void add_element(std::shared_ptr<generic_element> e) override;
    void update_element(std::shared_ptr<generic_element> target, std::shared_ptr<generic_element> source) override;
    void remove_element(std::string const& id) override;
    std::vector<std::shared_ptr<generic_element>> get_elements() override;
    std::string get_collection_type() override;
    std::string get_updated() override;
    void reset_iteration() override;
    trevo::node get_node() override;
    std::shared_ptr<generic_element> find_element(std::string const& id) override;
    std::shared_ptr<generic_element> find_next_element(std::string const& id) override;

    void child_inserted(trevo::node const& parent, trevo::node const& child) override;
    void text_changed(trevo::node const& text, std::string const& old_text, std::string const& new_text) override;

private:
    trevo::node target_;
    collection_factory factory_;
    std::shared_ptr<element_collection> inner_;
    std::shared_ptr<kerrow::logger_base> logger_;
};

// Reads go through every collection in order, writes to the first (the
// primary).
class multi_collection : public element_collection {
public:
    explicit multi_collection(std::shared_ptr<element_collection> primary);

    // element_collection_error "Attempting to add self to collection" for
    // this collection itself.
    void add_collection(std::shared_ptr<element_collection> c);

    std::vector<std::string> get_ids() override;
    // Each collection's search in turn.
    std::unique_ptr<id_search> search_ids() override;
    // Each collection's preparation in turn.
    std::unique_ptr<find_preparation> prepare_finds() override;
    void add_element(std::shared_ptr<generic_element> e) override;
    void update_element(std::shared_ptr<generic_element> target, std::shared_ptr<generic_element> source) override;
    void remove_element(std::string const& id) override;
    std::vector<std::shared_ptr<generic_element>> get_elements() override;
    std::string get_collection_type() override;
    std::string get_updated() override;
    void reset_iteration() override;
    trevo::node get_node() override;
    std::shared_ptr<generic_element> find_element(std::string const& id) override;
    std::shared_ptr<generic_element> find_next_element(std::string const& id) override;

private:
    std::shared_ptr<element_collection> primary_;
    std::vector<std::shared_ptr<element_collection>> collections_;
};

} // namespace tollary::plugin::element_collection_ns::detail
