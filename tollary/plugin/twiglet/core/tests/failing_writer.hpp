/*
 * Passes the calls of an XML walk on to a wrapped consumer until an element start has the name
 * "boom", where it throws instead, so that a failure in the middle of a walk can be produced at a
 * chosen place.
 */
#pragma once

// An XML writer for the tests whose walk fails at the element named "boom".

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "kerrow/xml/xml_writer.hpp"

namespace tollary::plugin::parlex {

class failing_writer : public kerrow::xml::xml_stream_tree_consumer {
public:
    // `thrown` throws what the walk fails with; by default a runtime error "boom".
    explicit failing_writer(std::shared_ptr<kerrow::xml::xml_stream_tree_consumer> real,
                            std::function<void()> thrown = {})
        : real_(std::move(real)), thrown_(std::move(thrown)) {}
    void set_ostream(std::ostream* out) override {
        real_->set_ostream(out);
        // Set after the forward, so a throw from the wrapped consumer leaves the former pointer
        // here.
        target = out;
    }
    void start_document() override { real_->start_document(); }
    void end_document() override { real_->end_document(); }
    void start_element(std::string const& name) override {
        // Tested before the forward: for a walk of a, then boom inside it, real_ has had the start
        // of a but neither the start of boom nor, from this call, an end for a.
        if (name == "boom") {
            // An empty function is skipped, and one that returns without throwing falls through to
            // the runtime error, so the start of "boom" never returns normally.
            if (thrown_) thrown_();
            throw std::runtime_error("boom");
        }
        real_->start_element(name);
    }
    void end_element(std::string const& name) override { real_->end_element(name); }
    void add_attribute(std::string const& name, std::string const& value) override {
        real_->add_attribute(name, value);
    }
    void start_body() override { real_->start_body(); }
    void characters(std::string const& text) override { real_->characters(text); }
    void inspect_attribute(std::string const& name, std::string const& value) override {
        real_->inspect_attribute(name, value);
    }
    void inspect_child_element(std::string const& name) override { real_->inspect_child_element(name); }
    void inspect_child_characters(std::string const& text) override { real_->inspect_child_characters(text); }
    // The stream last set, null before that; not owned, and not used for writing here.
    std::ostream* target = nullptr;

private:
    // Must not be null: the forwarding calls dereference it unchecked.
    std::shared_ptr<kerrow::xml::xml_stream_tree_consumer> real_;
    std::function<void()> thrown_;
};

} // namespace tollary::plugin::parlex
