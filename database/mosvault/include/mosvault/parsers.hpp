#pragma once

// The Expat parsers of the MOS database actors: the element-data extractor
// (the `entry` named "data" of an element's XML) and the parser of queue
// messages (fourteen named fields). Each object parses one whole text once.

#include <expat.h>

#include <string>
#include <utility>
#include <vector>

namespace plexogateway::plugin {

// One Expat parser (no namespace processing) whose three callbacks reach
// the virtual operations; attributes come as (name, value) pairs in
// document order.
class expat_parser {
public:
    using attributes = std::vector<std::pair<std::string, std::string>>;

    // An empty encoding lets Expat detect it.
    explicit expat_parser(std::string const& encoding);
    virtual ~expat_parser();
    expat_parser(expat_parser const&) = delete;
    expat_parser& operator=(expat_parser const&) = delete;

    // The whole text in one final call: true when it is well-formed.
    bool parse(std::string const& text);

protected:
    virtual void on_start_element(std::string const& name, attributes const& attrs) = 0;
    virtual void on_end_element(std::string const& name) = 0;
    virtual void on_character_data(std::string const& text) = 0;

private:
    static void XMLCALL start(void* self, XML_Char const* name, XML_Char const** attrs);
    static void XMLCALL finish(void* self, XML_Char const* name);
    static void XMLCALL characters(void* self, XML_Char const* text, int length);

    XML_Parser parser_;
};

// The first `entry` whose attribute `name` is "data", with everything in
// it, written again (attribute values and text escaped, names as they are,
// no comments or instructions); later such entries outside it are
// appended. Empty when there is none.
class elementparser : public expat_parser {
public:
    explicit elementparser(std::string const& encoding) : expat_parser(encoding) {}
    std::string const& text() const noexcept { return out_; }

protected:
    void on_start_element(std::string const& name, attributes const& attrs) override;
    void on_end_element(std::string const& name) override;
    void on_character_data(std::string const& text) override;

private:
    int depth_ = 0;
    int entry_depth_ = 0;
    bool collecting_ = false;
    std::string out_;
};

// The fields of a database change message.
struct db_message_fields {
    std::string action, table, dnr, pid, template_name, konsept, gruppe, description, saved_date, variant, status,
        lib_template, stop_points, dur, element_data;
};

// Fills the fields from the elements of those names (ACTION, TABLE, DNR,
// PID, TEMPLATE_NAME, KONSEPT, GRUPPE, DESCRIPTION, SAVED_DATE, VARIANT,
// STATUS, LIB_TEMPLATE, STOP_POINTS, DUR): text joins its field until the
// next end tag, also that of an inner element; a repeated element appends.
// element_data is left to the caller.
class dbparser : public expat_parser {
public:
    explicit dbparser(std::string const& encoding) : expat_parser(encoding), encoding_(encoding) {}
    db_message_fields const& fields() const noexcept { return fields_; }
    db_message_fields& fields() noexcept { return fields_; }

protected:
    void on_start_element(std::string const& name, attributes const& attrs) override;
    void on_end_element(std::string const& name) override;
    void on_character_data(std::string const& text) override;

private:
    std::string* field(int selector);

    std::string encoding_;
    std::string current_;
    int depth_ = 0;
    int selector_ = 0;
    db_message_fields fields_;
};

} // namespace plexogateway::plugin
