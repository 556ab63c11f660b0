#include "twiglet/sibling_descriptions.hpp"

#include <algorithm>
#include <ios>
#include <ostream>
#include <utility>
#include <vector>

#include "trevo/document_lock.hpp"
#include "trevo/listener.hpp"
#include "twiglet/twiglet_sender.hpp"

namespace tollary::plugin::parlex {

namespace {

trevo::parent_data const& children_of(trevo::node_data const& content) {
    return static_cast<trevo::parent_data const&>(content);
}

// The node presenting `content` now; null when none does any more.
trevo::weak_node presenter(trevo::node_data const* content) {
    trevo::node_impl* const owner = content ? content->owner() : nullptr;
    return trevo::weak_node(owner);
}

trevo::node_data const* first_child_content(trevo::node_data const& content) {
    if (!content.is_parent() || content.child_count() == 0) return nullptr;
    return content.get_children()[0].get();
}

// Whether `n` is `ancestor` or lies below it.
bool lies_in(trevo::node_impl const* n, trevo::node_impl const* ancestor) {
    for (; n; n = n->parent())
        if (n == ancestor) return true;
    return false;
}

// The child of `parent` that `n` is or lies below; null when none.
trevo::node_impl* child_towards(trevo::node_impl* n, trevo::node_impl const* parent) {
    for (; n; n = n->parent())
        if (n->parent() == parent) return n;
    return nullptr;
}

} // namespace

// Told of every change of the document while the nodes of the siblings to
// come are known only from their frozen contents.
class sibling_descriptions::watch final : public trevo::read_only_listener {
public:
    explicit watch(sibling_descriptions& owner) : owner_(owner) {}

    void child_inserted(trevo::node const& parent, trevo::node const& child) override {
        change c;
        c.origins[0] = &parent;
        c.origins[1] = &child; // a name made unique changes the child too
        owner_.changed(c);
    }
    void child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const& sibling) override {
        // Also a move to another tree, which may rename the child.
        change c;
        c.origins[0] = &parent;
        c.moved = &child;
        c.old_parent = &parent;
        c.old_previous = &sibling;
        c.taken = &child;
        owner_.changed(c);
    }
    void child_replaced(trevo::node const& parent, trevo::node const& old_child, trevo::node const& new_child,
                        trevo::node const&) override {
        change c;
        c.origins[0] = &parent;
        c.origins[1] = &new_child;
        c.taken = &old_child;
        owner_.changed(c);
    }
    void child_moved(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                     std::string const&, trevo::node const& old_previous_sibling) override {
        moved(new_parent, child, old_parent, old_previous_sibling);
    }
    void child_moved_away(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                          std::string const&, trevo::node const& old_previous_sibling) override {
        moved(new_parent, child, old_parent, old_previous_sibling);
    }
    void attribute_changed(trevo::node const& n, std::string const&, std::string const&,
                           std::string const&) override {
        change c;
        c.origins[0] = &n;
        owner_.changed(c);
    }
    void text_changed(trevo::node const& text, std::string const&, std::string const&) override {
        change c;
        c.origins[0] = &text;
        owner_.changed(c);
    }

private:
    void moved(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
               trevo::node const& old_previous_sibling) {
        change c;
        c.origins[0] = &new_parent;
        c.origins[1] = &old_parent;
        c.origins[2] = &child;
        c.moved = &child;
        c.old_parent = &old_parent;
        c.new_parent = &new_parent;
        c.old_previous = &old_previous_sibling;
        c.taken = &child;
        owner_.changed(c);
    }

    sibling_descriptions& owner_;
};

sibling_descriptions::sibling_descriptions(std::weak_ptr<twiglet_sender> sender, trevo::document doc,
                                           trevo::node const& first, std::uint32_t count)
    : sender_(std::move(sender)), doc_(std::move(doc)) {
    trevo::node const parent(first->parent());
    parent_ = parent;
    parent_is_document_ = parent->type() == trevo::node_types::document_node;
    run_ = parent->create_snapshot();
    std::size_t const size = run_->child_count();
    next_ = children_of(*run_).index_of(first->create_snapshot().get(), first.get());
    end_ = next_ + std::min<std::size_t>(count, size - next_);
    if (next_ > 0) previous_ = presenter(run_->get_children()[next_ - 1].get());
    if (over()) return;
    watch_ = std::make_unique<watch>(*this);
    doc_->add_document_listener(watch_.get());
    watching_ = true;
}

sibling_descriptions::~sibling_descriptions() {
    if (!watching_) return;
    trevo::document_lock lock(doc_);
    stop_watching();
}

void sibling_descriptions::stop_watching() noexcept {
    if (!watching_) return;
    doc_->remove_document_listener(watch_.get());
    watching_ = false;
}

trevo::node_data const& sibling_descriptions::frozen(std::size_t i) const noexcept {
    return *run_->get_children()[i];
}

sibling_descriptions::identity sibling_descriptions::identity_at(std::size_t i) const {
    if (is_fixed_) return fixed_[i - fixed_from_];
    // Nothing under the parent has changed: each frozen content is still
    // presented by its node.
    trevo::node_data const& content = frozen(i);
    return {presenter(&content), presenter(first_child_content(content))};
}

void sibling_descriptions::changed(change const& c) {
    trevo::node const parent = parent_.try_lock();
    trevo::node_impl const* const p = parent.get();
    bool touches = false;
    for (trevo::node const* o : c.origins)
        if (o && *o && lies_in(o->get(), p)) touches = true;
    // The parent, or a subtree that holds it, taken out of the tree: its
    // children may go with it, silently, when it goes.
    if (c.taken && *c.taken && lies_in(p, c.taken->get())) touches = true;
    if (!touches) return;
    fix_identities(parent, c);
    stop_watching();
}

void sibling_descriptions::fix_identities(trevo::node const& parent, change const& c) {
    // Only this change was made since the command was read. A frozen
    // content whose node changed lost it: a child of the parent on the way
    // up from a changed node, a first child of one on that way, or the
    // child the change moved away from the parent (renamed where it went).
    trevo::node_impl* const p = parent.get();
    trevo::node_impl* const moved = c.moved && *c.moved ? c.moved->get() : nullptr;
    trevo::node_impl* const moved_from = moved ? c.old_parent->get() : nullptr;
    trevo::node_impl* const moved_to = moved && c.new_parent ? c.new_parent->get() : nullptr;
    bool reordered = false; // the parent's own children changed
    trevo::node_impl* changed_child = nullptr;
    bool several_changed = false; // a move from below one child to below another
    for (trevo::node const* o : c.origins) {
        if (!o || !*o) continue;
        if (o->get() == p) reordered = true;
        trevo::node_impl* const x = child_towards(o->get(), p);
        if (!x || x == moved || x == changed_child) continue;
        if (changed_child) several_changed = true;
        else changed_child = x;
    }
    std::size_t const size = run_->child_count();
    auto owner_at = [&](std::size_t i) { return frozen(i).owner(); };
    // Whether slot i is the moved child's: its previous sibling then was
    // old_previous (a slot that lost its node too is the changed child's).
    auto moved_child_at = [&](std::size_t i) {
        if (moved_from != p) return false;
        trevo::node_impl* const before = c.old_previous->get();
        if (i == 0) return before == nullptr;
        trevo::node_impl* const o = owner_at(i - 1);
        return o ? o == before : before != nullptr && before == changed_child;
    };
    // Where the parent's children stand as they stood and more than one
    // of them changed: the live sibling at the same place.
    bool const walk = !reordered && several_changed;
    trevo::node_impl* in_place = nullptr;
    if (walk) {
        trevo::node const before = previous_.try_lock();
        in_place = next_ == 0 ? p->first_child() : before ? before->next_sibling() : nullptr;
    }
    std::size_t const last = std::min(end_ + 1, size);
    fixed_from_ = next_;
    fixed_.reserve(last - next_);
    for (std::size_t i = next_; i < last; ++i) {
        trevo::node_data const& content = frozen(i);
        trevo::node_impl* self = content.owner();
        trevo::node_impl* const here = in_place;
        if (in_place) in_place = in_place->next_sibling();
        if (!self) self = walk ? here : moved_child_at(i) ? moved : changed_child;
        trevo::node_data const* const first_content = first_child_content(content);
        trevo::node_impl* first = first_content ? first_content->owner() : nullptr;
        if (first_content && !first && self) {
            // The child moved away from here, else the first child still
            // (what changed lies below it), passing over one moved in front.
            first = self->first_child();
            if (moved && moved_from == self)
                first = moved;
            else if (moved && moved_to == self && first == moved)
                first = first->next_sibling();
        }
        fixed_.push_back({trevo::weak_node(self), trevo::weak_node(first)});
    }
    is_fixed_ = true;
}

void sibling_descriptions::describe_into(std::string& text, piece_output* out) {
    auto const sender = sender_.lock();
    if (!sender) throw std::ios_base::failure("the connection's sender is gone");
    trevo::document_lock lock(doc_);
    std::size_t const size = run_->child_count();
    identity self = over() ? identity{} : identity_at(next_);
    while (!over()) {
        identity const after = next_ + 1 < size ? identity_at(next_ + 1) : identity{};
        trevo::node_data const& content = frozen(next_);
        bool const element = content.is_parent();
        line_.start("*")("node");
        line_(sender->reference_of(parent_))(sender->reference_of(previous_))(sender->reference_of(self.self));
        line_(sender->reference_of(after.self));
        std::string const& entry_name = content.get_entry_name();
        twiglet_sender::describe_content(
            line_, {parent_is_document_ ? std::string("/") : entry_name,
                    element ? trevo::node_types::element_node : trevo::node_types::text_node,
                    element ? content.get_tag_name() : std::string(), entry_name, content.attribute_range(),
                    element ? std::string() : content.get_value(),
                    element ? sender->reference_of(self.first_child) : std::string()});
        text += line_.text();
        text += "\r\n";
        previous_ = std::move(self.self);
        self = after;
        // A fixed entry behind the walk is never read again.
        if (is_fixed_) fixed_[next_ - fixed_from_] = identity{};
        ++next_;
        if (out && out->due(text.size())) break;
    }
    if (over()) {
        stop_watching();
        std::vector<identity>().swap(fixed_);
    }
}

void sibling_descriptions::write(std::ostream& out) {
    std::string text;
    describe_into(text, nullptr);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void sibling_descriptions::write_pieces(std::string& text, piece_output& out) {
    while (!over()) {
        describe_into(text, &out);
        // Off the lock: the loop serves its other work meanwhile.
        if (!over()) out.deliver(text);
    }
}

} // namespace tollary::plugin::parlex
