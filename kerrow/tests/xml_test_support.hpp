#pragma once

#include "kerrow/xml/tree_consumer.hpp"
#include "kerrow/xml/xml_producer.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "kerrow/testing/temp_dir.hpp"
#include "kerrow/testing/xmllint.hpp"

namespace xml_test {

// A test name from a case label: letters and digits, the rest as "_".
inline std::string case_name(std::string const& label) {
    std::string out;
    for (char c : label) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

inline std::string join(std::vector<std::string> const& events) {
    std::string out;
    for (auto const& e : events) {
        if (!out.empty()) out += '|';
        out += e;
    }
    return out;
}

// Records events in a short notation: sd ed | se NAME | ee NAME |
// aa NAME=VALUE | sb | ch TEXT | ia NAME=VALUE | ic NAME | it TEXT.
class recorder : public kerrow::xml::tree_consumer {
public:
    std::vector<std::string> events;

    void start_document() override { events.push_back("sd"); }
    void end_document() override { events.push_back("ed"); }
    void start_element(std::string const& n) override { events.push_back("se " + n); }
    void end_element(std::string const& n) override { events.push_back("ee " + n); }
    void add_attribute(std::string const& n, std::string const& v) override { events.push_back("aa " + n + "=" + v); }
    void start_body() override { events.push_back("sb"); }
    void characters(std::string const& t) override { events.push_back("ch " + t); }
    void inspect_attribute(std::string const& n, std::string const& v) override {
        events.push_back("ia " + n + "=" + v);
    }
    void inspect_child_element(std::string const& n) override { events.push_back("ic " + n); }
    void inspect_child_characters(std::string const& t) override { events.push_back("it " + t); }

    std::string joined() const { return join(events); }
    // The events without the announcements of children, which the parser
    // cannot give.
    std::vector<std::string> without_child_announcements() const {
        std::vector<std::string> out;
        for (auto const& e : events)
            if (e.rfind("ic ", 0) != 0 && e.rfind("it ", 0) != 0) out.push_back(e);
        return out;
    }
};

// Replays recorded events into a consumer.
inline void replay(std::vector<std::string> const& events, kerrow::xml::tree_consumer& out) {
    for (auto const& e : events) {
        std::string code = e.substr(0, 2);
        std::string arg = e.size() > 3 ? e.substr(3) : std::string();
        auto eq = arg.find('=');
        std::string name = arg.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
        if (code == "sd") out.start_document();
        else if (code == "ed") out.end_document();
        else if (code == "se") out.start_element(arg);
        else if (code == "ee") out.end_element(arg);
        else if (code == "aa") out.add_attribute(name, value);
        else if (code == "sb") out.start_body();
        else if (code == "ch") out.characters(arg);
        else if (code == "ia") out.inspect_attribute(name, value);
        else if (code == "ic") out.inspect_child_element(arg);
        else if (code == "it") out.inspect_child_characters(arg);
    }
}

inline std::vector<std::string> parse(std::string const& xml, kerrow::xml::tree_consumer* stage = nullptr) {
    recorder r;
    kerrow::xml::xml_producer p(stage ? stage : &r);
    std::istringstream in(xml);
    p.parse(in);
    return r.events;
}

// A temporary directory removed with the object.
using kerrow::testing::temp_dir;

// xmllint's complaints about the text, empty when it is well-formed.
using kerrow::testing::xmllint_errors;

} // namespace xml_test
