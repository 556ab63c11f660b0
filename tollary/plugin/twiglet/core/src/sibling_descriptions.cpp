/*
 * Writes one protocol line for each of a run of siblings, as they stood when the object was made.
 * The constructor takes a snapshot of the parent's children and fixes the range; `describe_into`
 * then moves `next_` towards `end_` under the document lock. Output can be made whole or in pieces
 * with the lock let go in between, and the snapshot is freed once the range is done.
 */
#include "twiglet/sibling_descriptions.hpp"

#include <algorithm>
#include <ios>
#include <ostream>
#include <utility>

#include "trevo/document_lock.hpp"
#include "trevo/freed_under_lock.hpp"
#include "twiglet/twiglet_sender.hpp"

namespace tollary::plugin::parlex {

// `first` must have a parent, and no lock is taken here.
sibling_descriptions::sibling_descriptions(std::weak_ptr<twiglet_sender> sender, trevo::document doc,
                                           trevo::node const& first, std::uint32_t count)
    : sender_(std::move(sender)), doc_(std::move(doc)) {
    trevo::node const parent(first->parent());
    parent_ = parent;
    parent_is_document_ = parent->type() == trevo::node_types::document_node;
    trevo::const_node_data_ptr then = parent->create_snapshot();
    auto const& children = static_cast<trevo::parent_data const&>(*then);
    std::size_t const size = children.child_count();
    next_ = children.index_of(first->create_snapshot().get(), first.get());
    // Cut to what is there: of 10 children, starting at index 7 with a count of 5, `end_` is 10.
    end_ = next_ + std::min<std::size_t>(count, size - next_);
    if (next_ > 0) previous_ = trevo::weak_node(children.get_children()[next_ - 1]->owner());
    // An empty range holds no snapshot, so the destructor has nothing to free.
    if (over()) return;
    siblings_ = std::make_unique<trevo::treeutil::child_snapshot>(parent, std::move(then),
                                                                  trevo::treeutil::child_journal::of_two_levels(parent));
    holding_ = true;
}

sibling_descriptions::~sibling_descriptions() {
    if (holding_) trevo::free_under_lock(doc_, siblings_);
}

void sibling_descriptions::let_go() noexcept {
    siblings_.reset();
    holding_ = false;
}

// Appends to `text` and stops at the end of the range or, given `out`, once that finds the text
// due. The check follows a finished line, so each call on an unfinished range advances.
void sibling_descriptions::describe_into(std::string& text, piece_output* out) {
    auto const sender = sender_.lock();
    if (!sender) throw std::ios_base::failure("the connection's sender is gone");
    trevo::document_lock lock(doc_);
    if (over()) return;
    trevo::treeutil::child_snapshot const& siblings = *siblings_;
    std::size_t const size = siblings.size();
    trevo::weak_node self = siblings.identity(next_);
    while (!over()) {
        // Bounded by `size`, not `end_`: the last line still names its real next sibling, even if
        // that one is not described.
        trevo::weak_node after = next_ + 1 < size ? siblings.identity(next_ + 1) : trevo::weak_node();
        trevo::node_data const& content = *siblings.content(next_);
        bool const element = content.is_parent();
        line_.start("*")("node");
        line_(sender->reference_of(parent_))(sender->reference_of(previous_))(sender->reference_of(self));
        line_(sender->reference_of(after));
        std::string const& entry_name = content.get_entry_name();
        twiglet_sender::describe_content(
            line_, {parent_is_document_ ? std::string("/") : entry_name,
                    element ? trevo::node_types::element_node : trevo::node_types::text_node,
                    element ? content.get_tag_name() : std::string(), entry_name, content.attribute_range(),
                    element ? std::string() : content.get_value(),
                    element ? sender->reference_of(siblings.first_child(next_)) : std::string()});
        text += line_.text();
        text += "\r\n";
        previous_ = std::move(self);
        self = std::move(after);
        ++next_;
        if (out && out->due(text.size())) break;
    }
    // Still under the lock, so the snapshot can be freed directly.
    if (over()) let_go();
}

void sibling_descriptions::write(std::ostream& out) {
    std::string text;
    describe_into(text, nullptr);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The last piece is left in `text` for the caller to send.
void sibling_descriptions::write_pieces(std::string& text, piece_output& out) {
    while (!over()) {
        describe_into(text, &out);
        // Off the lock: the loop serves its other work meanwhile.
        if (!over()) out.deliver(text);
    }
}

} // namespace tollary::plugin::parlex
