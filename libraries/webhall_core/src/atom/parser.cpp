// The Expat-driven handler stack, the generic handlers and the defaults of
// the client interfaces.

#include "webhall_core/atom/detail.hpp"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <exception>
#include <istream>
#include <new>

namespace atom {

custom_handler* extendible::create_custom_handler(const std::string&, const attribute_map&) { return nullptr; }

void person_handler::name(const std::string&) {}
void person_handler::uri(const std::string&) {}
void person_handler::email(const std::string&) {}

void entry_handler::id(const std::string&) {}
void entry_handler::title(const std::string&) {}
void entry_handler::updated(const std::string&) {}
void entry_handler::published(const std::string&) {}
void entry_handler::rights(const std::string&) {}
void entry_handler::content_src(const std::string&, const std::string&) {}
custom_handler* entry_handler::content(const std::string&) { return nullptr; }
person_handler* entry_handler::contributor() { return nullptr; }
person_handler* entry_handler::author() { return nullptr; }
void entry_handler::link(const std::string&, const std::string&, const std::string&, const std::string&,
                         const std::string&, const std::string&) {}
void entry_handler::category(const std::string&, const std::string&, const std::string&) {}

void feed_handler::title(const std::string&) {}
void feed_handler::id(const std::string&) {}
void feed_handler::updated(const std::string&) {}
void feed_handler::generator(const std::string&) {}
void feed_handler::icon(const std::string&) {}
void feed_handler::logo(const std::string&) {}
void feed_handler::rights(const std::string&) {}
void feed_handler::subtitle(const std::string&) {}
person_handler* feed_handler::author() { return nullptr; }
person_handler* feed_handler::contributor() { return nullptr; }
void feed_handler::link(const std::string&, const std::string&, const std::string&, const std::string&,
                        const std::string&, const std::string&) {}
void feed_handler::category(const std::string&, const std::string&, const std::string&) {}
entry_handler* feed_handler::entry() { return nullptr; }

void collection_handler::title(const std::string&) {}
void collection_handler::accept(const std::string&) {}
void collection_handler::category(const std::string&, const std::string&, const std::string&) {}

void workspace_handler::title(const std::string&) {}
collection_handler* workspace_handler::collection(const std::string&) { return nullptr; }

workspace_handler* service_handler::workspace() { return nullptr; }

feed_handler* document_factory::create_feed_handler() { return nullptr; }
entry_handler* document_factory::create_entry_handler() { return nullptr; }
service_handler* document_factory::create_service_handler() { return nullptr; }

namespace detail {

bool name_matches(const char* name, std::string_view constant) {
    std::string_view n(name);
    // The local name must end where the constant ends: "Atom|identifier"
    // is no id.
    return n.substr(0, constant.size()) == constant && (n.size() == constant.size() || n[constant.size()] == '|');
}

const char* find_attribute(const char** attributes, std::string_view name) {
    for (auto a = attributes; a && a[0]; a += 2)
        if (name == a[0])
            return a[1];
    return nullptr;
}

std::string attribute_or_default(const char** attributes, std::string_view name, const std::string& fallback) {
    auto v = find_attribute(attributes, name);
    return v ? std::string(v) : fallback;
}

attribute_map attributes_to_map(const char** attributes) {
    attribute_map m;
    for (auto a = attributes; a && a[0]; a += 2)
        m[a[0]] = a[1];
    return m;
}

content_kind classify_content_type(const std::string& type) {
    if (type == "text" || type == "html")
        return content_kind::text;
    if (type == "xhtml")
        return content_kind::xml;
    std::string t = type;
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (t == "text/xml-external-parsed-entity" || t == "application/xml-external-parsed-entity" ||
        t == "application/xml-dtd")
        return content_kind::xml;
    if (t.size() < 5)
        return content_kind::other;
    auto tail = std::string_view(t).substr(t.size() - 4);
    if (tail == "/xml" || tail == "+xml")
        return content_kind::xml;
    if (t.compare(0, 5, "text/") == 0)
        return content_kind::text;
    return content_kind::other;
}

xml_handler* xml_handler::start_element(const char*, const char**) { return nullptr; }
void xml_handler::text(const std::string& text) { report("Unexpected CDATA: " + text); }
void xml_handler::end_element() {}

xml_handler* empty::start_element(const char*, const char**) {
    report("Content not allowed.");
    return nullptr;
}

void write_start_tag(std::string& buffer, const char* name, const char** attributes) {
    buffer += '<';
    buffer += name;
    for (auto a = attributes; a && a[0]; a += 2) {
        buffer += ' ';
        buffer += a[0];
        buffer += "=\"";
        buffer += a[1];
        buffer += '"';
    }
    buffer += '>';
}

accumulator_child::accumulator_child(error_target* target, std::string& buffer, std::string name)
    : xml_handler(target), buffer_(buffer) {
    open_.push_back(std::move(name));
}

xml_handler* accumulator_child::start_element(const char* name, const char** attributes) {
    write_start_tag(buffer_, name, attributes);
    open_.emplace_back(name);
    return this;
}

void accumulator_child::end_element() {
    if (open_.empty())
        return;
    buffer_ += "</";
    buffer_ += open_.back();
    buffer_ += '>';
    open_.pop_back();
}

xml_handler* handler_proxy::start_element(const char* name, const char** attributes) {
    std::string reduced(name);
    if (std::count(reduced.begin(), reduced.end(), '|') == 1)
        reduced = reduced.substr(reduced.find('|') + 1);
    if (auto nested = custom_->start_element(reduced, attributes_to_map(attributes)))
        return new handler_proxy(target(), nested);
    report(std::string("Bad handler for: ") + name);
    return new discard(target());
}

xml_handler* handler_proxy_text::start_element(const char*, const char**) {
    report("XML content not allowed in this context.");
    return nullptr;
}

parser::parser(std::unique_ptr<document_factory> factory) {
    auto root = std::make_unique<atom_document>(this, std::move(factory));
    expat_ = XML_ParserCreateNS(nullptr, '|');
    if (!expat_)
        throw std::bad_alloc();
    XML_SetReturnNSTriplet(expat_, 1);
    XML_SetUserData(expat_, this);
    XML_SetElementHandler(expat_, &parser::on_start, &parser::on_end);
    XML_SetCharacterDataHandler(expat_, &parser::on_text);
    stack_.push_back(root.release());
}

parser::~parser() {
    // A handler that returned itself for nested elements stands on the
    // stack more than once, one above the other.
    for (std::size_t i = stack_.size(); i-- > 0;)
        if (i == 0 || stack_[i] != stack_[i - 1])
            delete stack_[i];
    XML_ParserFree(expat_);
}

void parser::error(const std::string& message) {
    errors_.push_back("(Byte count = " + std::to_string(XML_GetCurrentByteIndex(expat_)) + "): " + message);
}

long parser::byte_index() const { return static_cast<long>(XML_GetCurrentByteIndex(expat_)); }

bool parser::parse(const char* data, std::int64_t length) {
    bool failed = false;
    if (length <= 0) {
        failed = XML_Parse(expat_, "", 0, 1) == XML_STATUS_ERROR;
    } else {
        // Expat takes an int length: a longer block goes in pieces.
        while (length > 0 && !failed) {
            int piece = static_cast<int>(std::min<std::int64_t>(length, INT_MAX));
            failed = XML_Parse(expat_, data, piece, 0) == XML_STATUS_ERROR;
            data += piece;
            length -= piece;
        }
    }
    // Expat repeats its error for every later block: it is listed once, so
    // the list does not depend on how the input was cut.
    if (failed && !expat_failed_) {
        expat_failed_ = true;
        errors_.emplace_back(XML_ErrorString(XML_GetErrorCode(expat_)));
    }
    return errors_.empty();
}

// A handler's exception must not cross Expat's C frames: it becomes an
// error and the parse stops.
void parser::handler_failed(const char* what) {
    error(std::string("Handler failed: ") + what);
    XML_StopParser(expat_, XML_FALSE);
}

void parser::flush_text() {
    if (pending_text_.empty())
        return;
    std::string text;
    text.swap(pending_text_);
    auto top = stack_.back();
    if (!top)
        return;
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return;
    top->text(text);
}

void parser::on_start(void* self, const char* name, const char** attributes) {
    auto p = static_cast<parser*>(self);
    try {
        p->flush_text();
        auto top = p->stack_.back();
        p->stack_.push_back(nullptr);
        if (top)
            p->stack_.back() = top->start_element(name, attributes);
    } catch (const std::exception& e) {
        p->handler_failed(e.what());
    }
}

void parser::on_end(void* self, const char*) {
    auto p = static_cast<parser*>(self);
    try {
        p->flush_text();
    } catch (const std::exception& e) {
        p->handler_failed(e.what());
    }
    if (p->stack_.size() < 2)
        return;
    auto popped = p->stack_.back();
    p->stack_.pop_back();
    try {
        if (popped)
            popped->end_element();
    } catch (const std::exception& e) {
        p->handler_failed(e.what());
    }
    if (popped && p->stack_.back() != popped)
        delete popped;
}

void parser::on_text(void* self, const char* data, int length) {
    auto p = static_cast<parser*>(self);
    if (p->stack_.back())
        p->pending_text_.append(data, static_cast<std::size_t>(length));
}

} // namespace detail

context::context(std::unique_ptr<document_factory> factory)
    : parser_(std::make_unique<detail::parser>(std::move(factory))) {}

context::~context() = default;

bool context::parse_data(const char* data, std::int64_t length) { return parser_->parse(data, length); }

long context::received_data_byte_count() const { return parser_->byte_index(); }

const std::vector<std::string>* context::get_errors() const {
    return parser_->errors().empty() ? nullptr : &parser_->errors();
}

bool parse_stream(std::unique_ptr<document_factory> factory, std::istream& in) {
    detail::parser p(std::move(factory));
    char buffer[1024];
    if (!in.eof()) {
        while (in) {
            in.read(buffer, sizeof buffer);
            auto got = in.gcount();
            if (got > 0 && !p.parse(buffer, got))
                return false;
        }
    }
    return p.parse(nullptr, 0);
}

} // namespace atom
