#pragma once

// An Atom feed written in pieces (feed_in_pieces) for the resources that
// list nodes of the tree: the head when it begins, then the entries a few
// at a time, each piece under the document lock, then the end. A resource
// gives only its head and the writer of one entry; an entry whose node left
// the tree meanwhile is left out. When nothing changes between pieces the
// text is that of the feed written at once.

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
#include <vector>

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
    // The next entry, or nothing for one that left the tree meanwhile.
    virtual void write_next(kerrow::xml::xml_ostream_base& out, kerrow::atom::syndication::scoped_feed& feed) = 0;
};

using feed_entry_writer = std::function<void(kerrow::xml::xml_ostream_base& out,
                                             kerrow::atom::syndication::scoped_feed& feed, trevo::node const& n)>;

// The element children of `parent`, listed a part at a time as the feed
// reaches them (each part as it is then), each written while it is still a
// child of `parent`; none for a null parent. When the child the listing was
// to go on with left between two pieces, it goes on after the last child
// of the part before that is still there; when the whole part and the
// child after it left, the place is lost and the list ends there.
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
