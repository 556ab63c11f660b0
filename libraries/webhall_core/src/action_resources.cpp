/*
 * Serves two things over HTTP: the actions kept as children of a configured tree node, and a feed
 * of the web apps found on disk. For actions, the lookup turns the request path into a name and
 * finds the parent node; the resource then answers GET with a feed, an entry or an XHTML form, and
 * POST by scheduling the named action on the engine. For apps, the lookup keeps one shared
 * resource, whose GET scans the apps folder and writes entries from the info files there. The
 * resource methods take the document lock themselves, and the write functions they call rely on
 * it.
 */
#include "webhall_core/action_resources.hpp"

#include "kerrow/net/percent_encoding.hpp"
#include "webhall_core/entry_feed.hpp"
#include "webhall_core/resource_helpers.hpp"
#include "webhall_core/root_resource.hpp"

#include "kerrow/http/accept.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/utils/identifiers.hpp"

#include <fstream>
#include <locale>
#include <boost/regex.hpp>
#include <sstream>

namespace tollary::plugin::webhall {

namespace syn = kerrow::atom::syndication;
namespace tu = trevo::treeutil;

namespace {

// These go into the type attributes of links; the replies take their own content types from
// kerrow::http::mime.
char const entry_type[] = "application/atom+xml;type=entry";
char const feed_type[] = "application/atom+xml;type=feed";

// Usable only while the element's start tag is still open, so callers write attributes straight
// after opening an element and before its text or children.
void attribute(kerrow::xml::xml_ostream_base& out, std::string_view name, std::string_view value) {
    out.start_attribute(name);
    out.write_text(value);
    out.end_attribute();
}

// Trims whitespace, as the global locale defines it, from both ends. Both loops compare the two
// indexes before reading a character, so a text of blanks gives an empty string.
std::string strip(std::string const& text) {
    std::locale const locale;
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(text[begin], locale))
        ++begin;
    while (end > begin && std::isspace(text[end - 1], locale))
        --end;
    return text.substr(begin, end - begin);
}

// Gives an empty handle when there is no such child, which get and post test for before they use
// the node.
trevo::node child_element(trevo::node const& parent, std::string const& name) {
    trevo::node const c = parent->child(name);
    return c;
}

} // namespace

// -- actions --------------------------------------------------------------------

actions_lookup::actions_lookup(kerrow::logger_ptr logger, schedule::weak_sequencer engine, std::string path,
                               std::string title)
    : sequencer_lookup_base(std::move(logger), std::move(engine)), path_(std::move(path)), title_(std::move(title)) {}

actions_lookup::~actions_lookup() = default;

// Decodes first and then takes the slashes off both ends, so "/go%20live/" names the action "go
// live". A path of nothing but slashes leaves the name empty, which stands for the whole feed.
// Slashes inside the name stay, encoded ones included, and the resource refuses such names with
// 403.
kerrow::http::resource_ptr actions_lookup::lookup(std::string const& encoded_path, kerrow::http::request::query_map const&) {
    // Links carry tree paths percent-encoded (pct_encode_path).
    std::string const path = kerrow::pct_decode(encoded_path);
    std::size_t const begin = path.find_first_not_of('/');
    std::string name;
    // substr throws out_of_range for a start of npos, so a path without a name must skip this.
    if (begin != std::string::npos)
        name = path.substr(begin, path.find_last_not_of('/') + 1 - begin);
    // The lookup holds the engine weakly; the resource is given this strong handle and keeps it
    // for as long as it lives.
    schedule::sequencer engine = engine_.lock();
    if (!engine)
        throw kerrow::http::server_error("The engine is gone");
    trevo::document doc = get_document();
    trevo::document_lock lock(doc);
    trevo::node const actions = tu::acquire_entry(doc.as_node(), path_);
    if (!actions)
        return nullptr;
    return std::make_shared<actions_resource>(std::move(engine), actions, title_, std::move(name));
}

actions_resource::actions_resource(schedule::sequencer engine, trevo::node actions, std::string title,
                                   std::string name)
    : buffered_resource(kerrow::http::GET | kerrow::http::POST | kerrow::http::OPTIONS), engine_(std::move(engine)),
      actions_(std::move(actions)), title_(std::move(title)), name_(std::move(name)) {}

actions_resource::~actions_resource() = default;

// The first non-empty attribute wins, in the order of the list. With an empty description and the
// actionid "go" the label is "go"; with none of the three set it is the node's entry name.
std::string action_label(trevo::node const& action) {
    for (char const* name : {"description", "actionid", "caption"}) {
        std::string const value = action->get_attribute(name);
        if (!value.empty())
            return value;
    }
    return action->get_entry_name();
}

// The scoped elements close in reverse order on return: button, p, form. Submitting sends a POST
// to the target, where post picks the action by the path and ignores the button's name along with
// the rest of the body.
void write_action_form(kerrow::xml::xml_ostream_base& out, trevo::node const& action, std::string const& target) {
    kerrow::xml::scoped_element form(out, "form");
    attribute(out, "action", target);
    attribute(out, "method", "post");
    kerrow::xml::scoped_element p(out, "p");
    kerrow::xml::scoped_element button(out, "button");
    attribute(out, "type", "submit");
    attribute(out, "name", action->get_entry_name());
    out.close_start_tag();
    out.write_text(action_label(action));
}

// Expects base to be the URI of the feed, since the action's entry name is appended to it.
void write_action_entry(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& base, trevo::node const& action,
                        syn::scoped_entry& entry) {
    kerrow::net::URI const uri = base / action->get_entry_name();
    kerrow::net::URI alternate = uri;
    // Adds to a query that is already there: "go?a=1" becomes "go?a=1&type=xhtml", and plain "go"
    // becomes "go?type=xhtml". The get method answers that parameter with the form page.
    alternate.query(uri.has_query() ? uri.get_query() + "&type=xhtml" : std::string("type=xhtml"));
    std::string const label = action_label(action);
    entry.title(label);
    entry.author(get_or_set_author(action));
    entry.id(trevo::utils::acquire_atom_id(action));
    entry.updated(tu::acquire_updated(action));
    syn::scoped_link(out, alternate.string()).rel("alternate").type("application/xhtml+xml");
    syn::scoped_link(out, uri.string()).rel("self").type(entry_type);
    syn::scoped_link(out, uri.string()).rel("post").type(entry_type);
    entry.summary("Action form for " + label);
    std::string const category = action->get_attribute("category");
    if (!category.empty())
        syn::scoped_category(out, category);
    syn::scoped_text_construct content(out, "content", syn::scoped_text_construct::xhtml);
    write_action_form(out, action, uri.string());
}

// The two outer callbacks hold references to the arguments and to the local self, so they can be
// called only before this function returns. The entry writer has its own copy of the request URI
// and doesn't depend on this frame.
std::shared_ptr<feed_in_pieces> start_action_feed(kerrow::net::URI const& request_uri, trevo::node const& actions,
                                                  std::string const& title) {
    std::string const self = request_uri.string();
    return std::make_shared<entry_feed>(
        actions->get_document(), self, syn::scoped_feed::write_declaration,
        [&](kerrow::xml::xml_ostream_base& out, syn::scoped_feed& feed) {
            feed.id(trevo::utils::acquire_atom_id(actions));
            feed.title(title);
            feed.updated(tu::acquire_updated(actions));
            syn::scoped_link(out, self).rel("self").type(feed_type);
        },
        [&] {
            return element_child_entries(actions, [request_uri](kerrow::xml::xml_ostream_base& out,
                                                                syn::scoped_feed& feed, trevo::node const& action) {
                syn::scoped_entry entry(feed);
                write_action_entry(out, request_uri, action, entry);
            });
        });
}

// An empty name gives the feed, a name with a slash 403, and an unknown name or a child that is no
// element 404. A found action is answered as an XHTML page for type=xhtml and otherwise as a
// single Atom entry.
void actions_resource::get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) {
    trevo::document_lock lock(actions_->get_document());
    if (actions_->type() != trevo::node_types::element_node) {
        kerrow::http::internal_server_error(*rep, "Node is not an element.");
        return;
    }
    kerrow::net::URI const request_uri = req->uri();
    if (name_.empty()) {
        answer_feed_in_pieces(engine_.asio(), start_action_feed(request_uri, actions_, title_), rep, nullptr,
                              entry_feed_pieces);
        return;
    }
    // A name must denote a direct child, so a text such as "a/b" is turned away before it reaches
    // the child search.
    if (name_.find('/') != std::string::npos) {
        kerrow::http::forbidden(*rep, "");
        return;
    }
    trevo::node const action = child_element(actions_, name_);
    if (!action || action->type() != trevo::node_types::element_node) {
        kerrow::http::not_found(*rep, "");
        return;
    }
    kerrow::net::URI base = request_uri;
    {
        std::string const path = request_uri.get_path();
        std::size_t const slash = path.rfind('/');
        std::string text = request_uri.get_scheme().empty() ? std::string() : request_uri.get_scheme() + ":";
        if (request_uri.has_authority())
            text += "//" + request_uri.get_authority();
        text += slash == std::string::npos ? path : path.substr(0, slash);
        if (request_uri.has_query())
            text += "?" + request_uri.get_query();
        base = kerrow::net::URI(text);
    }
    auto const& query = req->query();
    // Without a "type" parameter lower_bound can stop at a later key such as "user", hence the
    // test of the key before the value. Just the first entry found is looked at.
    auto const type = query.lower_bound("type");
    if (type != query.end() && type->first == "type" && type->second == "xhtml") {
        auto& body = kerrow::http::reply_start(*rep, 200, kerrow::http::mime::xhtml);
        kerrow::xml::xml_ostream out(body);
        out.write_markup("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
        out.write_markup("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
                         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">");
        kerrow::xml::scoped_element html(out, "html");
        attribute(out, "xmlns", syn::XHTML_NAMESPACE);
        {
            // The surrounding block ends title and head before the body element is opened.
            kerrow::xml::scoped_element head(out, "head");
            kerrow::xml::scoped_element title(out, "title");
            out.write_text(action_label(action));
        }
        kerrow::xml::scoped_element body_element(out, "body");
        // The form posts back to the URI of this page. Its type=xhtml query does no harm there, as
        // neither the lookup nor post looks at the query.
        write_action_form(out, action, request_uri.string());
        return;
    }
    auto& body = kerrow::http::reply_start(*rep, 200, kerrow::http::mime::atom_feed);
    kerrow::xml::xml_ostream out(body);
    out.write_markup("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    // Opened on the stream and not on a feed, so the entry is the root of the document.
    syn::scoped_entry entry(out);
    write_action_entry(out, base, action, entry);
}

// The path alone selects the action; request and body are ignored. Unlike get, this tells a
// missing child (404) from one that is no element (403), and it refuses an empty name with 400
// because the feed itself can't be run.
void actions_resource::post(kerrow::http::request_ptr const&, kerrow::http::reply_ptr const& rep, std::string const&) {
    trevo::document_lock lock(actions_->get_document());
    if (actions_->type() != trevo::node_types::element_node) {
        kerrow::http::internal_server_error(*rep, "Node is not an element.");
        return;
    }
    if (name_.empty()) {
        kerrow::http::bad_request(*rep, "An action name must be specified.");
        return;
    }
    if (name_.find('/') != std::string::npos) {
        kerrow::http::forbidden(*rep, "Expecting action name, found a path.");
        return;
    }
    trevo::node const action = child_element(actions_, name_);
    if (!action) {
        kerrow::http::not_found(*rep, "Action not found.");
        return;
    }
    if (action->type() != trevo::node_types::element_node) {
        kerrow::http::forbidden(*rep, "Action node must be an element.");
        return;
    }
    // No result is taken from the engine, so the 204 tells the client that the action was handed
    // over, not how it went.
    engine_.schedule_now(action);
    kerrow::http::no_content(*rep);
}

// -- apps -------------------------------------------------------------------------

app_lookup::~app_lookup() = default;

// Path and query play no part: the first call makes the resource and later calls share it. The
// mutex is taken before the document lock, and other code that needs both must keep that order to
// avoid a deadlock. If making the resource throws, the pointer stays empty and the next call tries
// again.
kerrow::http::resource_ptr app_lookup::lookup(std::string const&, kerrow::http::request::query_map const&) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!resource_) {
        trevo::document doc = get_document();
        trevo::document_lock lock(doc);
        resource_ = std::make_shared<app_resource>(logger_, tu::acquire_entry(doc.as_node(), "/config/webhall/app"));
    }
    return resource_;
}

app_resource::app_resource(kerrow::logger_ptr logger, trevo::node app)
    : terminal_resource(kerrow::http::GET), logger_(std::move(logger)), app_(std::move(app)) {}

app_resource::~app_resource() = default;

// The lock spans the scan of the apps folder too, since each entry takes its author and time from
// the app node.
void app_resource::get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) {
    trevo::document_lock lock(app_->get_document());
    auto& body = kerrow::http::reply_start(*rep, 200, kerrow::http::mime::atom_feed);
    kerrow::xml::xml_ostream out(body);
    write_webapp_feed(logger_, out, req->uri(), req->base_uri(), app_);
}

// Splits at the first separator only, so "entrypoint:a:b" gives "entrypoint" and "a:b". Without a
// separator the whole text is the first part and the second is empty.
std::pair<std::string, std::string> split_first(std::string const& text, std::string const& separator) {
    std::size_t const at = text.find(separator);
    if (at == std::string::npos)
        return {text, std::string()};
    return {text.substr(0, at), text.substr(at + separator.size())};
}

// generic_string writes "/" between components on every platform, so one search is enough. A path
// that ends in a slash gives an empty string.
std::string last_path_component(std::filesystem::path const& path) {
    std::string const text = path.generic_string();
    std::size_t const slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Reads "key: value" lines. Unknown keys are passed over, and a repeated key overwrites the
// earlier value. A file that can't be opened gives an empty info, which the feed writer drops for
// its lack of an appid.
webapp_info read_webapp_info(kerrow::logger_ptr const& logger, std::filesystem::path const& file) {
    webapp_info info;
    std::ifstream in(file);
    if (!in) {
        if (logger && logger->should_log(20))
            logger->log(20, "Error opening file " + file.string() + "\n");
        return info;
    }
    std::string line;
    while (std::getline(in, line)) {
        auto const [raw_key, raw_value] = split_first(line, ":");
        // Stripping also removes the carriage return that getline can leave at the end of a line.
        std::string const key = strip(raw_key), value = strip(raw_value);
        if (key == "appid")
            info.appid = value;
        else if (key == "title")
            info.title = value;
        else if (key == "summary")
            info.summary = value;
        else if (key == "entrypoint")
            info.entrypoint = value;
        else if (key == "uiapi") {
            // "player;label=Main player" is stored as "player" with the label "Main player";
            // without ";label=" the label is empty.
            auto const [name, label] = split_first(value, ";label=");
            info.uiapis[name] = strip(label);
        }
    }
    return info;
}

void write_webapp_feed(kerrow::logger_ptr const& logger, kerrow::xml::xml_ostream_base& out,
                       kerrow::net::URI const& request_uri, kerrow::net::URI const& base_uri, trevo::node const& app) {
    write_webapp_feed(logger, out, request_uri, base_uri, app, resolve_program_path("www/app"));
}

// Looks exactly one level down: info files lying directly in the apps folder or deeper than its
// subfolders are not found. When the folder is missing, the client still gets a complete feed,
// just without entries.
void write_webapp_feed(kerrow::logger_ptr const& logger, kerrow::xml::xml_ostream_base& out,
                       kerrow::net::URI const& request_uri, kerrow::net::URI const& base_uri, trevo::node const& app,
                       std::filesystem::path const& apps_folder) {
    syn::scoped_feed feed(out, request_uri.string(), syn::scoped_feed::write_declaration);
    feed.id(trevo::utils::acquire_atom_id(app));
    feed.author(get_or_set_author(app));
    feed.title("App feed for " + request_uri.string());
    feed.updated(tu::acquire_updated(app));
    syn::scoped_link(out, request_uri.string()).rel("self").type(feed_type);
    std::error_code ec;
    auto const status = std::filesystem::status(apps_folder, ec);
    if (ec || !std::filesystem::is_directory(status)) {
        if (logger && logger->should_log(50))
            logger->log(50, "Directory " + apps_folder.string() + " doesn't exists. No QOR hosted application found.\n");
        return;
    }
    // regex_match must cover the whole file name, so "news-webapp.info" is taken and
    // "news-webapp.info.bak" is not.
    boost::regex const pattern(".*-webapp.info", boost::regex::ECMAScript);
    for (auto const& folder : std::filesystem::directory_iterator(apps_folder, ec)) {
        std::error_code fec;
        if (!folder.is_directory(fec))
            continue;
        // With an error code, a subfolder that can't be opened gives an end iterator instead of an
        // exception, and the scan goes on with the next one.
        for (auto const& file : std::filesystem::directory_iterator(folder.path(), fec)) {
            std::error_code rec;
            if (!file.is_regular_file(rec) || !boost::regex_match(file.path().filename().string(), pattern))
                continue;
            webapp_info info = read_webapp_info(logger, file.path());
            if (info.appid.empty())
                continue;
            // The info file doesn't hold its folder, so it is taken from the path:
            // "www/app/news/x-webapp.info" gives "news", which becomes part of the app's URI.
            info.folder = last_path_component(file.path().parent_path());
            write_webapp_entry(out, base_uri, app, info);
        }
    }
}

void write_webapp_entry(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& base_uri, trevo::node const& app,
                        webapp_info const& info) {
    syn::scoped_entry entry(out);
    attribute(out, "xmlns:plexo", syn::PLEXO_ATOM_NAMESPACE);
    std::string const page = info.entrypoint.empty() ? std::string("index.html") : info.entrypoint;
    // Folder "news" without an entrypoint gives "app/news/index.html" below the base URI.
    kerrow::net::URI const uri = base_uri / "app" / info.folder / page;
    entry.title(info.title);
    // A new id is made at each write, so it doesn't identify the app from one reading of the feed
    // to the next; the appid category below carries the value from the info file.
    entry.id(trevo::utils::generate_uuid_urn());
    entry.author(get_or_set_author(app));
    entry.updated(tu::acquire_updated(app));
    entry.summary(info.summary);
    syn::scoped_category(out, info.appid).scheme(syn::PLEXO_APPID_NAMESPACE);
    for (auto const& [name, label] : info.uiapis)
        syn::scoped_category(out, name).scheme(syn::PLEXO_UIAPI_NAMESPACE).label(label);
    syn::scoped_link(out, uri.string()).rel("hosts").type("text/html");
}

} // namespace tollary::plugin::webhall
