#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include "kerrow/protocols/message_parser_interface.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "trevo/xml/document_builder.hpp"

namespace tollary::trevo {

// Parses the bytes of one message field as XML while they arrive, with a
// document builder (document_builder, document_without_status_attribute_builder
// or strict_document_builder). The first failure ends the parse: later
// chunks are ignored, and at the end of the message parse_failed gets the
// error's text; otherwise node_built gets the detached element.
//
// Runs under the document lock for each call, as the builder changes
// nodes of the document.
template <class Builder>
class xml_consumer : public kerrow::message_parser_interface {
public:
    explicit xml_consumer(document const& doc) : builder_(doc) { builder_.start_parse(); }

    void field_bytes_received(char const* bytes, std::size_t count) override {
        if (failed_) return;
        try {
            builder_.parse_chunk(kerrow::buffer_range(bytes, count));
        } catch (std::runtime_error const& e) {
            fail(e);
        }
    }

    // The XML is the last field: no parser follows.
    std::shared_ptr<kerrow::message_parser_interface> field_ended() override { return {}; }

    void last_field_ended() override {
        if (!failed_) {
            try {
                builder_.end_parse();
            } catch (std::runtime_error const& e) {
                fail(e);
            }
        }
        if (failed_)
            parse_failed(error_);
        else
            node_built(builder_.result());
    }

protected:
    virtual void node_built(node const& n) = 0;
    virtual void parse_failed(std::string const& error) = 0;

    Builder builder_;
    std::string error_;
    bool failed_ = false;

private:
    void fail(std::runtime_error const& e) {
        failed_ = true;
        error_ = e.what();
    }
};

} // namespace tollary::trevo
