/*
 * Turns XML into a tree by sending parser events through a chain of filters whose last stage, the
 * consumer, hangs new nodes under a scratch element. The base class empties that element, drives
 * one cached producer and detaches the finished root as the result. The derived classes differ in
 * the chain they put behind the producer.
 */
#include "trevo/xml/document_builder.hpp"

#include <istream>

#include "direct_tree_builder.hpp"
#include "kerrow/xml/xml_producer.hpp"

namespace tollary::trevo {

// ---------------------------------------------------------------- base

document_builder_base::document_builder_base(document const& doc)
    : doc_(doc), scratch_(doc->create_element("tmp_root")) {}

document_builder_base::~document_builder_base() = default;

// Made on first use, not in the base constructor, because make_producer points at filters that are
// members of the derived class. Later parses reuse it.
std::shared_ptr<kerrow::xml::xml_producer> document_builder_base::producer() {
    if (!producer_) producer_ = make_producer();
    return producer_;
}

void document_builder_base::begin() {
    // What an earlier, failed parse built must never become a result.
    result_.reset();
    while (node_impl* c = scratch_->first_child()) scratch_->remove_child(node(c));
}

// A parse that throws skips take_result: result_ stays empty, and half-built nodes stay in the
// scratch element until the next begin.
void document_builder_base::parse(std::istream& in) {
    begin();
    producer()->parse(in);
    take_result();
}

void document_builder_base::start_parse() {
    begin();
    producer()->start_parse();
}

void document_builder_base::parse_chunk(kerrow::buffer_range bytes) { producer()->parse_chunk(bytes); }

void document_builder_base::end_parse() {
    producer()->end_parse();
    take_result();
}

// With nothing built, result_ ends up null. Otherwise it holds the root before the scratch element
// lets go of it.
void document_builder_base::take_result() {
    result_ = node(scratch_->first_child());
    if (result_) scratch_->remove_child(result_);
}

// ---------------------------------------------------------------- default

document_builder::document_builder(document const& doc, build_path path)
    : document_builder_base(doc),
      consumer_(doc, scratch_),
      dir_name_(&consumer_),
      decoder_(&dir_name_),
      whitespace_(&decoder_) {
    // The parser keeps a start tag's strings until its start_body, and the
    // whitespace filter passes them on as they are.
    decoder_.borrow_tag_events(true);
    if (path == build_path::direct && direct_tree_builder::usable(doc))
        direct_ = std::make_unique<direct_tree_builder>(doc, scratch_);
}

document_builder::~document_builder() = default;

std::shared_ptr<kerrow::xml::xml_producer> document_builder::make_producer() {
    if (direct_) {
        auto p = std::make_shared<kerrow::xml::xml_producer>(direct_.get());
        // Large documents build while Expat parses on a second thread.
        p->set_pipeline(kerrow::xml::pipeline_settings{});
        return p;
    }
    return std::make_shared<kerrow::xml::xml_producer>(first_stage());
}

// The events path leaves direct_ unset, since status_ has to feed the filter chain.
document_without_status_attribute_builder::document_without_status_attribute_builder(document const& doc)
    : document_builder(doc, build_path::events), status_(first_stage()) {}

document_without_status_attribute_builder::~document_without_status_attribute_builder() = default;

std::shared_ptr<kerrow::xml::xml_producer> document_without_status_attribute_builder::make_producer() {
    return std::make_shared<kerrow::xml::xml_producer>(&status_);
}

// ---------------------------------------------------------------- strict

strict_document_builder::strict_document_builder(document const& doc)
    : document_builder_base(doc),
      consumer_(doc, scratch_),
      decoder_(&consumer_),
      validator_(&decoder_),
      whitespace_(&validator_),
      status_(&whitespace_) {}

strict_document_builder::~strict_document_builder() = default;

// Events pass status_, whitespace_, validator_, decoder_, then consumer_. The validator stands
// before the decoder to see text still in base-64, and after status_ so that dropped attributes
// are not checked.
std::shared_ptr<kerrow::xml::xml_producer> strict_document_builder::make_producer() {
    return std::make_shared<kerrow::xml::xml_producer>(&status_);
}

} // namespace tollary::trevo
