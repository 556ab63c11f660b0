#pragma once

#include <deque>
#include <string>

#include "kerrow/xml/tree_filter.hpp"
#include "trevo/errors.hpp"

namespace tollary::trevo {

// Entry names cannot hold "/": a "name" holding one is forwarded with each
// "/" written "_slash_", followed by "dir_name" with the value as read.
// Only add_attribute is changed; announcements pass unchanged.
class dir_name_tree_filter : public kerrow::xml::tree_filter {
public:
    dir_name_tree_filter() noexcept = default;
    explicit dir_name_tree_filter(kerrow::xml::tree_consumer* target) noexcept : tree_filter(target) {}

    void add_attribute(std::string const& name, std::string const& value) override;
};

// Drops the run-state attribute "status" (exactly that name); its
// announcement passes unchanged.
class status_attribute_tree_filter : public kerrow::xml::tree_filter {
public:
    explicit status_attribute_tree_filter(kerrow::xml::tree_consumer* target) noexcept : tree_filter(target) {}

    void add_attribute(std::string const& name, std::string const& value) override;
};

// XML from a client that breaks the tree's rules.
class validation_error : public trevo_error {
public:
    explicit validation_error(std::string const& message) : trevo_error(message) {}
};

// Refuses XML that breaks the tree's rules with a validation_error naming
// the fault: an "encoding" or "attribute_encoding" other than "" or
// "base-64", a value marked base-64 that is not, a "name" holding "/",
// text outside any element. The marks are consumed here as attributes;
// their announcements go on, so a decoding stage behind still sees them.
// Nothing is forwarded for the offending event.
class validating_tree_filter : public kerrow::xml::tree_filter {
public:
    explicit validating_tree_filter(kerrow::xml::tree_consumer* target) noexcept : tree_filter(target) {}

    // Starts with no element open.
    void start_document() override;
    void end_document() override;
    void start_element(std::string const& name) override;
    void end_element(std::string const& name) override;
    void add_attribute(std::string const& name, std::string const& value) override;
    void characters(std::string const& text) override;
    void inspect_attribute(std::string const& name, std::string const& value) override;

private:
    // The current element's attribute values are base-64.
    bool attributes_base64 = false;
    // One entry per open element: its text is base-64.
    std::deque<bool> text_base64;
};

} // namespace tollary::trevo
