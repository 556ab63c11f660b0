#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kerrow/xml/xml_producer.hpp"
#include "trevo/attribute_map.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::trevo {

class MemElement;

// read_xml's pipeline (whitespace_ignoring_filter, b64_decoding_tree_filter,
// dir_name_tree_filter, tree_consumer below `parent`) as one stage taking
// the parse itself: the same tree, the same errors and messages, built
// without the event stream. Each element is built detached, which nobody
// can hear, and appended to its open parent with the naming rules of
// insert_before; a finished top-level element (and text at the top level)
// reaches `parent` through insert_before, as with tree_consumer.
//
// For documents that are exactly memory_document, whose nodes it makes
// itself (see usable).
class direct_tree_builder final : public kerrow::xml::xml_parse_sink {
public:
    direct_tree_builder(document const& doc, node const& parent);
    ~direct_tree_builder() override;

    static bool usable(document const& doc) noexcept;

    void start_document() override;
    void start_element(std::string_view name, std::span<kerrow::xml::parsed_attribute const> attributes) override;
    void end_element() override;
    void characters(std::string_view text) override;
    void end_document() override;
    // It ignores them, as whitespace_ignoring_filter does.
    bool drops_blank_text() const noexcept override { return true; }

private:
    struct open_element {
        node handle;
        MemElement* element;
        bool text_b64;
        std::string name; // as read; kept only for the messages of base-64 text
    };

    // kerrow::is_valid_xml_name, remembering the last valid name of each
    // short size: documents repeat a few tags and attribute names.
    bool valid_name(std::string_view name);
    std::string const* known_name(std::string_view name) const noexcept;
    void set_attribute(MemElement& e, std::string_view name, std::string_view value);

    document doc_;
    node parent_;
    std::vector<open_element> open_;
    struct attribute {
        std::string_view name;
        std::string_view value;
        bool mark; // "encoding" or "attribute_encoding" with "" or "base-64"
    };
    std::vector<attribute> attributes_; // of the current start tag
    // Start tags with more attributes than this store them in one batch.
    static constexpr std::size_t batch_threshold = 16;
    std::vector<attribute_map::value_type> batch_;
    std::array<std::string, 32> valid_names_;
    std::string tag_; // scratch strings, kept between elements
    std::string escaped_tag_;
    std::string value_;
    std::string repaired_;
    std::string wanted_;
};

} // namespace tollary::trevo
