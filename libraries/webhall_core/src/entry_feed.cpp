#include "webhall_core/entry_feed.hpp"

#include "feed_room.hpp"
#include "text_buffer.hpp"

#include "trevo/document_lock.hpp"

#include <utility>
#include <vector>

namespace tollary::plugin::webhall {

namespace syn = kerrow::atom::syndication;

namespace {

// The children are listed as the writing reaches them, a part at a time:
// listing a hundred thousand at once would hold the loop for milliseconds.
class element_children final : public feed_entries {
public:
    element_children(trevo::node parent, feed_entry_writer write)
        : parent_(std::move(parent)), write_(std::move(write)),
          expected_(parent_ ? parent_->number_of_children() : 0), cursor_(parent_ ? parent_->first_child() : nullptr) {}

    std::size_t size() const override { return expected_; }

    bool done() override {
        if (next_ == nodes_.size()) list_part();
        return next_ == nodes_.size();
    }

    void write_next(kerrow::xml::xml_ostream_base& out, syn::scoped_feed& feed) override {
        trevo::node const& n = nodes_[next_++];
        if (n->parent() == parent_.get()) write_(out, feed, n);
    }

private:
    void list_part() {
        constexpr std::size_t part = 1024;
        if (cursor_ && cursor_->parent() != parent_.get()) {
            // The child to go on with left meanwhile: on after the last one
            // looked at, else after the last of this part still there; when
            // the whole part left too, the place is lost and the list ends.
            trevo::node const* place = last_ && last_->parent() == parent_.get() ? &last_ : nullptr;
            for (auto n = nodes_.rbegin(); !place && n != nodes_.rend(); ++n)
                if ((*n)->parent() == parent_.get()) place = &*n;
            cursor_ = place ? (*place)->next_sibling() : nullptr;
        }
        nodes_.clear();
        next_ = 0;
        for (std::size_t looked = 0; cursor_ && looked < part; ++looked) {
            // A text child has no attributes to read or store.
            if (cursor_->type() == trevo::node_types::element_node) nodes_.push_back(cursor_);
            last_ = cursor_;
            cursor_ = last_->next_sibling();
        }
    }

    trevo::node parent_;
    feed_entry_writer write_;
    std::size_t expected_;
    trevo::node cursor_; // the next child to look at
    trevo::node last_;   // the last child looked at
    std::vector<trevo::node> nodes_; // this part
    std::size_t next_ = 0;
};

} // namespace

std::unique_ptr<feed_entries> element_child_entries(trevo::node const& parent, feed_entry_writer write) {
    return std::make_unique<element_children>(parent, std::move(write));
}

entry_feed::entry_feed(trevo::document doc, std::string const& base_uri, syn::scoped_feed::xml_declaration declaration,
                       head_writer const& head, std::function<std::unique_ptr<feed_entries>()> const& list)
    : document_(std::move(doc)), text_(std::make_unique<text_buffer>()), out_(text_->stream()),
      room_(std::make_unique<feed_room>()) {
    trevo::document_lock lock(document_);
    // The feed has the text to itself: its pieces go there in blocks.
    out_.hold_output();
    feed_.emplace(out_, base_uri, declaration);
    head(out_, *feed_);
    entries_ = list();
}

entry_feed::~entry_feed() = default;

bool entry_feed::write_piece(std::chrono::microseconds budget) {
    trevo::document_lock lock(document_);
    auto const start = std::chrono::steady_clock::now();
    while (!entries_->done()) {
        write_entry();
        if (std::chrono::steady_clock::now() - start >= budget) break;
    }
    if (!entries_->done()) return false;
    feed_.reset();
    out_.release_held();
    return true;
}

void entry_feed::write_entry() {
    // Once the first entries are written, the text gets room for the rest
    // at their size: grown as it goes, a text of many megabytes would be
    // copied whole within one piece.
    if (!room_->sampled()) {
        out_.release_held();
        room_->look(*text_, written_, written_, entries_->size());
    }
    ++written_;
    entries_->write_next(out_, *feed_);
}

std::string entry_feed::take() { return text_->take(); }

} // namespace tollary::plugin::webhall
