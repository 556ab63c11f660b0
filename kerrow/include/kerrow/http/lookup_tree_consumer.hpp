#pragma once

// Reads the lookup tree from XML events. The outer element is the tree;
// each child element mounts one item:
//
//   <webhall>
//     <root id=""/>
//     <coffee id="coffee"/>
//     <fs_directory id="www" path="www" list_contents="false"/>
//     <entry name="fs_directory" type="fs_directory" id="files" path="/srv"/>
//   </webhall>
//
// The resource type is the `type` attribute, else the entry's name (the
// `name` attribute, else the element name); `id` is the mount path ("" or
// no `id` for the root: the document drops empty attributes). The other attributes go to the factory. Deeper elements
// are ignored.

#include "kerrow/http/lookup.hpp"
#include "kerrow/xml/tree_consumer.hpp"

#include <memory>
#include <string>

namespace kerrow::http {

class lookup_tree_consumer : public xml::non_inspecting_tree_consumer {
public:
    explicit lookup_tree_consumer(lookup_factory& factory, logger_ptr logger = nullptr);

    // The tree built so far; an empty one before any event.
    lookup_ptr get_root_lookup() const { return root_; }

    void start_document() override;
    void end_document() override;
    void start_element(std::string const& name) override;
    void end_element(std::string const& name) override;
    void add_attribute(std::string const& name, std::string const& value) override;
    void start_body() override;
    void characters(std::string const& text) override;

private:
    lookup_factory& factory_;
    logger_ptr logger_;
    std::shared_ptr<mount_lookup> root_;
    int depth_ = 0;
    std::string element_;
    lookup_factory::attributes attributes_;
};

} // namespace kerrow::http
