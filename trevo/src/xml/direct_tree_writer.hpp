#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "kerrow/xml/xml_ostream.hpp"

namespace tollary::trevo {

class node_impl;
class node_data;

// write_xml's and write_compact_xml's pipeline (tree_producer walking the
// live tree in place, b64_encoding_tree_filter, pretty or compact
// xml_writer, an xml_ostream holding its output) as one walk of the tree:
// the same bytes, formatted straight into a block of its own that reaches
// the stream whole, as the held output does.
//
// Only for streams the xml_ostream would hold output for (see usable):
// for any other, each piece of markup is its own write, and the pipeline
// keeps doing that.
class direct_tree_writer {
public:
    direct_tree_writer(std::ostream& out, bool indent);
    // Hands over what is still held, also when writing failed.
    ~direct_tree_writer();
    direct_tree_writer(direct_tree_writer const&) = delete;
    direct_tree_writer& operator=(direct_tree_writer const&) = delete;

    static bool usable(std::ostream const& out) noexcept;

    // The subtree of `n`, as the pipeline writes it.
    void write(node_impl const& n);
    // The same of an element's or a text's snapshot: every child its
    // content lists, no live node read (any thread, no lock).
    void write_snapshot(node_data const& content);

private:
    // What the writer knows of an open element.
    struct open_element {
        bool mixed = false; // holds text: nothing is added inside
        bool has_element_children = false;
    };

    void element(node_impl const* owner, node_data const& content, std::size_t depth, open_element* parent);
    void attributes(node_data const& content, std::string const& tag, bool text_b64);
    void checked_attributes(node_data const& content, std::string const& tag, bool text_b64, bool attributes_b64);
    void checked_attribute(std::string_view name, std::string_view value);
    void attribute(std::string_view name, std::string_view value);
    void text(std::string_view text);
    void flush_held(open_element& e);
    void indent_line(std::size_t depth);

    // The output block.
    void close_start_tag() {
        if (start_tag_open_) {
            *at_++ = '>';
            start_tag_open_ = false;
        }
    }
    // Room for n bytes (n at most the block's size).
    void reserve(std::size_t n) {
        if (static_cast<std::size_t>(end_ - at_) < n) hand_over();
    }
    void put(char c) { *at_++ = c; }
    // After reserve(s.size()).
    void put_short(std::string_view s) {
        kerrow::xml::detail::copy_bytes(at_, s.data(), s.size());
        at_ += s.size();
    }
    void put_any(std::string_view s);   // any size
    void hand_over();

    std::ostream& out_;
    bool const indent_;
    bool start_tag_open_ = false; // ">" of the last start tag not written yet
    bool snapshot_ = false;       // contents of a snapshot: no owners read
    std::unique_ptr<char[]> block_;
    char* at_;
    char* end_;
    std::string held_;   // texts of a base-64 element, encoded when a child or its end comes
    std::string scratch_; // an encoded or escaped value for one write
    kerrow::xml::detail::valid_name_memo<16> valid_names_;
    std::unordered_set<std::string> tag_attributes_; // names written in a start tag that is checked
};

} // namespace tollary::trevo
