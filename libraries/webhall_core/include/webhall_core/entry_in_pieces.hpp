#pragma once

// An element's Atom entry written in pieces (feed_in_pieces): a feed of
// members inside it (composites, videowalls) a member at a time, each piece
// under the document lock. The same text as the entry written at once when
// nothing changes between pieces; else a member that left the element
// meanwhile is left out.

#include "webhall_core/element_serialisation.hpp"
#include "webhall_core/feed_in_pieces.hpp"

#include "element_library/chain_memo.hpp"
#include "element_library/generic_element.hpp"
#include "kerrow/net/uri_reference.hpp"
#include "trevo/document.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kerrow::xml {
class xml_ostream;
}

namespace tollary::plugin::webhall {

class feed_room;
class preview_configuration;
class text_buffer;

class entry_in_pieces final : public feed_in_pieces {
public:
    // The entry as the collection entry writer gives it (not read-only),
    // with the payload inline or not; `preview` must outlive the object.
    // What it reads beyond the element is told to `reads` as it is written.
    entry_in_pieces(trevo::document doc, preview_configuration const& preview, kerrow::net::URI base_uri,
                    std::shared_ptr<generic_element> element, bool inline_payload, read_hook reads = {});
    ~entry_in_pieces() override;

    trevo::document document() const override { return document_; }
    bool write_piece(std::chrono::microseconds budget) override;
    std::string take() override;
    // The entry's deferred parts written out and put in their places.
    std::function<void()> take_off_loop_work() override;

private:
    trevo::document document_;
    std::shared_ptr<generic_element> element_;
    std::unique_ptr<text_buffer> text_;
    std::unique_ptr<kerrow::xml::xml_ostream> out_;
    std::shared_ptr<serialize_to_element_collection_entry_visitor> writer_;
    std::unique_ptr<feed_room> room_;
    std::size_t looked_ = 0; // members
    bool begun_ = false;
    // The entry's large parts (a graphic's payload, a title, summary or
    // thumbnail hash of megabytes), read under the lock with the rest of
    // the entry, are written out off the loop (they were most of the
    // entry's time): each at the place of its mark in the text. Then what
    // that failed with.
    void write_deferred();
    std::vector<std::pair<std::size_t, serialize_to_element_collection_entry_visitor::deferred_part>> deferred_;
    bool pending_ = false;
    std::exception_ptr error_;
    // The chains of references its members resolved, for the entry's length.
    writer_chain_memo chains_;
};

} // namespace tollary::plugin::webhall
