#include "webhall_core/entry_feed.hpp"

#include "feed_room.hpp"
#include "text_buffer.hpp"

#include "trevo/document_lock.hpp"
#include "trevo/treeutil/child_snapshot.hpp"

#include <utility>

namespace tollary::plugin::webhall {

namespace syn = kerrow::atom::syndication;
namespace tu = tollary::trevo::treeutil;

namespace {

// The children as they were when the feed began (a snapshot: constant time,
// where listing a hundred thousand at once would hold the loop for
// milliseconds), each resolved to its live node as the writing reaches it.
class element_children final : public feed_entries {
public:
    element_children(trevo::node const& parent, feed_entry_writer write)
        : write_(std::move(write)), children_(parent ? std::make_unique<tu::child_snapshot>(parent) : nullptr),
          size_(children_ ? children_->size() : 0) {}

    std::size_t size() const override { return size_; }

    bool done() override {
        // A text child has no attributes to read or store.
        while (next_ < size_ && !children_->is_element(next_)) ++next_;
        return next_ == size_;
    }

    void write_next(kerrow::xml::xml_ostream_base& out, syn::scoped_feed& feed) override {
        if (trevo::node const n = children_->live(next_++)) write_(out, feed, n);
    }

private:
    feed_entry_writer write_;
    std::unique_ptr<tu::child_snapshot> children_;
    std::size_t size_;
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
