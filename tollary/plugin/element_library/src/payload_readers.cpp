#include "element_library/payload_readers.hpp"

#include <cctype>
#include <istream>
#include <limits>
#include <ostream>
#include <sstream>

#include "trevo/treeutil/text.hpp"
#include "trevo/xml/xml_io.hpp"

namespace tollary::plugin {

namespace {

bool is_field_entry(trevo::node_impl const* n) {
    trevo::node_impl const* first = n->first_child();
    return !first || first->type() != trevo::node_types::element_node || first->name() != "entry";
}

void collect(trevo::node_impl* n, named_field_map& map) {
    if (n->type() != trevo::node_types::element_node) return;
    if (is_field_entry(n)) {
        map[n->get_entry_name()] = trevo::node(n);
        return;
    }
    for (trevo::node_impl* c : n->children()) collect(c, map);
}

} // namespace

void collect_named_fields(trevo::node const& root, named_field_map& map) {
    if (root) collect(root.get(), map);
}

void collect_named_fields_of_children(named_field_map& map, trevo::node const& node) {
    if (!node || node->type() == trevo::node_types::text_node) return;
    for (trevo::node_impl* c : node->children()) collect(c, map);
}

} // namespace tollary::plugin

namespace tollary::plugin::element_builder {

namespace {

void log_line(std::shared_ptr<kerrow::logger_base> const& logger, int level, std::string const& text) {
    if (logger) logger->log(level, text);
}

std::string flattened(trevo::node const& entry) {
    return entry ? trevo::treeutil::simple_flatten(trevo::const_node(entry.get())) : std::string();
}

// Optional sign and digits only, the whole text, within 32 bits.
bool parse_int32(std::string const& text, std::int32_t& out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        value = value * 10 + (text[i] - '0');
        if (value > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1) return false;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) return false;
    out = static_cast<std::int32_t>(value);
    return true;
}

// False on overflow of the 64-bit digits.
bool push_digit(std::uint64_t& digits, int digit) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    if (digits > (max - std::uint64_t(digit)) / 10) return false;
    digits = digits * 10 + std::uint64_t(digit);
    return true;
}

} // namespace

std::istream& operator>>(std::istream& in, xsd_decimal& value) {
    std::istream::sentry ok(in); // skips leading white space
    if (!ok) return in;
    xsd_decimal result;
    auto is_digit = [](int c) { return c != std::char_traits<char>::eof() && std::isdigit(c); };
    int c = in.peek();
    if (c == '-' || c == '+') {
        result.negative = c == '-';
        in.get();
        c = in.peek();
    }
    bool any = false;
    bool overflow = false;
    while (is_digit(c)) {
        any = true;
        int const digit = in.get() - '0';
        overflow = overflow || !push_digit(result.digits, digit);
        c = in.peek();
    }
    if (c == '.') {
        in.get();
        c = in.peek();
        while (is_digit(c)) {
            any = true;
            int const digit = in.get() - '0';
            overflow = overflow || !push_digit(result.digits, digit) ||
                       result.scale == std::numeric_limits<std::uint16_t>::max();
            if (!overflow) ++result.scale;
            c = in.peek();
        }
    }
    if (c == std::char_traits<char>::eof()) in.clear(in.rdstate() | std::ios::eofbit);
    if (!any || overflow) {
        in.setstate(std::ios::failbit);
        return in;
    }
    while (result.scale > 0 && result.digits % 10 == 0) {
        result.digits /= 10;
        --result.scale;
    }
    value = result;
    return in;
}

std::ostream& operator<<(std::ostream& out, xsd_decimal const& value) { return out << to_string(value); }

std::string to_string(xsd_decimal const& value) {
    std::string out = value.negative ? "-" : "";
    std::string const s = std::to_string(value.digits);
    std::size_t const scale = value.scale;
    if (scale == 0) return out + s;
    if (s.size() < scale) return out + "0." + std::string(scale - s.size(), '0') + s;
    if (s.size() == scale) return out + "0." + s;
    return out + s.substr(0, s.size() - scale) + "." + s.substr(s.size() - scale);
}

bool parse_xsd_decimal(std::string const& text, xsd_decimal& value) {
    std::istringstream in(text);
    xsd_decimal read;
    if (!(in >> read)) return false;
    if (in.peek() != std::char_traits<char>::eof()) return false;
    value = read;
    return true;
}

void read_typed_text(trevo::node const& entry, std::string const& xsd_type, morflib::field& field,
                     std::shared_ptr<kerrow::logger_base> const& logger) {
    std::string const text = flattened(entry);
    if (xsd_type.empty()) {
        field.set_value(text);
    } else if (xsd_type == "boolean") {
        if (text.empty() || text == "true" || text == "false") return field.set_value(text);
        std::int32_t number = 0;
        if (parse_int32(text, number)) return field.set_value(number != 0 ? "true" : "false");
        log_line(logger, 20, "Field '" + field.get_name() + "' expected Boolean value\n");
        field.set_value(text);
    } else if (xsd_type == "decimal") {
        xsd_decimal d;
        if (parse_xsd_decimal(text, d)) return field.set_value(to_string(d));
        log_line(logger, 20, "Field '" + field.get_name() + "' has invalid XSD decimal value '" + text + "'\n");
        field.set_value(text);
    } else {
        log_line(logger, 60, "Field '" + field.get_name() + "' has unknown XSD type '" + xsd_type + "'\n");
        field.set_value(text);
    }
}

std::string entry_text_or_xml(trevo::node const& entry) {
    trevo::node_impl* first = entry->first_child();
    if (first && first->type() == trevo::node_types::element_node && first->name() == "xml" &&
        first->first_child()) {
        std::ostringstream os;
        trevo::write_xml(trevo::node(first->first_child()), os);
        return os.str();
    }
    return flattened(entry);
}

morflib::payload get_data_payload(trevo::node const& element) {
    morflib::payload payload;
    trevo::node data(element->child("data"));
    if (!data) return payload;
    named_field_map fields;
    collect_named_fields(data, fields);
    for (auto const& [name, entry] : fields) {
        auto field = std::make_unique<morflib::field>(name, false);
        field->set_value(entry_text_or_xml(entry));
        payload.add_field(std::move(field));
    }
    return payload;
}

} // namespace tollary::plugin::element_builder
