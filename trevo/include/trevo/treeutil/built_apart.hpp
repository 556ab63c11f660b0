#pragma once

#include <exception>
#include <functional>
#include <vector>

#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::trevo::treeutil {

// A detached subtree built where its making holds nobody up (the thread
// pool: a copy of a snapshot, a parse of a text) with its reference texts
// found in the same pass, so that its insertion on the loop walks none of
// it (known_reference_texts). Nobody else reaches the subtree until it is
// taken; it must not change between the build and the insertion.
class built_apart {
public:
    explicit built_apart(document doc) : doc_(std::move(doc)) {}
    built_apart(built_apart const&) = delete;
    built_apart& operator=(built_apart const&) = delete;
    // What was not taken (the work ended first) is freed under the
    // document's lock.
    ~built_apart();

    // On any thread, once: `make` (detached nodes of the document, or
    // null), then the walk for its reference texts. What they throw is
    // kept instead of the subtree.
    void build(std::function<node()> const& make) noexcept;

    std::exception_ptr const& failure() const noexcept { return failure_; }
    // Under the lock: the subtree, handed over (null after the first
    // take, a failure or a null make).
    node take() noexcept;
    // Its reference texts, handed over with it for the insertion's
    // known_reference_texts.
    std::vector<node> take_references() noexcept;

private:
    document doc_;
    node top_;
    std::vector<node> references_;
    std::exception_ptr failure_;
};

} // namespace tollary::trevo::treeutil
