/*
 * Supplies default behaviour for element_collection, so that a concrete collection need only
 * provide plain whole-result calls. The searches, changes and find preparations made here do all
 * their work in the first step and report that they are done, whatever the deadline. A collection
 * able to work in parts overrides the factory methods instead. get_element and next_element reject
 * an empty id before they turn to the collection's own lookup.
 */
#include "element_library/element_collection.hpp"

#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace tollary::plugin {

element_sequence::element_sequence(std::vector<std::shared_ptr<generic_element>> made) : made_(std::move(made)) {}

element_sequence::element_sequence(std::vector<trevo::node> nodes, maker make)
    : nodes_(std::move(nodes)), make_(std::move(make)) {}

// A sequence holds either ready elements or nodes with a maker. An empty made_ falls through to
// nodes_, whose at then checks the index.
trevo::node element_sequence::node(std::size_t i) const { return made_.empty() ? nodes_.at(i) : made_.at(i)->get_node(); }

// With nodes, each call runs the maker again, so an element asked for twice is made twice.
std::shared_ptr<generic_element> element_sequence::element(std::size_t i) const {
    return made_.empty() ? make_(nodes_.at(i)) : made_.at(i);
}

element_collection::~element_collection() = default;

element_search::~element_search() = default;

element_change_in_parts::~element_change_in_parts() = default;

id_search::~id_search() = default;

// Keeps the first occurrence of each id in the original order and drops empty ones. For a, empty,
// b, a the positions 0 and 2 are kept, b moves to slot 1 and the vector shrinks to a, b.
std::vector<std::string> unique_ids(std::vector<std::string> ids) {
    // The views point into `ids`, which does not change until all are seen.
    std::vector<bool> keep(ids.size());
    {
        std::unordered_set<std::string_view> seen;
        seen.reserve(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) keep[i] = !ids[i].empty() && seen.insert(ids[i]).second;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (keep[i]) {
            // The test avoids moving a string onto itself, which could lose its text.
            if (kept != i) ids[kept] = std::move(ids[i]);
            ++kept;
        }
    ids.resize(kept);
    return ids;
}

namespace {

class change_whole final : public element_change_in_parts {
public:
    explicit change_whole(std::function<void()> change) : change_(std::move(change)) {}
    bool step(std::chrono::steady_clock::time_point) override {
        // Emptied before the call, so the change runs at most once, even if it throws or step is
        // called again.
        if (change_) std::exchange(change_, nullptr)();
        return true;
    }

private:
    std::function<void()> change_;
};

class search_at_once final : public element_search {
public:
    explicit search_at_once(element_collection& collection) : collection_(collection) {}
    bool step(std::chrono::steady_clock::time_point) override {
        found_.emplace(collection_.get_element_sequence());
        return true;
    }
    // step must have run first, since found_ holds nothing until then.
    element_sequence take() override { return std::move(*found_); }

private:
    element_collection& collection_;
    std::optional<element_sequence> found_;
};

class ids_at_once final : public id_search {
public:
    explicit ids_at_once(element_collection& collection) : collection_(collection) {}
    bool step(std::chrono::steady_clock::time_point) override {
        ids_ = collection_.get_ids();
        return true;
    }
    std::vector<std::string> take() override { return std::move(ids_); }

private:
    element_collection& collection_;
    std::vector<std::string> ids_;
};

} // namespace

std::unique_ptr<element_search> element_collection::search_elements() { return std::make_unique<search_at_once>(*this); }

std::unique_ptr<id_search> element_collection::search_ids() { return std::make_unique<ids_at_once>(*this); }

find_preparation::~find_preparation() = default;

void find_preparation::let_go_on(boost::asio::io_context&) {}

namespace {
class ready_at_once final : public find_preparation {
public:
    bool step(std::chrono::steady_clock::time_point) override { return true; }
};
} // namespace

std::unique_ptr<find_preparation> finds_ready_at_once() { return std::make_unique<ready_at_once>(); }

std::unique_ptr<find_preparation> element_collection::prepare_finds() { return finds_ready_at_once(); }

std::unique_ptr<element_change_in_parts> change_at_once(std::function<void()> change) {
    return std::make_unique<change_whole>(std::move(change));
}

// The change waits until step is called, and the lambda keeps this as a plain pointer, so the
// collection must outlive the returned object. A class that keeps this default must do the work in
// update_element itself; calling update_element_in_parts from there and stepping it would recurse
// without end.
std::unique_ptr<element_change_in_parts>
element_collection::update_element_in_parts(std::shared_ptr<generic_element> target,
                                            std::shared_ptr<generic_element> source) {
    return change_at_once(
        [this, target = std::move(target), source = std::move(source)] { update_element(target, source); });
}

// Calls find_element directly, so an empty id is passed on and not rejected up front. An
// element_collection_error counts as absent, while other exceptions reach the caller.
bool element_collection::contains(std::string const& id) {
    try {
        return find_element(id) != nullptr;
    } catch (element_collection_error const&) {
        return false;
    }
}

std::shared_ptr<generic_element> element_collection::get_element(std::string const& id) {
    if (id.empty()) throw element_collection_not_found("Requested element with empty id");
    std::shared_ptr<generic_element> e = find_element(id);
    if (!e) throw element_collection_not_found("Could not find generic element for: " + id);
    return e;
}

// A null result is handed on, unlike in get_element, so the caller can see that no element
// follows.
std::shared_ptr<generic_element> element_collection::next_element(std::string const& id) {
    if (id.empty()) throw element_collection_not_found("Iterated element with empty id");
    return find_next_element(id);
}

} // namespace tollary::plugin
