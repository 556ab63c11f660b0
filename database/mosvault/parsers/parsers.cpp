#include "mosvault/parsers.hpp"

#include <climits>
#include <new>

#include "kerrow/xml/escape.hpp"

namespace plexogateway::plugin {

expat_parser::expat_parser(std::string const& encoding)
    : parser_(XML_ParserCreate_MM(encoding.empty() ? nullptr : encoding.c_str(), nullptr, nullptr)) {
    if (!parser_) throw std::bad_alloc();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &expat_parser::start, &expat_parser::finish);
    XML_SetCharacterDataHandler(parser_, &expat_parser::characters);
}

expat_parser::~expat_parser() { XML_ParserFree(parser_); }

bool expat_parser::parse(std::string const& text) {
    // Expat takes an int length: a text past it is no message of ours.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
    return XML_Parse(parser_, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
}

void XMLCALL expat_parser::start(void* self, XML_Char const* name, XML_Char const** attrs) {
    attributes list;
    for (int i = 0; attrs[i]; i += 2) list.emplace_back(attrs[i], attrs[i + 1]);
    static_cast<expat_parser*>(self)->on_start_element(name, list);
}

void XMLCALL expat_parser::finish(void* self, XML_Char const* name) {
    static_cast<expat_parser*>(self)->on_end_element(name);
}

void XMLCALL expat_parser::characters(void* self, XML_Char const* text, int length) {
    static_cast<expat_parser*>(self)->on_character_data(std::string(text, static_cast<std::size_t>(length)));
}

void elementparser::on_start_element(std::string const& name, attributes const& attrs) {
    if (!collecting_ && name == "entry") {
        for (auto const& [key, value] : attrs)
            if (key == "name" && value == "data") {
                collecting_ = true;
                entry_depth_ = depth_;
                break;
            }
    }
    if (collecting_) {
        out_ += '<';
        out_ += name;
        for (auto const& [key, value] : attrs) {
            out_ += ' ';
            out_ += key;
            out_ += "=\"";
            out_ += kerrow::xml_escape_text(value);
            out_ += '"';
        }
        out_ += '>';
    }
    ++depth_;
}

void elementparser::on_end_element(std::string const& name) {
    if (collecting_) {
        out_ += "</";
        out_ += name;
        out_ += '>';
    }
    --depth_;
    if (depth_ == entry_depth_) collecting_ = false;
}

void elementparser::on_character_data(std::string const& text) {
    if (collecting_) out_ += kerrow::xml_escape_text(text);
}

namespace {

char const* const field_names[] = {"ACTION",     "TABLE",  "DNR",          "PID",         "TEMPLATE_NAME",
                                   "KONSEPT",    "GRUPPE", "DESCRIPTION",  "SAVED_DATE",  "VARIANT",
                                   "STATUS",     "LIB_TEMPLATE", "STOP_POINTS", "DUR"};

} // namespace

std::string* dbparser::field(int selector) {
    switch (selector) {
    case 1: return &fields_.action;
    case 2: return &fields_.table;
    case 3: return &fields_.dnr;
    case 4: return &fields_.pid;
    case 5: return &fields_.template_name;
    case 6: return &fields_.konsept;
    case 7: return &fields_.gruppe;
    case 8: return &fields_.description;
    case 9: return &fields_.saved_date;
    case 10: return &fields_.variant;
    case 11: return &fields_.status;
    case 12: return &fields_.lib_template;
    case 13: return &fields_.stop_points;
    case 14: return &fields_.dur;
    default: return nullptr;
    }
}

void dbparser::on_start_element(std::string const& name, attributes const&) {
    current_ = name;
    ++depth_;
    for (int i = 0; i < 14; ++i)
        if (name == field_names[i]) {
            selector_ = i + 1;
            break;
        }
}

void dbparser::on_character_data(std::string const& text) {
    if (std::string* f = field(selector_)) *f += text;
}

void dbparser::on_end_element(std::string const&) {
    --depth_;
    selector_ = 0;
    current_.clear();
}

} // namespace plexogateway::plugin
