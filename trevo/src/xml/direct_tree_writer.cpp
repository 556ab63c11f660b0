#include "direct_tree_writer.hpp"

#include <algorithm>
#include <type_traits>

#include "internals.hpp"
#include "kerrow/core/base64.hpp"
#include "kerrow/xml/b64_tree_filter.hpp"
#include "kerrow/xml/escape.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "trevo/mem_nodes.hpp"
#include "trevo/memory_document.hpp"

namespace tollary::trevo {

// A content's class tells its node's: parent_data for MemElement and
// memory_document, text_data for MemText, the only node classes.
static_assert(std::is_final_v<MemElement> && std::is_final_v<MemText> && std::is_final_v<memory_document>);

namespace {

using kerrow::xml::b64_tag_marks;

// The block's size, that of the xml_ostream's held output.
constexpr std::size_t block_size = 64 * 1024;
// Texts up to this size are escaped straight into the block (their escaped
// form fits in it whatever they hold); longer ones go through a string.
constexpr std::size_t short_text = block_size / 16;
// As pretty_xml_writer: deeper levels share the last indentation.
constexpr std::size_t max_indent_levels = 40;

std::string const name_attribute = "name";

// The escaped form of a name that is not valid, as xml_writer writes it.
std::string_view escaped_name(std::string_view name, std::string& escaped) {
    escaped = kerrow::xml_escape_non_valid_element_characters_with_special_words(name);
    return escaped;
}

parent_data const& as_parent(node_data const& c) noexcept { return static_cast<parent_data const&>(c); }

// The walk is bound by the latency of the tree's memory: while a child is
// written, what the child some places after it reads first is fetched.
// Contents, their attribute blocks and text bytes lie apart, each in
// document order.
constexpr std::size_t fetch_ahead = 4;

void prefetch_child(node_data const& d) noexcept {
    if (!d.is_parent()) {
        __builtin_prefetch(d.tag_or_text().data());
        return;
    }
    parent_data const& p = as_parent(d);
    child_data_list const& children = p.get_children();
    if (!children.empty()) __builtin_prefetch(children.front().get());
    // The block's address, without reading the block.
    __builtin_prefetch(p.attribute_range().begin());
}

// The bytes of the first text of a child fetched earlier.
void prefetch_grandchild_text(node_data const& d) noexcept {
    if (!d.is_parent()) return;
    child_data_list const& children = as_parent(d).get_children();
    if (!children.empty() && !children.front()->is_parent())
        __builtin_prefetch(children.front()->tag_or_text().data());
}

} // namespace

direct_tree_writer::direct_tree_writer(std::ostream& out, bool indent)
    : out_(out), indent_(indent), block_(std::make_unique<char[]>(block_size)) {
    at_ = block_.get();
    end_ = at_ + block_size;
}

direct_tree_writer::~direct_tree_writer() {
    try {
        hand_over();
    } catch (...) {
        // A destructor must not throw; the stream keeps its error state.
    }
}

bool direct_tree_writer::usable(std::ostream const& out) noexcept { return kerrow::xml::xml_ostream::can_hold(out); }

void direct_tree_writer::write(node_impl const& n) {
    node_data const& content = *node_internals::content_of(n);
    switch (n.type()) {
    case node_types::element_node:
    case node_types::document_node: element(&n, content, 0, nullptr); break;
    // Text at the top level is never encoded.
    case node_types::text_node: text(content.tag_or_text()); break;
    default: break;
    }
    hand_over();
}

void direct_tree_writer::write_snapshot(node_data const& content) {
    snapshot_ = true;
    if (content.is_parent())
        element(nullptr, content, 0, nullptr);
    else
        text(content.tag_or_text());
    hand_over();
}

// The producer's walk_in_place, with the filter's and the writer's
// decisions for the element taken on the way: the children are those in
// the content's list up to the first without a live node, the content of
// each read in place (a live child's content is the one its parent lists).
void direct_tree_writer::element(node_impl const* owner, node_data const& c, std::size_t depth,
                                 open_element* parent) {
    // Elements carry valid tags. The document node's content carries
    // "#DOCUMENT", and the document node is written under its name().
    std::string const* tag = &c.tag_or_text();
    std::string document_tag;
    std::string escaped;
    std::string_view name = *tag;
    if (!valid_names_.valid(*tag)) {
        if (owner && owner->type() == node_types::document_node) tag = &(document_tag = owner->name());
        name = valid_names_.valid(*tag) ? std::string_view(*tag) : escaped_name(*tag, escaped);
    }

    if (parent) {
        if (indent_ && !parent->mixed) indent_line(depth);
        parent->has_element_children = true;
    }
    if (name.size() < short_text) {
        reserve(name.size() + 2);
        close_start_tag();
        put('<');
        put_short(name);
    } else {
        reserve(2);
        close_start_tag();
        put('<');
        put_any(name);
    }
    start_tag_open_ = true;

    child_data_list const& children = as_parent(c).get_children();
    std::size_t live = 0;
    while (live < children.size() && (snapshot_ || children[live]->owner())) ++live;
    // The announcements of the text children: whether the element holds
    // text, and whether its texts go base-64.
    open_element self;
    bool text_b64 = false;
    for (std::size_t k = 0; k < live; ++k) {
        node_data const& d = *children[k];
        if (d.is_parent()) continue;
        std::string const& t = d.tag_or_text();
        if (!t.empty()) self.mixed = true;
        if (!text_b64 && b64_tag_marks::text_needs(t)) text_b64 = true;
    }
    attributes(c, *tag, text_b64);

    for (std::size_t k = 0; k < live; ++k) {
        if (k + fetch_ahead < live) prefetch_child(*children[k + fetch_ahead]);
        if (k + fetch_ahead / 2 < live) prefetch_grandchild_text(*children[k + fetch_ahead / 2]);
        node_data const& d = *children[k];
        if (d.is_parent()) {
            if (!held_.empty()) flush_held(self);
            element(snapshot_ ? nullptr : d.owner(), d, depth + 1, &self);
            continue;
        }
        std::string const& t = d.tag_or_text();
        if (text_b64) {
            held_ += t;
        } else if (!t.empty()) {
            self.mixed = true;
            text(t);
        }
    }
    if (!held_.empty()) flush_held(self);

    if (indent_ && self.has_element_children && !self.mixed) indent_line(depth);
    if (start_tag_open_) {
        reserve(2);
        put('/');
        put('>');
        start_tag_open_ = false;
    } else if (name.size() < short_text) {
        reserve(name.size() + 3);
        put('<');
        put('/');
        put_short(name);
        put('>');
    } else {
        reserve(2);
        put('<');
        put('/');
        put_any(name);
        reserve(1);
        put('>');
    }
    if (indent_ && depth == 0) {
        reserve(1);
        put('\n');
    }
}

// The stored attributes in order, then "name" when the entry name is not
// the tag. Checked one by one (marks, duplicates, names to escape) only
// when the tag needs it.
void direct_tree_writer::attributes(node_data const& c, std::string const& tag, bool text_b64) {
    attribute_map const& stored = as_parent(c).attribute_range();
    bool attributes_b64 = false;
    bool check = text_b64;
    for (auto const& [name, value] : stored) {
        if (!attributes_b64 && b64_tag_marks::attribute_needs(name, value)) attributes_b64 = true;
        if (!check && (b64_tag_marks::is_mark_name(name) || name == name_attribute || !valid_names_.valid(name)))
            check = true;
    }
    if (check || attributes_b64) return checked_attributes(c, tag, text_b64, attributes_b64);
    for (auto const& [name, value] : stored) attribute(name, value);
    std::string const& entry_name = c.get_entry_name();
    if (entry_name != tag) attribute(name_attribute, entry_name);
}

// The filter's general order: its marks, then the attributes it keeps
// (values encoded as it decided), then "name"; the writer escapes names
// and keeps the first of a repeated one.
void direct_tree_writer::checked_attributes(node_data const& c, std::string const& tag, bool text_b64,
                                            bool attributes_b64) {
    tag_attributes_.clear();
    b64_tag_marks const marks{text_b64, attributes_b64};
    if (text_b64) checked_attribute(b64_tag_marks::text_mark(), b64_tag_marks::value());
    if (attributes_b64) checked_attribute(b64_tag_marks::attribute_mark(), b64_tag_marks::value());
    for (auto const& [name, value] : as_parent(c).attribute_range()) {
        if (!marks.keeps(name, value)) continue;
        if (marks.encodes(name))
            checked_attribute(name, kerrow::b64encode(value));
        else
            checked_attribute(name, value);
    }
    std::string const& entry_name = c.get_entry_name();
    if (entry_name != tag) checked_attribute(name_attribute, entry_name);
}

void direct_tree_writer::checked_attribute(std::string_view name, std::string_view value) {
    std::string escaped;
    std::string_view const written = valid_names_.valid(name) ? name : escaped_name(name, escaped);
    if (!tag_attributes_.emplace(written).second) return;
    attribute(written, value);
}

void direct_tree_writer::attribute(std::string_view name, std::string_view value) {
    if (name.size() + value.size() < short_text) {
        reserve(4 + name.size() + kerrow::xml_escaped_size_bound(value.size()));
        put(' ');
        put_short(name);
        put('=');
        put('"');
        at_ = kerrow::xml_escape_text_to(at_, value);
        put('"');
        return;
    }
    reserve(1);
    put(' ');
    put_any(name);
    reserve(2);
    put('=');
    put('"');
    scratch_ = kerrow::xml_escape_text(value);
    put_any(scratch_);
    reserve(1);
    put('"');
}

// Character data: an empty text writes nothing and leaves the start tag open.
void direct_tree_writer::text(std::string_view t) {
    if (t.empty()) return;
    if (t.size() < short_text) {
        reserve(1 + kerrow::xml_escaped_size_bound(t.size()));
        close_start_tag();
        at_ = kerrow::xml_escape_text_to(at_, t);
        return;
    }
    reserve(1);
    close_start_tag();
    scratch_ = kerrow::xml_escape_text(t);
    put_any(scratch_);
}

// Adjacent texts of a base-64 element as one.
void direct_tree_writer::flush_held(open_element& e) {
    std::string const encoded = kerrow::b64encode(held_);
    held_.clear();
    if (encoded.empty()) return;
    e.mixed = true;
    text(encoded);
}

void direct_tree_writer::indent_line(std::size_t depth) {
    static std::string const spaces = "\n" + std::string(2 * max_indent_levels, ' ');
    std::string_view const line = std::string_view(spaces).substr(0, 1 + 2 * std::min(depth, max_indent_levels));
    reserve(1 + line.size());
    close_start_tag();
    put_short(line);
}

void direct_tree_writer::put_any(std::string_view s) {
    while (!s.empty()) {
        if (at_ == end_) hand_over();
        std::size_t const n = std::min(s.size(), static_cast<std::size_t>(end_ - at_));
        std::copy_n(s.data(), n, at_);
        at_ += n;
        s.remove_prefix(n);
    }
}

void direct_tree_writer::hand_over() {
    char* const start = block_.get();
    if (at_ == start) return;
    std::size_t const n = static_cast<std::size_t>(at_ - start);
    at_ = start;
    kerrow::xml::xml_ostream::write_block(out_, start, n);
}

} // namespace tollary::trevo
