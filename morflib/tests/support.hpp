/*
 * Supplies the tests with two namespace strings, functions that wrap XML snippets in a model or
 * payload root, and functions that turn reports, models and payloads into strings for comparison.
 */
#pragma once
// Helpers of the morflib tests.

#include <sstream>
#include <string>
#include <vector>

#include "morflib/morflib.hpp"

namespace morflib::testing {

inline const std::string M = MORF_NAMESPACE;
inline const std::string B = BGFX_NAMESPACE;

// Keeps the order of the report, with one string per message as its stream operator prints it.
inline std::vector<std::string> lines_of(const report& r) {
    std::vector<std::string> lines;
    for (auto it = r.messages_begin(); it != r.messages_end(); ++it) {
        std::ostringstream out;
        out << *it;
        lines.push_back(out.str());
    }
    return lines;
}

// A model document around the given schema content and model children.
inline std::string model_xml(const std::string& schema_content, const std::string& model_children = "") {
    // The bgfx prefix is bound on the root, so both arguments can use it without declaring it.
    return "<model xmlns=\"" + M + "\" xmlns:bgfx=\"" + B + "\"><schema>" + schema_content + "</schema>" +
           model_children + "</model>";
}

// The attributes follow the namespace directly, so a non-empty string must begin with a space.
inline std::string payload_xml(const std::string& content, const std::string& attributes = "") {
    return "<payload xmlns=\"" + M + "\"" + attributes + ">" + content + "</payload>";
}

inline std::string written(const model& m, bool raw) {
    std::ostringstream out;
    m.serialise(out, raw);
    return out.str();
}

inline std::string written(const payload& p, bool raw) {
    std::ostringstream out;
    p.serialise(out, raw);
    return out.str();
}

} // namespace morflib::testing
