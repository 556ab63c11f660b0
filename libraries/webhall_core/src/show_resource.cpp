#include "webhall_core/show_resource.hpp"

#include "webhall_core/directory_resources.hpp"
#include "webhall_core/element_collection_resources.hpp"
#include "webhall_core/feed_in_pieces.hpp"
#include "webhall_core/model_resources.hpp"
#include "webhall_core/resource_helpers.hpp"

#include "kerrow/http/accept.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "kerrow_atom/syndication.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/utils/identifiers.hpp"
#include "trevo_http/trevohttp.hpp"

#include <sstream>

namespace tollary::plugin::webhall {

namespace syn = kerrow::atom::syndication;
namespace tu = trevo::treeutil;

namespace {

char const feed_type[] = "application/atom+xml;type=feed";

void write_attribute(kerrow::xml::xml_ostream_base& out, std::string_view name, std::string_view value) {
    out.start_attribute(name);
    out.write_text(value);
    out.end_attribute();
}

void types_category(kerrow::xml::xml_ostream_base& out, std::string const& term) {
    syn::scoped_category(out, term).scheme(syn::PLEXO_TYPES_NAMESPACE);
}

void common(syn::scoped_entry& e, trevo::node const& part) {
    e.author(get_or_set_author(part));
    e.updated(tu::acquire_updated(part));
    e.id(trevo::utils::acquire_atom_id(part));
}

void write_show_feed(kerrow::http::reply& rep, trevo::node const& entry, kerrow::net::URI const& base,
                     kerrow::net::URI const& uri);

trevo::node show_of(trevo::node const& directory_entry) {
    std::string const tag = directory_entry->name();
    if (tag == "ref")
        return tu::follow_simple_reference(directory_entry);
    if (tag == "playlist")
        return directory_entry;
    return tu::get_entry(directory_entry->get_document().as_node(),
                         tu::get_text_content(trevo::const_node(directory_entry)));
}

} // namespace

show_resource::show_resource(trevo::document doc, std::string show_path, boost::asio::io_context* loop)
    : terminal_resource(kerrow::http::GET | kerrow::http::OPTIONS), document_(std::move(doc)),
      show_path_(std::move(show_path)), loop_(loop) {}

show_resource::~show_resource() = default;

void show_resource::get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) {
    auto const not_found = [path = show_path_] {
        return kerrow::http::not_found_error("Requested path (" + path + ") not found.\n");
    };
    if (show_path_.empty() || show_path_.rfind('/') != 0)
        throw not_found();
    std::string const guid = extract_guid_from_show_path(show_path_);
    if (guid.empty())
        throw not_found();
    auto answer = [doc = document_, guid, not_found, base = req->base_uri(), uri = req->uri()](kerrow::http::reply& r) {
        trevo::document_lock lock(doc);
        trevo::node const entry = find_show_directory_entry(doc.as_node(), guid);
        if (!entry)
            throw not_found();
        write_show_feed(r, entry, base, uri);
    };
    if (!loop_) {
        answer(*rep);
        return;
    }
    // The show is found at the instant the lookup is ready, as a request
    // arriving then would find it.
    answer_after_pieces(
        *loop_, document_,
        [doc = document_, loop = loop_](auto deadline) { return prepare_show_lookups(doc.as_node(), deadline, loop); },
        rep, answer);
}

namespace {

void write_show_feed(kerrow::http::reply& rep, trevo::node const& entry, kerrow::net::URI const& base,
                     kerrow::net::URI const& uri) {
    std::string const entry_name = entry->get_entry_name();
    std::string const name = entry_name.size() >= 5 ? entry_name.substr(0, entry_name.size() - 5) : entry_name;
    std::ostringstream text;
    {
        kerrow::xml::xml_ostream out(text);
        syn::scoped_feed feed(out, uri.string(), syn::scoped_feed::write_declaration);
        feed.id(trevo::utils::acquire_atom_id(entry));
        feed.title("Feed for the show " + uri.string());
        feed.updated(tu::acquire_updated(entry));
        syn::scoped_link(out, uri.string()).rel("self").type(feed_type);
        if (trevo::node const show = show_of(entry)) {
            if (trevo::node const elements = tu::find_child_element(show, "elements")) {
                syn::scoped_entry e(out);
                write_attribute(out, "xmlns:plexo", syn::PLEXO_ATOM_NAMESPACE);
                write_attribute(out, "xmlns:paext", syn::ATOM_EXT_NAMESPACE);
                types_category(out, "element_collection");
                types_category(out, "elements");
                e.title(name + " elements");
                common(e, elements);
                e.summary("Element collection for the show " + name);
                kerrow::net::URI const collection = uri_from_node(base, "element_collection", show);
                syn::scoped_link(out, collection.string()).rel("alternate").type(feed_type);
                syn::scoped_link(out, uri_from_node(base, "hierarchy_collection", show).string() + "/")
                    .rel("down")
                    .type(feed_type);
                syn::paext::scoped_category_subset subset(out, collection, "paext");
            }
            if (trevo::node const playlists = tu::find_child_element(show, "playlists")) {
                syn::scoped_entry e(out);
                write_attribute(out, "xmlns:plexo", syn::PLEXO_ATOM_NAMESPACE);
                types_category(out, "directory");
                e.title(name + " playlists");
                common(e, playlists);
                e.summary("Playlists for the show " + name);
                syn::scoped_link(out, uri_from_node(base, "ec_directory", playlists).string() + "/")
                    .rel("alternate")
                    .type(feed_type);
                write_empty_flag(out, playlists);
            }
            if (trevo::node const templates = tu::find_child_element(show, "mastertemplates")) {
                syn::scoped_entry e(out);
                write_attribute(out, "xmlns:plexo", syn::PLEXO_ATOM_NAMESPACE);
                e.title(name + " templates");
                common(e, templates);
                e.summary("Template collection for the show " + name);
                types_category(out, "templates");
                syn::scoped_link(out, uri_from_node(base, "template_collection", show).string() + "/")
                    .rel("alternate")
                    .type(feed_type);
            }
        }
    }
    kerrow::http::reply_start(rep, 200, kerrow::http::mime::atom_feed) << text.str();
}

} // namespace

kerrow::http::resource_ptr trevo_node_lookup::lookup(std::string const& path, kerrow::http::request::query_map const&) {
    // Not percent-decoded: the resources get the path as received (the
    // models' links carry their paths as they stand).
    std::string node_path = path;
    strip_trailing_slash(node_path);
    // "/" alone names no node either.
    if (node_path.empty())
        throw kerrow::http::not_found_error("The requested path could not be found.");
    trevo::document const doc = get_document();
    if (type_ == "model_master_template")
        return std::make_shared<master_template_resource>(doc, node_path);
    if (type_ == "show")
        return std::make_shared<show_resource>(doc, node_path, &engine_loop(engine_));
    return std::make_shared<scene_info_resource>(doc, node_path);
}

} // namespace tollary::plugin::webhall
