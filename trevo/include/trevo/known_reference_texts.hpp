#pragma once

#include <optional>
#include <vector>

#include "trevo/node.hpp"

namespace tollary::trevo {

// Whether `n` is the text through which a "ref" element refers: a text
// that is the element's only child.
bool is_reference_text(node_impl const* n);

// The reference texts below `top` (it included), in document order, for
// a known_reference_texts: a walk by the nodes themselves, not by
// handles (a walk of 50,000 nodes by handles cost milliseconds). For a
// subtree no other thread changes meanwhile (a detached one being built).
std::vector<node> reference_texts_below(node_impl* top);

// The reference texts of a detached subtree, in document order, found by
// whoever made it where the walk holds nobody up (a large copy made on a
// thread of its own). While one is in scope on a thread, the insertion of
// that same subtree there gives its references their listeners from this
// list instead of walking the subtree for them on the changing thread.
// The subtree must not change between the walk that found them and the
// insertion.
class known_reference_texts {
public:
    known_reference_texts(node top, std::vector<node> texts);
    // Texts whose elements path_prefix_listener::connect_detached_references
    // gave their listeners, the subtree unchanged since: the insertion then
    // only records them, it does not look at each listener again (a running
    // order's thousands of references in the one hold of its insertion).
    struct connected_t {};
    static constexpr connected_t connected{};
    known_reference_texts(node top, std::vector<node> texts, connected_t);
    ~known_reference_texts();
    known_reference_texts(known_reference_texts const&) = delete;
    known_reference_texts& operator=(known_reference_texts const&) = delete;

    // The texts given on this thread for `top`, once; nothing when none
    // were (the caller walks). `connected`, when given, tells whether they
    // were given as connected.
    static std::optional<std::vector<node>> take_for(node_impl const* top, bool* connected = nullptr);

private:
    node top_;
    std::vector<node> texts_;
    bool connected_ = false;
    bool taken_ = false;
    known_reference_texts* outer_;
};

} // namespace tollary::trevo
