#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "kerrow/protocols/message_parser_interface.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/freed_under_lock.hpp"

namespace tollary::plugin::parlex {

// Runs a parser that builds nodes of a document (an XML consumer over a
// tree builder) under that document's lock: each of its calls, and its
// destruction, which releases whatever a cut-off parse left behind (also
// on a thread that cannot have the lock: then the next thread that takes
// it, see trevo::free_under_lock). The
// framing calls parsers from the event loop without the lock; the
// protocols' accumulators return parsers made with make_locked_parser
// from field_ended.
class locked_message_parser : public kerrow::message_parser_interface {
public:
    locked_message_parser(trevo::document doc, kerrow::message_parser_ptr inner)
        : doc_(std::move(doc)), inner_(std::move(inner)) {}
    ~locked_message_parser() override { trevo::free_under_lock(doc_, inner_); }

    void field_bytes_received(char const* bytes, std::size_t count) override {
        trevo::document_lock lock(doc_);
        inner_->field_bytes_received(bytes, count);
    }
    std::shared_ptr<kerrow::message_parser_interface> field_ended() override {
        trevo::document_lock lock(doc_);
        return inner_->field_ended();
    }
    void last_field_ended() override {
        trevo::document_lock lock(doc_);
        inner_->last_field_ended();
    }
    void message_aborted() override {
        trevo::document_lock lock(doc_);
        inner_->message_aborted();
    }

    kerrow::message_parser_interface& inner() const noexcept { return *inner_; }

private:
    trevo::document doc_;
    kerrow::message_parser_ptr inner_;
};

// Constructs a Parser (its first argument the document) under the
// document's lock and wraps it.
template <class Parser, class... Args>
std::shared_ptr<locked_message_parser> make_locked_parser(trevo::document const& doc, Args&&... args) {
    trevo::document_lock lock(doc);
    return std::make_shared<locked_message_parser>(doc, std::make_shared<Parser>(doc, std::forward<Args>(args)...));
}

} // namespace tollary::plugin::parlex
