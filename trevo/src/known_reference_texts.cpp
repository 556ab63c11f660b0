/*
 * Finds the texts that are the sole child of a "ref" node, and lets a caller offer a list it
 * already has to code further down the same thread's call stack. The offers form a chain from the
 * innermost outwards, and take_for hands each list out once.
 */
#include "trevo/known_reference_texts.hpp"

#include <utility>

namespace tollary::trevo {

namespace {
thread_local known_reference_texts* innermost = nullptr;
} // namespace

bool is_reference_text(node_impl const* n) {
    if (!n || n->type() != node_types::text_node) return false;
    node_impl const* p = n->parent();
    return p && p->name() == "ref" && !n->previous_sibling() && !n->next_sibling();
}

std::vector<node> reference_texts_below(node_impl* top) {
    std::vector<node> texts;
    for (node_impl* n = top; n;) {
        if (is_reference_text(n)) texts.emplace_back(n);
        if (node_impl* const c = n->type() == node_types::text_node ? nullptr : n->first_child()) {
            n = c;
            continue;
        }
        // Climbs to the nearest node with a next sibling, stopping at top so that the walk never
        // enters top's own siblings.
        for (; n != top && !n->next_sibling(); n = n->parent()) {}
        n = n == top ? nullptr : n->next_sibling();
    }
    return texts;
}

known_reference_texts::known_reference_texts(node top, std::vector<node> texts)
    : top_(std::move(top)), texts_(std::move(texts)), outer_(innermost) {
    innermost = this;
}

known_reference_texts::known_reference_texts(node top, std::vector<node> texts, connected_t)
    : known_reference_texts(std::move(top), std::move(texts)) {
    connected_ = true;
}

// Offers must end in the reverse order of their creation, on the same thread, or the chain would
// point to a dead one.
known_reference_texts::~known_reference_texts() { innermost = outer_; }

std::optional<std::vector<node>> known_reference_texts::take_for(node_impl const* top, bool* connected) {
    for (known_reference_texts* k = innermost; k; k = k->outer_)
        if (k->top_.get() == top && !k->taken_) {
            // A second request for the same top passes this offer by and looks further out.
            k->taken_ = true;
            if (connected) *connected = k->connected_;
            return std::move(k->texts_);
        }
    return std::nullopt;
}

} // namespace tollary::trevo
