#pragma once

#include <iosfwd>
#include <memory>

#include "kerrow/core/buffer_range.hpp"
#include "kerrow/xml/b64_tree_filter.hpp"
#include "kerrow/xml/whitespace_ignoring_filter.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "trevo/xml/tree_consumer.hpp"
#include "trevo/xml/tree_filters.hpp"

namespace kerrow::xml {
class xml_producer;
}

namespace tollary::trevo {

// Builds one XML document into a new detached element of a document: the
// parser feeds a pipeline of filters that ends in a tree_consumer below a
// scratch element "tmp_root"; when the parse has ended well, the built
// element is taken out of the scratch element as the result. Whatever a
// failed parse built stays below the scratch element and is released with
// the builder (or dropped when the next parse starts).
//
// The stages are members linked to each other, so a builder is neither
// copied nor moved. Runs under the document lock.
class document_builder_base {
public:
    explicit document_builder_base(document const& doc);
    virtual ~document_builder_base();
    document_builder_base(document_builder_base const&) = delete;
    document_builder_base& operator=(document_builder_base const&) = delete;

    // Made by make_producer on first use, the same one afterwards.
    std::shared_ptr<kerrow::xml::xml_producer> producer();

    // The whole stream, then take_result. Parse failures are
    // kerrow::xml::parse_error; filters and node operations raise their own.
    void parse(std::istream& in);
    // Incremental form; each start_parse begins afresh.
    void start_parse();
    void parse_chunk(kerrow::buffer_range bytes);
    void end_parse();

    // The scratch element's first child becomes the result, detached.
    void take_result();
    // Null until a parse has ended well, or when it built nothing.
    node result() const { return result_; }

protected:
    // A new parser whose target is the first stage of the pipeline.
    virtual std::shared_ptr<kerrow::xml::xml_producer> make_producer() = 0;

    document doc_;
    node scratch_;

private:
    void begin();

    node result_;
    std::shared_ptr<kerrow::xml::xml_producer> producer_;
};

class direct_tree_builder;

// How a document_builder gives the parse to its pipeline.
enum class build_path {
    // One stage that builds the tree straight from the parser's callbacks
    // (for documents that are exactly memory_document; others take events).
    direct,
    // The chain of filter objects, event by event.
    events,
};

// The pipeline of read_xml: whitespace_ignoring_filter,
// b64_decoding_tree_filter, dir_name_tree_filter, tree_consumer. Both
// paths build the same tree and fail with the same errors.
class document_builder : public document_builder_base {
public:
    explicit document_builder(document const& doc, build_path path = build_path::direct);
    ~document_builder() override;

protected:
    std::shared_ptr<kerrow::xml::xml_producer> make_producer() override;
    kerrow::xml::tree_consumer* first_stage() noexcept { return &whitespace_; }

private:
    tree_consumer consumer_;
    dir_name_tree_filter dir_name_;
    kerrow::xml::b64_decoding_tree_filter decoder_;
    kerrow::xml::whitespace_ignoring_filter whitespace_;
    std::unique_ptr<direct_tree_builder> direct_; // null: events
};

// status_attribute_tree_filter in front of the document_builder pipeline.
class document_without_status_attribute_builder : public document_builder {
public:
    explicit document_without_status_attribute_builder(document const& doc);
    ~document_without_status_attribute_builder() override;

protected:
    std::shared_ptr<kerrow::xml::xml_producer> make_producer() override;

private:
    status_attribute_tree_filter status_;
};

// For XML from clients: status_attribute_tree_filter,
// whitespace_ignoring_filter, validating_tree_filter,
// b64_decoding_tree_filter, tree_consumer.
class strict_document_builder : public document_builder_base {
public:
    explicit strict_document_builder(document const& doc);
    ~strict_document_builder() override;

protected:
    std::shared_ptr<kerrow::xml::xml_producer> make_producer() override;

private:
    tree_consumer consumer_;
    kerrow::xml::b64_decoding_tree_filter decoder_;
    validating_tree_filter validator_;
    kerrow::xml::whitespace_ignoring_filter whitespace_;
    status_attribute_tree_filter status_;
};

} // namespace tollary::trevo
