#pragma once

// The machinery behind atom::context: the Expat-driven handler stack and
// the generic element handlers. Element names are expanded names
// "namespace URI|local name|prefix", "namespace URI|local name" or
// "local name"; attribute lists are Expat's (name, value, ..., null).

#include "webhall_core/atom/atom.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct XML_ParserStruct;

namespace atom::detail {

inline constexpr std::string_view ATOM_NS = "http://www.w3.org/2005/Atom";
inline constexpr std::string_view APP_NS = "http://www.w3.org/2007/app";

// True when name is constant ("namespace URI|local name"), optionally
// followed by "|prefix": the prefix does not matter.
bool name_matches(const char* name, std::string_view constant);
const char* find_attribute(const char** attributes, std::string_view name);
std::string attribute_or_default(const char** attributes, std::string_view name, const std::string& fallback);
attribute_map attributes_to_map(const char** attributes);

enum class content_kind { text, xml, other };
content_kind classify_content_type(const std::string& type);

class error_target {
public:
    virtual void error(const std::string& message) = 0;
    virtual ~error_target() = default;
};

class xml_handler {
public:
    explicit xml_handler(error_target* target) : target_(target) {}
    virtual ~xml_handler() = default;
    xml_handler(const xml_handler&) = delete;
    xml_handler& operator=(const xml_handler&) = delete;

    // The handler of a child element, or null to skip its subtree.
    virtual xml_handler* start_element(const char* name, const char** attributes);
    virtual void text(const std::string& text);
    virtual void end_element();

protected:
    void report(const std::string& message) { target_->error(message); }
    error_target* target() const { return target_; }

private:
    error_target* target_;
};

class parser : public error_target {
public:
    explicit parser(std::unique_ptr<document_factory> factory);
    ~parser() override;
    parser(const parser&) = delete;
    parser& operator=(const parser&) = delete;

    bool parse(const char* data, std::int64_t length);
    long byte_index() const;
    const std::vector<std::string>& errors() const { return errors_; }
    void error(const std::string& message) override;

private:
    static void on_start(void* self, const char* name, const char** attributes);
    static void on_end(void* self, const char* name);
    static void on_text(void* self, const char* data, int length);
    void flush_text();
    void handler_failed(const char* what);

    XML_ParserStruct* expat_ = nullptr;
    // Top at the back; null means the element is being skipped.
    std::deque<xml_handler*> stack_;
    std::vector<std::string> errors_;
    // Character data since the last tag: Expat splits a run wherever a
    // block or a line ends, so the run is delivered whole at the next tag
    // and the result does not depend on how the input was cut.
    std::string pending_text_;
    bool expat_failed_ = false;
};

class discard : public xml_handler {
public:
    using xml_handler::xml_handler;
    xml_handler* start_element(const char*, const char**) override { return this; }
    void text(const std::string&) override {}
};

class empty : public xml_handler {
public:
    using xml_handler::xml_handler;
    xml_handler* start_element(const char* name, const char** attributes) override;
};

// The nested markup of an accumulated element, written as text.
class accumulator_child : public xml_handler {
public:
    accumulator_child(error_target* target, std::string& buffer, std::string name);
    xml_handler* start_element(const char* name, const char** attributes) override;
    void text(const std::string& text) override { buffer_ += text; }
    void end_element() override;

private:
    std::string& buffer_;
    std::vector<std::string> open_;
};

void write_start_tag(std::string& buffer, const char* name, const char** attributes);

template <class Handler>
class accumulator : public xml_handler {
public:
    using operation = void (Handler::*)(const std::string&);
    accumulator(error_target* target, Handler* client, operation op)
        : xml_handler(target), client_(client), op_(op) {}
    xml_handler* start_element(const char* name, const char** attributes) override {
        write_start_tag(buffer_, name, attributes);
        return new accumulator_child(target(), buffer_, name);
    }
    void text(const std::string& text) override { buffer_ += text; }
    void end_element() override { (client_->*op_)(buffer_); }

private:
    std::string buffer_;
    Handler* client_;
    operation op_;
};

class handler_proxy : public xml_handler {
public:
    handler_proxy(error_target* target, custom_handler* custom) : xml_handler(target), custom_(custom) {}
    xml_handler* start_element(const char* name, const char** attributes) override;
    void text(const std::string& text) override { custom_->text(text); }
    void end_element() override { custom_->end_element(); }

private:
    std::unique_ptr<custom_handler> custom_;
};

class handler_proxy_text : public xml_handler {
public:
    handler_proxy_text(error_target* target, custom_handler* custom) : xml_handler(target), custom_(custom) {}
    xml_handler* start_element(const char* name, const char** attributes) override;
    void text(const std::string& text) override { custom_->text(text); }
    void end_element() override { custom_->end_element(); }

private:
    std::unique_ptr<custom_handler> custom_;
};

// The root handler: picks the handler of the document element.
class atom_document : public xml_handler {
public:
    atom_document(error_target* target, std::unique_ptr<document_factory> factory);
    xml_handler* start_element(const char* name, const char** attributes) override;

private:
    std::unique_ptr<document_factory> factory_;
};

} // namespace atom::detail
