#include "webhall_core/directory_resources.hpp"

#include "kerrow/net/percent_encoding.hpp"
#include "webhall_core/element_collection_resources.hpp"
#include "webhall_core/entry_feed.hpp"
#include "webhall_core/incoming_entry.hpp"
#include "webhall_core/resource_helpers.hpp"

#include "element_library/element_builder.hpp"
#include "element_library/element_collection.hpp"
#include "element_library/element_factory.hpp"
#include "element_library/element_filter.hpp"
#include "element_library/errors.hpp"
#include "kerrow/core/unique_id.hpp"
#include "kerrow/http/accept.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "kerrow_atom/syndication.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/subtree_index.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/utils/identifiers.hpp"
#include "trevo/xml/xml_io.hpp"
#include "trevo_http/trevohttp.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>
#include <vector>

namespace tollary::plugin::webhall {

namespace syn = kerrow::atom::syndication;
namespace tu = trevo::treeutil;
using kerrow::http::reply_ptr;
using kerrow::http::request_ptr;

namespace {

char const directory_tree_root[] = "/directory";
char const playlist_store[] = "/storage/playlists";
char const feed_type[] = "application/atom+xml;type=feed";
char const entry_type[] = "application/atom+xml;type=entry";
char const activation_type[] = "application/vnd.morvane.playlistactivation+xml";
char const initial_playlist_document[] =
    "<playlist><elements></elements><entry name=\"environment\"/><entry name=\"allocating_for_profile\"><entry "
    "name=\"current\"></entry></entry><entry name=\"ncs_cursor\"></entry></playlist>";

void write_attribute(kerrow::xml::xml_ostream_base& out, std::string_view name, std::string_view value) {
    out.start_attribute(name);
    out.write_text(value);
    out.end_attribute();
}

void types_category(kerrow::xml::xml_ostream_base& out, std::string const& term, std::string const& label = {}) {
    syn::scoped_category category(out, term);
    category.scheme(syn::PLEXO_TYPES_NAMESPACE);
    if (!label.empty())
        category.label(label);
}

void link(kerrow::xml::xml_ostream_base& out, std::string const& href, char const* rel, char const* type) {
    syn::scoped_link(out, href).rel(rel).type(type);
}

bool ends_with(std::string const& text, std::string const& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool begins_below(std::string const& path, std::string const& root) {
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

std::string node_path(trevo::node const& n) { return tu::path(trevo::const_node(n)); }

// What the directory resources may change: the directory tree and the
// playlist store. The lookup's fallback reaches any tree path, which a
// request may read but never write.
bool may_change(trevo::node const& n) {
    std::string const path = node_path(n);
    return path == directory_tree_root || begins_below(path, directory_tree_root) || begins_below(path, playlist_store);
}

void write_subdirectory_entry(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& entry_uri,
                              trevo::node const& entry) {
    syn::scoped_entry e(out);
    write_attribute(out, "xmlns:plexo", syn::PLEXO_ATOM_NAMESPACE);
    types_category(out, "directory");
    std::string const description = entry->get_attribute("description");
    e.title(description.empty() ? entry->get_entry_name() : description);
    e.author(get_or_set_author(entry));
    e.updated(tu::acquire_updated(entry));
    e.id(trevo::utils::acquire_atom_id(entry));
    e.summary("Directory " + entry->get_entry_name());
    link(out, entry_uri.string() + "/", "alternate", feed_type);
    link(out, entry_uri.string(), "self", entry_type);
    link(out, entry_uri.string(), "edit", entry_type);
    write_empty_flag(out, entry);
}

void write_show_directory_entry(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& entry_uri,
                                kerrow::net::URI const& base_uri, trevo::node const& entry,
                                kerrow::logger_ptr const& logger) {
    std::string const entry_name = entry->get_entry_name();
    std::string const name = entry_name.size() >= 5 ? entry_name.substr(0, entry_name.size() - 5) : entry_name;
    trevo::node const show = resolve_directory_entry_target(entry);
    if (!show) {
        write_unresolved_directory_entry(out, entry_uri, name, entry);
        return;
    }
    syn::scoped_entry e(out);
    write_attribute(out, "xmlns:plexo", syn::PLEXO_ATOM_NAMESPACE);
    e.title(name);
    e.author(get_or_set_author(entry));
    e.id(trevo::utils::acquire_atom_id(entry));
    e.updated(tu::acquire_updated(show));
    e.summary("Show " + name);
    types_category(out, "directory");
    types_category(out, "show");
    write_collection_type_categories(out, show, logger);
    link(out, uri_from_node(base_uri, "show", entry).string() + "/", "alternate", feed_type);
    link(out, entry_uri.string(), "self", entry_type);
    link(out, entry_uri.string(), "edit", entry_type);
    link(out, uri_from_node(base_uri, "activation", show).string(), "related", activation_type);
    write_plexo_empty(out, false);
}

} // namespace

directory_entry_kind classify_directory_entry(trevo::node const& entry) {
    if (ends_with(entry->get_entry_name(), ".show"))
        return directory_entry_kind::show;
    std::string const tag = entry->name();
    if (tag == "ref" || tag == "playlist")
        return directory_entry_kind::playlist;
    return directory_entry_kind::directory;
}

trevo::node resolve_directory_entry_target(trevo::node const& entry) {
    std::string const tag = entry->name();
    if (tag == "ref")
        return tu::follow_simple_reference(entry);
    if (tag == "playlist")
        return entry;
    if (entry->number_of_children() == 0)
        return {};
    return tu::get_entry(entry->get_document().as_node(), tu::get_text_content(trevo::const_node(entry)));
}

std::string category_term(std::string const& label) {
    std::string term;
    for (char c : label)
        term += c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return term;
}

void write_plexo_empty(kerrow::xml::xml_ostream_base& out, bool empty) {
    out.start_element("plexo:empty");
    out.write_text(empty ? "true" : "false");
    out.end_element("plexo:empty");
}

void write_empty_flag(kerrow::xml::xml_ostream_base& out, trevo::node const& n) {
    write_plexo_empty(out, n->number_of_children() == 0);
}

void write_collection_type_categories(kerrow::xml::xml_ostream_base& out, trevo::node const& n,
                                      kerrow::logger_ptr const& logger) {
    std::string name;
    try {
        name = create_element_collection(n, logger)->get_collection_type();
    } catch (element_collection_error const&) {
        return;
    }
    types_category(out, category_term(name), name);
    if (name == "Sarkel 4 Layer Collection")
        types_category(out, "concept_variant_enabled");
}

void write_unresolved_directory_entry(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& entry_uri,
                                      std::string const& name, trevo::node const& entry) {
    syn::scoped_entry e(out);
    write_attribute(out, "xmlns:plexo", syn::PLEXO_ATOM_NAMESPACE);
    e.title(name);
    e.author(get_or_set_author(entry));
    e.id(trevo::utils::acquire_atom_id(entry));
    e.updated(tu::acquire_updated(entry));
    e.summary("The referred node  " + name + " could not be found.");
    types_category(out, "inexistent");
    {
        syn::scoped_text_construct content(out, "content", syn::scoped_text_construct::text);
        out.write_text("Failed to locate node " + tu::get_text_content(trevo::const_node(entry)));
    }
    link(out, entry_uri.string(), "self", entry_type);
    link(out, entry_uri.string(), "edit", entry_type);
}

void write_element_collection_entry(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& entry_uri,
                                    kerrow::net::URI const& base_uri, std::string const& description,
                                    trevo::node const& entry, kerrow::logger_ptr const& logger) {
    trevo::node const playlist = resolve_directory_entry_target(entry);
    if (!playlist) {
        write_unresolved_directory_entry(out, entry_uri, description, entry);
        return;
    }
    syn::scoped_entry e(out);
    write_attribute(out, "xmlns:plexo", syn::PLEXO_ATOM_NAMESPACE);
    write_attribute(out, "xmlns:paext", syn::ATOM_EXT_NAMESPACE);
    e.title(description);
    e.author(get_or_set_author(entry));
    e.id(trevo::utils::acquire_atom_id(entry));
    e.updated(tu::acquire_updated(playlist));
    e.summary("Element collection " + description);
    types_category(out, category_term("Element Collection"), "Element Collection");
    types_category(out, "elements");
    write_collection_type_categories(out, playlist, logger);
    kerrow::net::URI const collection = uri_from_node(base_uri, "element_collection", playlist);
    link(out, collection.string() + "/", "alternate", feed_type);
    link(out, uri_from_node(base_uri, "activation", playlist).string(), "related", activation_type);
    link(out, entry_uri.string(), "self", entry_type);
    link(out, entry_uri.string(), "edit", entry_type);
    link(out, uri_from_node(base_uri, "hierarchy_collection", playlist).string() + "/", "down", feed_type);
    { syn::paext::scoped_category_subset subset(out, collection, "paext"); }
}

void write_directory_entry(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& entry_uri,
                           kerrow::net::URI const& base_uri, trevo::node const& entry,
                           kerrow::logger_ptr const& logger) {
    switch (classify_directory_entry(entry)) {
    case directory_entry_kind::show:
        write_show_directory_entry(out, entry_uri, base_uri, entry, logger);
        break;
    case directory_entry_kind::playlist:
        write_element_collection_entry(out, entry_uri, base_uri, entry->get_attribute("description"), entry, logger);
        break;
    case directory_entry_kind::directory:
        write_subdirectory_entry(out, entry_uri, entry);
        break;
    }
}

std::shared_ptr<feed_in_pieces> start_directory_feed(kerrow::net::URI const& feed_uri, kerrow::net::URI const& base_uri,
                                                     trevo::node const& directory, kerrow::logger_ptr const& logger) {
    std::string const self = feed_uri.string();
    return std::make_shared<entry_feed>(
        directory->get_document(), self, syn::scoped_feed::write_declaration,
        [&](kerrow::xml::xml_ostream_base& out, syn::scoped_feed& feed) {
            feed.id(trevo::utils::acquire_atom_id(directory));
            feed.title("Directory feed for " + self);
            feed.updated(tu::acquire_updated(directory));
            link(out, self, "self", feed_type);
        },
        [&] {
            return element_child_entries(directory, [feed_uri, base_uri, logger](kerrow::xml::xml_ostream_base& out,
                                                                                 syn::scoped_feed&, trevo::node const& entry) {
                write_directory_entry(out, feed_uri / kerrow::pct_encode_path(entry->get_entry_name()), base_uri, entry,
                                      logger);
            });
        });
}

namespace {

// The texts below the shows by their values reversed: a value ends with a
// show path when its reverse begins with the path's.
trevo::subtree_index::keys reversed_texts() {
    return {[](trevo::node const& n) -> std::optional<std::string> {
                if (n->type() != trevo::node_types::text_node)
                    return std::nullopt;
                std::string const& value = n->text_value();
                return std::string(value.rbegin(), value.rend());
            },
            ""};
}

trevo::subtree_index* show_path_index(trevo::node const& shows) {
    return trevo::acquire_subtree_index(shows, "_show_paths", reversed_texts());
}

} // namespace

bool prepare_show_lookups(trevo::node const& root, std::chrono::steady_clock::time_point deadline,
                          boost::asio::io_context* loop) {
    trevo::node const shows = tu::get_entry(root, "/directory/shows");
    trevo::subtree_index* const index = shows ? show_path_index(shows) : nullptr;
    // A large group of shows leaving the index later is taken out in pieces.
    if (index && loop) index->let_go_on(*loop);
    return !index || index->build(deadline);
}

trevo::node find_show_directory_entry(trevo::node const& root, std::string const& show_path) {
    trevo::node const shows = tu::get_entry(root, "/directory/shows");
    if (!shows)
        return {};
    if (trevo::subtree_index* const index = show_path_index(shows)) {
        // Those that cannot wait for its parts read the rest now.
        index->build(std::chrono::steady_clock::time_point::max());
        std::vector<trevo::node> const texts = index->find_with_prefix(std::string(show_path.rbegin(), show_path.rend()));
        return texts.empty() ? trevo::node() : trevo::node(texts.front()->parent());
    }
    // Few shows: depth first in document order, without recursion.
    std::vector<trevo::node_impl*> pending;
    auto push_children = [&](trevo::node_impl* n) {
        auto const children = n->children();
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            pending.push_back(*it);
    };
    push_children(shows.get());
    while (!pending.empty()) {
        trevo::node_impl* n = pending.back();
        pending.pop_back();
        if (n->type() == trevo::node_types::text_node) {
            if (ends_with(n->value(), show_path))
                return trevo::node(n->parent());
            continue;
        }
        push_children(n);
    }
    return {};
}

// -- lookup and resources ----------------------------------------------------

kerrow::http::resource_ptr directory_lookup::lookup(std::string const& encoded_path, kerrow::http::request::query_map const&) {
    // Links carry tree paths percent-encoded (pct_encode_path).
    std::string const path = kerrow::pct_decode(encoded_path);
    trevo::document const doc = get_document();
    trevo::document_lock lock(doc);
    tu::acquire_entry(doc.as_node(), directory_tree_root);
    trevo::node entry = tu::get_entry(doc.as_node(), directory_tree_root + path);
    if (!entry)
        entry = get_entry_or_not_found(doc, path);
    if (!path.empty() && path.back() == '/') {
        if (classify_directory_entry(entry) != directory_entry_kind::directory)
            throw kerrow::http::not_found_error("The requested URL does not resolve to a directory.");
        return std::make_shared<directory_resource>(entry, logger_, engine_loop(engine_));
    }
    return std::make_shared<directory_entry_resource>(entry, logger_);
}

namespace {

// Receives the body of a POST: an incoming Atom entry for a directory, or
// nothing (a sink) when the request was answered before the body.
class directory_builder : public kerrow::http::body_handler {
public:
    directory_builder(trevo::node directory, kerrow::logger_ptr logger)
        : parser_(std::make_unique<incoming::document_factory>(&record_)), directory_(std::move(directory)),
          logger_(std::move(logger)) {}
    static kerrow::http::body_handler_ptr sink() { return std::make_unique<directory_builder>(trevo::node(), nullptr); }

    void data(std::string_view piece) override {
        if (directory_)
            parser_.parse_data(piece.data(), static_cast<std::int64_t>(piece.size()));
    }
    void end(request_ptr const& req, reply_ptr const& rep) override {
        if (!directory_)
            return;
        if (parser_.received_data_byte_count() <= 0) {
            kerrow::http::bad_request(*rep, "Missing content.");
            return;
        }
        parser_.parse_data(nullptr, 0);
        if (auto const* errors = parser_.get_errors(); errors && !errors->empty()) {
            std::string text = "Failed to parse XML:\n";
            for (auto const& e : *errors)
                text += e + "\n";
            kerrow::http::bad_request(*rep, text);
            return;
        }
        auto const& categories = record_.categories;
        bool const playlist_like = categories.count("element_collection") || categories.count("elements");
        bool const directory = categories.count("directory") != 0;
        if (!directory) {
            if (playlist_like)
                kerrow::http::not_implemented(*rep, "Not implemented.");
            else
                kerrow::http::bad_request(*rep, "Unknown entry type. Please categorize the entry.");
            return;
        }
        if (playlist_like) {
            kerrow::http::bad_request(*rep, "A valid entry cannot represent both a playlist and a directory.");
            return;
        }
        create_directory_entry(*req, *rep);
    }

private:
    void create_directory_entry(kerrow::http::request& req, kerrow::http::reply& rep) {
        trevo::document const doc = directory_->get_document();
        trevo::document_lock lock(doc);
        for (trevo::node_impl* child : directory_->children()) {
            if (child->type() == trevo::node_types::element_node && child->get_attribute("atomid") == record_.id) {
                kerrow::http::bad_request(rep, "Entry already exists, please use PUT to update it.");
                return;
            }
        }
        // The title names one entry of the tree, never a path.
        std::string const name = element_builder::entry_name_of_identifier(record_.title);
        if (name.empty()) {
            kerrow::http::bad_request(rep, "The title \"" + record_.title + "\" cannot name a directory.");
            return;
        }
        trevo::node const entry = doc->create_element("entry");
        entry->set_attribute("name", name);
        entry->set_attribute("author", record_.author_name);
        entry->set_attribute("atomid", record_.id);
        directory_->insert_before(entry, trevo::node());
        kerrow::net::URI const entry_uri = req.uri() / kerrow::pct_encode_path(entry->get_entry_name());
        std::ostringstream text;
        {
            kerrow::xml::xml_ostream out(text);
            write_directory_entry(out, entry_uri, req.base_uri(), entry, logger_);
        }
        rep.location(entry_uri);
        kerrow::http::reply_start(rep, 201, kerrow::http::mime::atom_entry) << text.str();
    }

    incoming_entry record_;
    atom::context parser_;
    trevo::node directory_;
    kerrow::logger_ptr logger_;
};

} // namespace

directory_resource::directory_resource(trevo::node directory, kerrow::logger_ptr logger, boost::asio::io_context& loop)
    : terminal_resource(kerrow::http::GET | kerrow::http::POST | kerrow::http::PUT | kerrow::http::OPTIONS),
      directory_(std::move(directory)), logger_(std::move(logger)), loop_(loop) {}

directory_resource::~directory_resource() = default;

void directory_resource::get(request_ptr const& req, reply_ptr const& rep) {
    answer_feed_in_pieces(loop_, start_directory_feed(req->uri(), req->base_uri(), directory_, logger_), rep, nullptr,
                          entry_feed_pieces);
}

kerrow::http::body_handler_ptr directory_resource::post(request_ptr const& req, reply_ptr const& rep) {
    if (!writable(*rep))
        return directory_builder::sink();
    kerrow::http::mime_type const type = req->content_type();
    if (kerrow::http::match_optional(type, kerrow::http::media_ranges::atom, "type", "entry"))
        return std::make_unique<directory_builder>(directory_, logger_);
    if (!kerrow::http::media_ranges::morf_payload_playlist.match(type)) {
        kerrow::http::unsupported_media_type(
            *rep, "Can only create new directory entries (Content-Type: " + to_string(kerrow::http::mime::atom_entry) +
                      ") or playlists (Content-Type: " + to_string(kerrow::http::mime::morf_payload_playlist) + ")\n");
        return directory_builder::sink();
    }
    if (logger_ && logger_->should_log(85))
        logger_->log(85, "Creating a new playlist\n");
    std::string const slug = req->header("slug");
    if (slug.empty()) {
        kerrow::http::bad_request(*rep, "Missing Slug header");
        return directory_builder::sink();
    }
    trevo::document const doc = directory_->get_document();
    trevo::document_lock lock(doc);
    std::istringstream initial(initial_playlist_document);
    trevo::node const playlist = trevo::read_xml(doc, initial);
    playlist->set_attribute("name", kerrow::create_unique_id());
    playlist->set_attribute("description", slug);
    tu::acquire_entry(doc.as_node(), playlist_store)->insert_before(playlist, trevo::node());
    trevo::node const ref = doc->create_element("ref");
    ref->set_attribute("description", slug);
    ref->insert_before(doc->create_text_node(node_path(playlist)), trevo::node());
    directory_->insert_before(ref, trevo::node());
    kerrow::net::URI const entry_uri = req->uri() / kerrow::pct_encode_path(ref->get_entry_name());
    std::ostringstream text;
    {
        kerrow::xml::xml_ostream out(text);
        write_directory_entry(out, entry_uri, req->base_uri(), ref, logger_);
    }
    rep->location(entry_uri);
    kerrow::http::reply_start(*rep, 201, kerrow::http::mime::atom_entry) << text.str();
    return directory_builder::sink();
}

kerrow::http::body_handler_ptr directory_resource::put(request_ptr const& req, reply_ptr const& rep) {
    if (!writable(*rep))
        return directory_builder::sink();
    return terminal_resource::put(req, rep);
}

bool directory_resource::writable(kerrow::http::reply& rep) const {
    trevo::document_lock lock(directory_->get_document());
    if (may_change(directory_))
        return true;
    kerrow::http::forbidden(rep, "Only the directory tree and stored playlists can be changed.");
    return false;
}

directory_entry_resource::directory_entry_resource(trevo::node entry, kerrow::logger_ptr logger)
    : terminal_resource(kerrow::http::GET | kerrow::http::DELETE | kerrow::http::OPTIONS), entry_(std::move(entry)),
      logger_(std::move(logger)) {}

directory_entry_resource::~directory_entry_resource() = default;

void directory_entry_resource::get(request_ptr const& req, reply_ptr const& rep) {
    trevo::document const doc = entry_->get_document();
    trevo::document_lock lock(doc);
    std::ostringstream text;
    {
        kerrow::xml::xml_ostream out(text);
        write_directory_entry(out, req->uri(), req->base_uri(), entry_, logger_);
    }
    kerrow::http::reply_start(*rep, 200, kerrow::http::mime::atom_entry) << text.str();
}

void directory_entry_resource::http_delete(request_ptr const&, reply_ptr const& rep) {
    trevo::document const doc = entry_->get_document();
    trevo::document_lock lock(doc);
    // Only what the directory holds, and playlists kept in the store, can
    // go: the lookup's fallback reaches any tree path.
    std::string const path = node_path(entry_);
    if (path == directory_tree_root || !may_change(entry_))
        throw kerrow::http::client_error("403", "Forbidden",
                                         "Only entries of the directory tree and stored playlists can be deleted.");
    trevo::node const parent(entry_->parent());
    switch (classify_directory_entry(entry_)) {
    case directory_entry_kind::show:
        kerrow::http::not_implemented(*rep, "Not implemented.");
        return;
    case directory_entry_kind::playlist: {
        trevo::node const target = tu::follow_simple_reference(entry_);
        if (target && target != entry_) {
            // A reference takes its playlist along, and nothing else.
            if (!is_playlist_node(target) || !target->parent())
                throw kerrow::http::client_error("403", "Forbidden",
                                                 "The entry refers to " + node_path(target) + ", which is no playlist.");
            trevo::node(target->parent())->remove_child(target);
        }
        if (parent)
            parent->remove_child(entry_);
        kerrow::http::no_content(*rep);
        return;
    }
    case directory_entry_kind::directory:
        if (entry_->number_of_children() != 0)
            throw kerrow::http::precondition_failed_error("Directory not empty.");
        if (parent)
            parent->remove_child(entry_);
        kerrow::http::no_content(*rep);
        return;
    }
}

} // namespace tollary::plugin::webhall
