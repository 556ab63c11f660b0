#pragma once

// Test support: xmllint --noout as the independent judge of well-formed XML.

#include "kerrow/testing/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace kerrow::testing {

// xmllint's complaints about the text; empty when it is well-formed. Each call
// writes into its own folder, so tests running side by side never share a file.
inline std::string xmllint_errors(std::string const& xml, bool huge = false) {
    temp_dir dir("xmllint");
    auto const file = dir / "doc.xml";
    auto const report = dir / "report.txt";
    std::ofstream(file, std::ios::binary) << xml;
    std::string const command = std::string("xmllint --noout ") + (huge ? "--huge " : "") + "'" + file.string() +
                                "' > '" + report.string() + "' 2>&1";
    int const rc = std::system(command.c_str());
    if (rc == 0) return {};
    std::ifstream in(report);
    std::string complaints((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return complaints.empty() ? "xmllint exit status " + std::to_string(rc) : complaints;
}

} // namespace kerrow::testing
