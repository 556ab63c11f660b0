#include "webhall_core/entry_in_pieces.hpp"

#include "webhall_core/element_serialisation.hpp"

#include "feed_room.hpp"
#include "text_buffer.hpp"

#include "kerrow/xml/xml_ostream.hpp"
#include "trevo/document_lock.hpp"

#include <utility>

namespace tollary::plugin::webhall {

entry_in_pieces::entry_in_pieces(trevo::document doc, preview_configuration const& preview, kerrow::net::URI base_uri,
                                 std::shared_ptr<generic_element> element, bool inline_payload)
    : document_(std::move(doc)), element_(std::move(element)), text_(std::make_unique<text_buffer>()),
      out_(std::make_unique<kerrow::xml::xml_ostream>(text_->stream())), room_(std::make_unique<feed_room>()) {
    // The entry has the text to itself: its pieces go there in blocks.
    out_->hold_output();
    writer_ = std::make_shared<serialize_to_element_collection_entry_visitor>(document_, preview, *out_,
                                                                              std::move(base_uri), inline_payload,
                                                                              false, nullptr);
}

entry_in_pieces::~entry_in_pieces() = default;

bool entry_in_pieces::write_piece(std::chrono::microseconds budget) {
    trevo::document_lock lock(document_);
    auto const deadline = std::chrono::steady_clock::now() + budget;
    if (!begun_) {
        begun_ = true;
        if (writer_->start_entry(*element_) || std::chrono::steady_clock::now() >= deadline) {
            out_->release_held();
            return !writer_->entry_under_way();
        }
    }
    // Once the first members are written, the text gets room for the rest
    // at their size: grown as it goes, a text of many megabytes would be
    // copied whole within one piece.
    bool const whole = writer_->write_members(deadline, [this] {
        if (room_->sampled()) return;
        out_->release_held();
        room_->look(*text_, looked_, looked_, writer_->members_listed());
        ++looked_;
    });
    out_->release_held();
    return whole;
}

std::string entry_in_pieces::take() { return text_->take(); }

} // namespace tollary::plugin::webhall
