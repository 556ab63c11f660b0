/*
 * Writes one element's entry into its own text, in pieces under the document lock, while parts the
 * writer defers are filled in without that lock. Each deferred part is queued with the offset of a
 * one-character mark in the text. A piece that leaves parts queued returns false, and they are
 * spliced in by the work from take_off_loop_work or, if nobody took it, at the start of the next
 * write_piece.
 */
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
                                 std::shared_ptr<generic_element> element, bool inline_payload, read_hook reads)
    : document_(std::move(doc)), element_(std::move(element)), text_(std::make_unique<text_buffer>()),
      out_(std::make_unique<kerrow::xml::xml_ostream>(text_->stream())), room_(std::make_unique<feed_room>()) {
    // The entry has the text to itself: its pieces go there in blocks.
    out_->hold_output();
    writer_ = std::make_shared<serialize_to_element_collection_entry_visitor>(document_, preview, *out_,
                                                                              std::move(base_uri), inline_payload,
                                                                              false, nullptr);
    writer_->tell_reads(std::move(reads));
    // Held output is released first so that the mark is the text's last character: in a text of
    // 500 characters it is at 499.
    writer_->defer_parts([this](serialize_to_element_collection_entry_visitor::deferred_part part) {
        out_->release_held();
        deferred_.push_back({text_->text().size() - 1, std::move(part)});
    });
}

void entry_in_pieces::write_deferred() {
    // Only the text and the parts are touched: no lock.
    try {
        std::string_view const entry = text_->text();
        char const mark = serialize_to_element_collection_entry_visitor::deferred_part_mark;
        text_buffer out;
        out.reserve(entry.size());
        std::size_t from = 0;
        // Offsets count in the unspliced text and must ascend. With "ab", a mark and "cd", the
        // part is queued at 2: "ab" is copied, the part written, from becomes 3, and "cd" follows
        // after the loop.
        for (auto const& [at, part] : deferred_) {
            if (at < from || at >= entry.size() || entry[at] != mark)
                throw std::logic_error("an entry's deferred part is not where its mark was written");
            out.append(entry.substr(from, at - from));
            part(out.stream());
            from = at + 1;
        }
        out.append(entry.substr(from));
        deferred_.clear();
        text_->assign(out.take());
    } catch (...) {
        // The failure is kept for the next write_piece, which throws it before writing more.
        deferred_.clear();
        error_ = std::current_exception();
    }
}

entry_in_pieces::~entry_in_pieces() = default;

// Whoever takes the work must finish it before the next write_piece, which no longer sees it as
// pending. It holds a plain this, so the object must outlive it.
std::function<void()> entry_in_pieces::take_off_loop_work() {
    if (!pending_) return {};
    pending_ = false;
    return [this] { write_deferred(); };
}

bool entry_in_pieces::write_piece(std::chrono::microseconds budget) {
    if (pending_) take_off_loop_work()();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    trevo::document_lock lock(document_);
    chain_memo::in_use const chains(chains_.under_lock(document_));
    auto const deadline = std::chrono::steady_clock::now() + budget;
    if (!begun_) {
        begun_ = true;
        bool const whole = writer_->start_entry(*element_);
        out_->release_held();
        if (!deferred_.empty()) {
            pending_ = true;
            return false;
        }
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
    // Even a whole entry is not finished here, as its marks still stand in the text: the call
    // after the splicing reports the end.
    if (!deferred_.empty()) {
        pending_ = true;
        return false;
    }
    return whole;
}

std::string entry_in_pieces::take() { return text_->take(); }

} // namespace tollary::plugin::webhall
