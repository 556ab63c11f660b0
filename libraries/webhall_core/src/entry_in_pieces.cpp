#include "webhall_core/entry_in_pieces.hpp"

#include "webhall_core/element_serialisation.hpp"

#include "feed_room.hpp"
#include "text_buffer.hpp"

#include "kerrow/xml/xml_ostream.hpp"
#include "morflib/payload.hpp"
#include "trevo/document_lock.hpp"

#include <stdexcept>
#include <string_view>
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
    writer_->defer_payloads([this](morflib::payload& payload) {
        out_->release_held();
        std::size_t const mark = text_->text().size() - 1;
        // Only the text and the payload are touched: no lock.
        pending_ = [this, mark, p = std::make_shared<morflib::payload>(std::move(payload))] {
            try {
                text_buffer out;
                p->serialise(out.stream(), true);
                std::string_view const entry = text_->text();
                char const mark_char = serialize_to_element_collection_entry_visitor::deferred_payload_mark;
                if (entry.size() <= mark || entry[mark] != mark_char)
                    throw std::logic_error("the entry's payload mark is not where it was written");
                std::string text;
                text.reserve(entry.size() - 1 + out.text().size());
                text.append(entry.substr(0, mark)).append(out.text()).append(entry.substr(mark + 1));
                text_->assign(std::move(text));
            } catch (...) {
                error_ = std::current_exception();
            }
        };
    });
}

entry_in_pieces::~entry_in_pieces() = default;

std::function<void()> entry_in_pieces::take_off_loop_work() { return std::exchange(pending_, nullptr); }

bool entry_in_pieces::write_piece(std::chrono::microseconds budget) {
    if (pending_) take_off_loop_work()();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    trevo::document_lock lock(document_);
    auto const deadline = std::chrono::steady_clock::now() + budget;
    if (!begun_) {
        begun_ = true;
        bool const whole = writer_->start_entry(*element_);
        out_->release_held();
        if (pending_) return false;
        if (whole || std::chrono::steady_clock::now() >= deadline) return !writer_->entry_under_way();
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
