#include "webhall_core/debug_resource.hpp"

#include "webhall_core/element_helpers.hpp"

#include "cuecard/cuecard.hpp"
#include "kerrow/http/accept.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/net/percent_encoding.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::webhall {

debug_lookup::~debug_lookup() = default;

kerrow::http::resource_ptr debug_lookup::lookup(std::string const& path, kerrow::http::request::query_map const&) {
    std::string const text = kerrow::pct_decode(path);
    trevo::document doc = get_document();
    trevo::document_lock lock(doc);
    if (text.empty() || text == "/") {
        auto page = std::make_shared<kerrow::http::inline_resource>(kerrow::http::mime::text_html);
        write_debug_inspector_page(page->stream());
        return page;
    }
    trevo::node const found = trevo::treeutil::get_entry(doc.as_node(), text);
    if (!found)
        return nullptr;
    return std::make_shared<debug_resource>(logger_, found);
}

debug_resource::debug_resource(kerrow::logger_ptr logger, trevo::node n)
    : terminal_resource(kerrow::http::GET | kerrow::http::OPTIONS), logger_(std::move(logger)), node_(std::move(n)) {}

debug_resource::~debug_resource() = default;

void debug_resource::get(kerrow::http::request_ptr const&, kerrow::http::reply_ptr const& rep) {
    trevo::document_lock lock(node_->get_document());
    auto& out = kerrow::http::reply_start(*rep, 200, kerrow::http::mime::text_html);
    // Tree names come from clients: escaped like every link text.
    out << "<html><body><h1>" << escape_href(trevo::treeutil::path(trevo::const_node(node_))) << "</h1>";
    if (cuecard::cuecard const* card = cuecard::get_cuecard(node_)) {
        out << "<h2>Available Resources</h2>";
        write_progress_list(out, card->get_available_progress_set());
        out << "<h2>Loadable Resources</h2>";
        write_progress_list(out, card->get_loaded_progress_set());
    } else {
        out << "No playlist entry found.";
    }
    out << "</body></html>";
}

void write_progress_list(std::ostream& out, std::shared_ptr<cuecard::observable_progress_set const> const& set) {
    if (!set) {
        out << "No resources found.";
        return;
    }
    out << "<ul>";
    for (auto const& resource : set->get_observed_resources())
        out << "<li>" << escape_href(resource->get_name()) << " (" << resource->get_status().value << "/"
            << resource->max() << ")</li>";
    out << "</ul>";
}

void write_debug_inspector_page(std::ostream& out) {
    // Self-contained: the server has none of the script, style and image
    // files such a page would load, so it needs none. The form opens the
    // page of one tree entry, below this page's own address.
    out << "<!DOCTYPE html>\n"
           "<html>\n"
           "<head>\n"
           "<meta charset=\"utf-8\"/>\n"
           "<title>Dr. Inspector.</title>\n"
           "<style>body{font-family:sans-serif;margin:2em;max-width:50em}input{width:30em}</style>\n"
           "</head>\n"
           "<body>\n"
           "<div id=\"foo\">\n"
           "<form id=\"inspect\">\n"
           "<label for=\"path\">Tree path of a playlist entry:</label>\n"
           "<input id=\"path\" name=\"path\" value=\"/\"/>\n"
           "<button type=\"submit\">Inspect</button>\n"
           "</form>\n"
           "<div id=\"show\">\n"
           "<h1>For debugging purposes</h1>\n"
           "<h2>Introduction</h2>\n"
           "<p>This is a <em>debugging</em> tool, not a control room application or any application to be used in "
           "production. It was made to test and debug problems with the Tollary REST interface.</p>\n"
           "<h2>Purpose</h2>\n"
           "<p>If you use this page, you were handed the link to aid debugging. If you found it by accident, you will "
           "find it neither very useful nor interesting.</p>\n"
           "</div>\n"
           "</div>\n"
           "<script>\n"
           "document.getElementById(\"inspect\").addEventListener(\"submit\", function (event) {\n"
           "  event.preventDefault();\n"
           "  var path = document.getElementById(\"path\").value.split(\"/\").filter(function (s) { return s; });\n"
           "  var here = location.pathname.replace(/\\/+$/, \"\");\n"
           "  location.href = here + \"/\" + path.map(encodeURIComponent).join(\"/\");\n"
           "});\n"
           "</script>\n"
           "</body>\n"
           "</html>\n";
}

} // namespace tollary::plugin::webhall
