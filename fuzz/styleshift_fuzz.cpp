// Feeds arbitrary XML to the styleshift transformation as source and as
// stylesheet: the input up to its first zero byte is the source, the rest
// the stylesheet (without a zero byte, both are the input). Each is read
// into the tree, copied to libxml2, compiled and applied with every file
// and network access refused.
// Checks: no crash, no exception; a result is one detached element of the
// document.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <libxml/xmlerror.h>
#include <libxslt/xsltutils.h>

#include "kerrow/log/logger.hpp"
#include "styleshift/transform.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/xml.hpp"

namespace {

void quiet_errors(void*, char const*, ...) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    using namespace tollary;
    static bool const init = [] {
        xmlSetGenericErrorFunc(nullptr, quiet_errors);
        xsltSetGenericErrorFunc(nullptr, quiet_errors);
        return true;
    }();
    (void)init;
    std::string const input(reinterpret_cast<char const*>(data), size);
    std::size_t const zero = input.find('\0');
    std::string const source_xml = zero == std::string::npos ? input : input.substr(0, zero);
    std::string const sheet_xml = zero == std::string::npos ? input : input.substr(zero + 1);

    kerrow::scoped_logger_context logging(std::make_shared<kerrow::line_logger>("fuzz", 0));
    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    trevo::document_lock lock(doc);
    trevo::node const source = trevo::treeutil::xml_to_element(doc, source_xml);
    trevo::node const sheet = trevo::treeutil::xml_to_element(doc, sheet_xml);
    if (!source || !sheet) return 0;
    auto const result = plugin::styleshift::transform(source, sheet, doc);
    if (result.element) {
        if (result.element->parent()) {
            std::fprintf(stderr, "FAULT: the result is attached\n");
            std::abort();
        }
        if (!result.failure.empty()) std::abort();
    }
    return 0;
}
