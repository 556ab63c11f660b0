#pragma once

#include <string>

namespace kerrow::xml {

// Receiver of a stream of XML events; every text is UTF-8.
//
// A stream is framed by start_document and end_document. One element gives:
// start_element; the announcements (inspect_child_element or
// inspect_child_characters once per child in order, then inspect_attribute
// per attribute); add_attribute per attribute; start_body; the events of
// its children in order (text as characters); end_element. Announcements
// are optional: a producer that cannot look ahead (the parser) announces
// only the attributes.
class tree_consumer {
public:
    virtual ~tree_consumer();
    virtual void start_document() = 0;
    virtual void end_document() = 0;
    virtual void start_element(std::string const& name) = 0;
    virtual void end_element(std::string const& name) = 0;
    virtual void add_attribute(std::string const& name, std::string const& value) = 0;
    // The element's attributes are complete.
    virtual void start_body() = 0;
    virtual void characters(std::string const& text) = 0;
    virtual void inspect_attribute(std::string const& name, std::string const& value) = 0;
    virtual void inspect_child_element(std::string const& name) = 0;
    virtual void inspect_child_characters(std::string const& text) = 0;
};

// A consumer that ignores the announcements.
class non_inspecting_tree_consumer : public virtual tree_consumer {
public:
    void inspect_attribute(std::string const& name, std::string const& value) override;
    void inspect_child_element(std::string const& name) override;
    void inspect_child_characters(std::string const& text) override;
};

} // namespace kerrow::xml
