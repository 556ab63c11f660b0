#include "kerrow/xml/xml_ostream.hpp"

#include "kerrow/xml/escape.hpp"

#include <charconv>
#include <ostream>
#include <stdexcept>

namespace kerrow::xml {

xml_ostream_base::~xml_ostream_base() = default;

void xml_ostream_base::write_text(std::string_view text) {
    if (text.empty() && state != 2) return;
    if (state == 1) {
        write_tag_close();
        state = 0;
    }
    std::string escaped;
    switch (encoding) {
    case 0:
        if (needs_xml_escaping(text)) escaped = xml_escape_text(text);
        break;
    case 1:
        if (needs_xml_utf8_escaping(text, 127)) escaped = xml_escape_utf8_text(text, 127);
        break;
    default: throw std::runtime_error("encoding implementation missing");
    }
    std::string_view out = escaped.empty() ? text : std::string_view(escaped);
    if (state == 2)
        write_attribute_value(out);
    else
        write_content(out);
}

void xml_ostream_base::start_attribute(std::string_view name) {
    if (state != 1) {
        write_quote();
        state = 1;
    }
    write_space();
    write_attribute_name(name);
    write_equals();
    write_quote();
    state = 2;
}

void xml_ostream_base::end_attribute() {
    if (state != 1) {
        write_quote();
        state = 1;
    }
}

void xml_ostream_base::close_start_tag() {
    if (state == 2) write_quote();
    if (state != 0) write_tag_close();
    state = 0;
}

void xml_ostream_base::start_element(std::string_view name) {
    close_start_tag();
    write_tag_open();
    write_tag_name(name);
    state = 1;
}

void xml_ostream_base::end_element(std::string_view name) {
    if (state == 2) write_quote();
    if (state != 0)
        write_empty_tag_close();
    else
        write_end_tag(name);
    state = 0;
}

void xml_ostream_base::write_number(long long value) {
    close_start_tag();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    write_content(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

void xml_ostream_base::write_markup(std::string_view text) {
    if (state == 1) {
        write_tag_close();
        state = 0;
    }
    write_raw(text);
}

std::ostream& xml_ostream_base::stream() {
    close_start_tag();
    if (!target) throw std::logic_error("xml_ostream has no target stream");
    return *target;
}

void xml_ostream::put(std::string_view bytes) {
    if (target) target->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void xml_ostream::write_tag_open() { put("<"); }
void xml_ostream::write_tag_name(std::string_view name) { put(name); }
void xml_ostream::write_tag_close() { put(">"); }
void xml_ostream::write_end_tag(std::string_view name) {
    put("</");
    put(name);
    put(">");
}
void xml_ostream::write_empty_tag_close() { put("/>"); }
void xml_ostream::write_space() { put(" "); }
void xml_ostream::write_content(std::string_view text) { put(text); }
void xml_ostream::write_raw(std::string_view text) { put(text); }
void xml_ostream::write_attribute_name(std::string_view name) { put(name); }
void xml_ostream::write_quote() { put("\""); }
void xml_ostream::write_equals() { put("="); }
void xml_ostream::write_attribute_value(std::string_view text) { put(text); }

scoped_element::scoped_element(xml_ostream_base& out, std::string name) : out_(&out), name_(std::move(name)) {
    out_->start_element(name_);
}

scoped_element::~scoped_element() {
    try {
        out_->end_element(name_);
    } catch (...) {
        // A destructor must not throw; a failing stream keeps its error state.
    }
}

} // namespace kerrow::xml
