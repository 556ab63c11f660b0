/*
 * Turns a sequence of element, attribute and text events into calls on an xml_ostream_base. The
 * stack of open elements supplies the name for each end tag and notes whether an element holds
 * text or child elements, which decides where indentation may go. Attributes are taken only from
 * start_element until the first non-empty text or the end of the element, and a name repeated
 * within one tag is dropped.
 */
#include "kerrow/xml/xml_writer.hpp"

#include "kerrow/xml/escape.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "xml/xml_chars.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kerrow::xml {

namespace {

// Deeper levels share the last indentation, so that pathological nesting
// keeps the output linear in the input.
constexpr std::size_t max_indent_levels = 40;
constexpr std::size_t few_attributes = 16;

// Equal sizes assumed.
bool same_bytes(std::string const& a, std::string const& b) noexcept {
    return detail::same_bytes(a.data(), b.data(), a.size());
}

} // namespace

// The name itself when it is an XML name, else its escaped form in a
// scratch string.
std::string const& xml_writer::xml_name(std::string const& name) {
    // The scratch is overwritten by the next name that needs escaping, so the returned reference
    // must not be kept across calls.
    if (valid_names_.valid(name)) return name;
    name_scratch_ = xml_escape_non_valid_element_characters_with_special_words(name);
    return name_scratch_;
}

xml_writer::xml_writer(xml_ostream_base* out, bool indent) : out_(out), indent_(indent) {}

void xml_writer::set_ostream(std::ostream* out) { out_->target = out; }

void xml_writer::start_document() {
    open_.clear();
    tag_open_ = false;
}

void xml_writer::end_document() {}

void xml_writer::indent_line(std::size_t depth) {
    // One newline and 80 spaces, cut to length: depth 3 takes 7 characters, depth 50 takes all 81.
    static std::string const spaces = "\n" + std::string(2 * max_indent_levels, ' ');
    out_->close_start_tag();
    out_->write_markup(std::string_view(spaces).substr(0, 1 + 2 * std::min(depth, max_indent_levels)));
}

void xml_writer::start_element(std::string const& name) {
    if (!open_.empty()) {
        open_element& parent = open_.back();
        // Once an element holds text, added whitespace would become part of that text, so its
        // children stay on the line. The size is read before the push: a child of the root gets
        // depth 1.
        if (indent_ && !parent.mixed) indent_line(open_.size());
        parent.has_element_children = true;
    }
    open_.push_back(open_element{xml_name(name)});
    out_->start_element(open_.back().name);
    tag_open_ = true;
    tag_attribute_count_ = 0;
    if (!many_tag_attributes_.empty()) many_tag_attributes_.clear();
}

bool xml_writer::first_attribute_of_tag(std::string const& name) {
    // A non-empty set means this tag has outgrown the linear search.
    if (!many_tag_attributes_.empty()) return many_tag_attributes_.insert(name).second;
    for (std::size_t k = 0; k < tag_attribute_count_; ++k) {
        std::string const& seen = tag_attributes_[k];
        if (seen.size() == name.size() && same_bytes(seen, name)) return false;
    }
    // The strings are kept between tags and assigned in place.
    if (tag_attribute_count_ < tag_attributes_.size())
        tag_attributes_[tag_attribute_count_] = name;
    else
        tag_attributes_.push_back(name);
    ++tag_attribute_count_;
    // The 17th distinct name moves all 17 into the set; the zeroed count is not consulted again in
    // this tag.
    if (tag_attribute_count_ > few_attributes) {
        many_tag_attributes_.insert(tag_attributes_.begin(), tag_attributes_.begin() + tag_attribute_count_);
        tag_attribute_count_ = 0;
    }
    return true;
}

void xml_writer::add_attribute(std::string const& name, std::string const& value) {
    // Attributes after the start tag has been closed have nowhere to go.
    if (!tag_open_) return;
    std::string const& attribute = xml_name(name);
    // Names are compared after escaping, and the first value wins.
    if (!first_attribute_of_tag(attribute)) return;
    out_->start_attribute(attribute);
    out_->write_text(value);
    out_->end_attribute();
}

void xml_writer::start_body() {}

void xml_writer::characters(std::string const& text) {
    // Empty text leaves the start tag open, so attributes may still follow.
    if (text.empty()) return;
    tag_open_ = false;
    if (!open_.empty()) open_.back().mixed = true;
    out_->write_text(text);
}

void xml_writer::end_element(std::string const&) {
    if (open_.empty()) return;
    {
        // The element is closed also when writing throws, as before.
        struct pop_at_exit {
            // Popping at the end of the block keeps `element` valid while it is written, and lets
            // the check after the block see the emptied stack.
            std::vector<open_element>& open;
            ~pop_at_exit() { open.pop_back(); }
        } pop{open_};
        open_element const& element = open_.back();
        tag_open_ = false;
        if (indent_ && element.has_element_children && !element.mixed) indent_line(open_.size() - 1);
        out_->end_element(element.name);
    }
    if (indent_ && open_.empty()) out_->write_markup("\n");
}

void xml_writer::inspect_attribute(std::string const&, std::string const&) {}
void xml_writer::inspect_child_element(std::string const&) {}

void xml_writer::inspect_child_characters(std::string const& text) {
    // Marks the element before its content is written, so children ahead of the text are not
    // indented either.
    if (tag_open_ && !text.empty() && !open_.empty()) open_.back().mixed = true;
}

} // namespace kerrow::xml
