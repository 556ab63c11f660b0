#pragma once

// An Atom feed written in pieces (feed_in_pieces) for the resources that
// list nodes of the tree: the head when it begins, then the entries a few
// at a time, each piece under the document lock, then the end. A resource
// gives only its head and the writer of one entry. The entries are the
// children as they were when the feed began (element_child_entries), each
// written once, as its node is when the writing reaches it; one that is no
// longer a child of the listed parent by then is left out. When nothing
// changes between pieces the text is that of the feed written at once.

#include "webhall_core/feed_in_pieces.hpp"

#include "kerrow/xml/xml_ostream.hpp"
#include "kerrow_atom/syndication.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tollary::plugin::webhall {

class feed_room;
class text_buffer;

// What a feed lists, one entry at a time; every call is made under the
// document lock.
class feed_entries {
public:
    virtual ~feed_entries() = default;
    // About how many entries there are to go through, from the start.
    virtual std::size_t size() const = 0;
    virtual bool done() = 0;
    // The next entry, or nothing for one that left the collection meanwhile.
    virtual void write_next(kerrow::xml::xml_ostream_base& out, kerrow::atom::syndication::scoped_feed& feed) = 0;
};

using feed_entry_writer = std::function<void(kerrow::xml::xml_ostream_base& out,
                                             kerrow::atom::syndication::scoped_feed& feed, trevo::node const& n)>;

// The element children of `parent` when this is called (a snapshot of its
// content, treeutil::child_snapshot), in that order, each written once if
// it is still a child of `parent` when the feed reaches it, whatever was
// moved, renamed or changed meanwhile; those that came since are not
// listed. None for a null parent.
std::unique_ptr<feed_entries> element_child_entries(trevo::node const& parent, feed_entry_writer write);

class entry_feed final : public feed_in_pieces {
public:
    using head_writer =
        std::function<void(kerrow::xml::xml_ostream_base& out, kerrow::atom::syndication::scoped_feed& feed)>;

    // Takes the document lock: the feed's start tag (with `base_uri`, the
    // declaration or not), what `head` writes after it, and `entries` for
    // the pieces (made by `list`, under the same lock).
    entry_feed(trevo::document doc, std::string const& base_uri,
               kerrow::atom::syndication::scoped_feed::xml_declaration declaration, head_writer const& head,
               std::function<std::unique_ptr<feed_entries>()> const& list);
    ~entry_feed() override;

    trevo::document document() const override { return document_; }
    bool write_piece(std::chrono::microseconds budget) override;
    std::string take() override;

private:
    void write_entry();

    trevo::document document_;
    std::unique_ptr<text_buffer> text_;
    kerrow::xml::xml_ostream out_;
    std::optional<kerrow::atom::syndication::scoped_feed> feed_;
    std::unique_ptr<feed_entries> entries_;
    std::unique_ptr<feed_room> room_;
    std::size_t written_ = 0;
};

} // namespace tollary::plugin::webhall
