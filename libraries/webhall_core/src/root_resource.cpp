/*
 * Serves the root address as either an Atom service document listing the collections or an HTML
 * front page, as the Accept header decides. GET and HEAD both go through prepare, which sets
 * status and content type, so their headers agree; GET then writes the matching body. The front
 * page is put together from files found by resolve_program_path, which looks beside the executable
 * before the product directory.
 */
#include "webhall_core/root_resource.hpp"

#include "kerrow/http/accept.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/os/fileutil.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "kerrow_atom/syndication.hpp"
#include "kerrow/xml/xml_ostream.hpp"

#include <system_error>
#include <vector>

namespace tollary::plugin::webhall {

namespace {

namespace mime = kerrow::http::mime;
namespace syn = kerrow::atom::syndication;

// Built on first use, so it does not depend on the order in which static objects are initialised.
// The position in this list is what choose returns an index into.
std::vector<kerrow::http::mime_type> const& offered() {
    static std::vector<kerrow::http::mime_type> const types{mime::atomsvc, mime::xhtml, mime::text_html};
    return types;
}

// The chosen type is set on the reply and returned: nothing of one request
// is kept in the shared resource.
kerrow::http::mime_type prepare(kerrow::http::request& req, kerrow::http::reply& rep) {
    // An index outside the three offered types means that nothing matched; the client then gets
    // the service document instead of an error.
    std::size_t const index = kerrow::http::choose(req.accept(), offered());
    kerrow::http::mime_type const chosen = index < offered().size() ? offered()[index] : mime::atomsvc;
    rep.status(200);
    rep.content_type(chosen);
    return chosen;
}

struct collection_row {
    char const* href;
    char const* title;
    char const* term;
};

// Address and term are kept apart because one does not follow from the other: "webapps" goes with
// "webapp", but "settings" with "settings".
constexpr collection_row collections[] = {
    {"profiles", "QOR profile collection", "profile"},
    {"directory/", "QOR directory collection", "directory"},
    {"default-templates", "QOR default-templates collection", "default-templates"},
    {"settings", "QOR settings collection", "settings"},
    {"actions", "QOR actions collection", "actions"},
    {"webapps", "QOR hosted application collection", "webapp"},
    {"element_schedules", "QOR element-schedule collection", "element_schedules"},
};

// Reads the files anew on each call and writes only when all three are in memory, so an unreadable
// footer leaves no header in the body. The XHTML and HTML types both get this same text.
void write_front_page(std::ostream& out) {
    std::string page;
    for (char const* file : {"www/header.inc.html", "www/body.inc.html", "www/footer.inc.html"}) {
        try {
            page += kerrow::fileutil::read_entire_file(resolve_program_path(file));
        } catch (kerrow::fileutil::IO_Error const& e) {
            throw kerrow::http::server_error(std::string("Could not find www data directory: ") + e.what());
        }
    }
    out << page;
}

} // namespace

root_resource::root_resource() : terminal_resource(kerrow::http::GET | kerrow::http::OPTIONS) {}

void root_resource::get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) {
    kerrow::http::mime_type const chosen = prepare(*req, *rep);
    if (chosen == mime::atomsvc)
        write_service_document(rep->body(), req->base_uri());
    else
        write_front_page(rep->body());
}

void root_resource::head(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) {
    prepare(*req, *rep);
    rep->omit_body();
}

void write_service_document(std::ostream& stream, kerrow::net::URI const& base_uri) {
    kerrow::xml::xml_ostream out(stream);
    // The scoped elements close in reverse order of declaration when the function ends, so the
    // order here is the nesting. The namespace attributes must be written before the first child
    // element opens.
    kerrow::xml::scoped_element service(out, "service");
    out.start_attribute("xmlns");
    out.write_text(syn::APP_NAMESPACE);
    out.end_attribute();
    out.start_attribute("xmlns:atom");
    out.write_text(syn::ATOM_NAMESPACE);
    out.end_attribute();
    out.start_attribute("xmlns:plexo");
    out.write_text(syn::PLEXO_ATOM_NAMESPACE);
    out.end_attribute();
    kerrow::xml::scoped_element workspace(out, "workspace");
    {
        kerrow::xml::scoped_element title(out, "atom:title");
        out.write_text("Morvane QOR");
    }
    for (auto const& row : collections) {
        syn::scoped_collection collection(out, row.title, (base_uri / row.href).string());
        kerrow::xml::scoped_element categories(out, "categories");
        // The temporary lives until the end of this statement, so the scheme is added before the
        // category is finished, inside categories.
        syn::scoped_category(out, row.term, "atom").scheme(syn::PLEXO_TYPES_NAMESPACE);
    }
}

// An absolute path comes back unchanged, since joining it to a directory drops that directory. The
// result is not checked for existence when the product directory is used.
std::filesystem::path resolve_program_path(std::filesystem::path const& relative) {
    std::filesystem::path const local = kerrow::fileutil::exe_directory() / relative;
    // With an error code the check does not throw; a failure counts as not found and leads to the
    // product directory.
    std::error_code ec;
    if (std::filesystem::exists(local, ec) && !ec)
        return local;
    // Looked up once and kept for the life of the process, while the local folder is tried again
    // on every call.
    static std::filesystem::path const product = kerrow::find_tollary_directory();
    return product / relative;
}

} // namespace tollary::plugin::webhall
