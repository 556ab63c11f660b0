#pragma once

// A streaming reader of Atom and AtomPub documents. It builds no tree: as
// bytes arrive it calls the caller's handler objects, checks the required
// elements and collects error texts. One context serves one thread.
//
// Handlers returned by the operations below are new objects that the
// reader owns from then on and deletes when their element ends.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace atom {

using attribute_map = std::map<std::string, std::string>;

// Markup the reader does not know: names of elements in a default
// namespace arrive as their local name, prefixed ones in their full form
// (namespace URI|local name|prefix).
class custom_handler {
public:
    virtual custom_handler* start_element(const std::string& name, const attribute_map& attributes) = 0;
    virtual void text(const std::string& text) = 0;
    virtual void end_element() = 0;
    virtual ~custom_handler() = default;
};

class extendible {
public:
    // name is the expanded name (namespace URI|local name[|prefix]).
    virtual custom_handler* create_custom_handler(const std::string& name, const attribute_map& attributes);
    virtual ~extendible() = default;
};

class person_handler : public extendible {
public:
    virtual void name(const std::string& text);
    virtual void uri(const std::string& text);
    virtual void email(const std::string& text);
};

class entry_handler : public extendible {
public:
    virtual void id(const std::string& text);
    virtual void title(const std::string& text);
    virtual void updated(const std::string& text);
    virtual void published(const std::string& text);
    virtual void rights(const std::string& text);
    virtual void content_src(const std::string& src, const std::string& type);
    virtual custom_handler* content(const std::string& type);
    virtual person_handler* contributor();
    virtual person_handler* author();
    virtual void link(const std::string& href, const std::string& rel, const std::string& type,
                      const std::string& hreflang, const std::string& title, const std::string& length);
    virtual void category(const std::string& term, const std::string& scheme, const std::string& label);
};

class feed_handler : public extendible {
public:
    virtual void title(const std::string& text);
    virtual void id(const std::string& text);
    virtual void updated(const std::string& text);
    virtual void generator(const std::string& text);
    virtual void icon(const std::string& text);
    virtual void logo(const std::string& text);
    virtual void rights(const std::string& text);
    virtual void subtitle(const std::string& text);
    virtual person_handler* author();
    virtual person_handler* contributor();
    virtual void link(const std::string& href, const std::string& rel, const std::string& type,
                      const std::string& hreflang, const std::string& title, const std::string& length);
    virtual void category(const std::string& term, const std::string& scheme, const std::string& label);
    virtual entry_handler* entry();
};

class collection_handler : public extendible {
public:
    virtual void title(const std::string& text);
    virtual void accept(const std::string& text);
    virtual void category(const std::string& term, const std::string& scheme, const std::string& label);
};

class workspace_handler : public extendible {
public:
    virtual void title(const std::string& text);
    virtual collection_handler* collection(const std::string& href);
};

class service_handler : public extendible {
public:
    virtual workspace_handler* workspace();
};

// Gives the handler of the document element; the reader owns the factory.
class document_factory {
public:
    virtual feed_handler* create_feed_handler();
    virtual entry_handler* create_entry_handler();
    virtual service_handler* create_service_handler();
    virtual ~document_factory() = default;
};

namespace detail {
class parser;
}

class context {
public:
    explicit context(std::unique_ptr<document_factory> factory);
    ~context();
    context(const context&) = delete;
    context& operator=(const context&) = delete;

    // One block of the input; length 0 ends the input. True while no error
    // has been recorded.
    bool parse_data(const char* data, std::int64_t length);
    long received_data_byte_count() const;
    // Null while there is no error.
    const std::vector<std::string>* get_errors() const;

private:
    std::unique_ptr<detail::parser> parser_;
};

// Reads the whole stream in blocks of 1024 bytes.
bool parse_stream(std::unique_ptr<document_factory> factory, std::istream& in);

} // namespace atom
