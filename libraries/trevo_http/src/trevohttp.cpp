/*
 * Builds a node's URI in steps: get_uri_for_node tests the base, make_generator reads the type's
 * id from the lookup tree and picks a generator, and the generator names the node by tree path,
 * entry name, folder-relative path or show GUID. A step that refuses throws; uri_from_node turns
 * runtime errors into an empty URI. The mapping lives as a component on the document, so
 * initialize_trevohttp has to run before get_instance can find one. is_uri_resolvable uses no
 * mapping and judges a path by whether the element lookup throws.
 */
#include "trevo_http/trevohttp.hpp"

#include <stdexcept>
#include <utility>

#include "element_library/path_lookup.hpp"
#include "kerrow/net/percent_encoding.hpp"
#include "trevo/errors.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary {

namespace {

char const component_name[] = "trevohttp";
// An array, not a pointer: the default-templates generator takes its length with sizeof, which
// counts the closing null as well, hence the - 1 there.
char const default_templates[] = "/system/default-templates";

// Builds the URIs of one resource type: base / id / the node's path, each
// segment percent-encoded (tree names hold blanks and more).
class resource_uri_generator {
public:
    explicit resource_uri_generator(std::string id) : id_(std::move(id)) {}
    virtual ~resource_uri_generator() = default;

    virtual kerrow::net::URI generate(kerrow::net::URI const& base, trevo::node const& n) const {
        return base / id_ / kerrow::pct_encode_path(trevo::treeutil::path(n));
    }

protected:
    std::string id_;
};

// base / id / entry name.
class from_name_generator : public resource_uri_generator {
public:
    using resource_uri_generator::resource_uri_generator;
    kerrow::net::URI generate(kerrow::net::URI const& base, trevo::node const& n) const override {
        return base / id_ / kerrow::pct_encode_path(n->get_entry_name());
    }
};

// base / id / the path below the default-templates folder.
class default_template_uri_generator : public resource_uri_generator {
public:
    using resource_uri_generator::resource_uri_generator;
    kerrow::net::URI generate(kerrow::net::URI const& base, trevo::node const& n) const override {
        std::string const path = trevo::treeutil::path(n);
        // The folder has to be found at position 0, so /a/system/default-templates/x, where it is
        // at 2, is refused. The rest keeps its slash: /system/default-templates/x/y gives /x/y,
        // and the folder itself gives an empty rest and a URI ending in a slash.
        if (path.find(default_templates) != 0) throw std::runtime_error("Invalid default-templates path requested.");
        return base / id_ / kerrow::pct_encode_path(path.substr(sizeof(default_templates) - 1));
    }
};

// base / id / the show's GUID.
class show_uri_generator : public resource_uri_generator {
public:
    using resource_uri_generator::resource_uri_generator;
    kerrow::net::URI generate(kerrow::net::URI const& base, trevo::node const& n) const override {
        return base / id_ / kerrow::pct_encode_path(show_guid(n));
    }

private:
    // A ref names its show by the path in its text; an entry is the show itself, and only when its
    // parent is exactly /storage/shows.
    static std::string show_guid(trevo::node const& n) {
        if (n->name() == "ref") return extract_guid_from_show_path(trevo::treeutil::get_text_content(n));
        if (n->name() == "entry" && trevo::treeutil::path(trevo::const_node(n->parent())) == "/storage/shows")
            return n->get_entry_name();
        throw std::runtime_error("Invalid show node requested.");
    }
};

// A missing lookup tree, an unknown type and a type without an id all leave `id` empty and end in
// the same error. The generator is chosen by the id, not by the requested name: `profile` with the
// id `profiles` gets the entry-name form.
std::unique_ptr<resource_uri_generator> make_generator(trevo::node const& root, std::string const& resource_type) {
    trevo::node type_node = root ? trevo::node(root->child(resource_type)) : trevo::node();
    std::string id = type_node ? type_node->get_attribute("id") : std::string();
    if (id.empty()) throw std::runtime_error("Invalid resource type '" + resource_type + "' requested.");
    if (id == "profiles" || id == "output" || id == "actions") return std::make_unique<from_name_generator>(id);
    if (id == "default-templates") return std::make_unique<default_template_uri_generator>(id);
    if (id == "show") return std::make_unique<show_uri_generator>(id);
    return std::make_unique<resource_uri_generator>(id);
}

} // namespace

trevohttp::trevohttp(trevo::node root, kerrow::net::URI base_uri)
    : root_(std::move(root)), base_uri_(std::move(base_uri)) {}

trevohttp::~trevohttp() = default;

void trevohttp::initialize_trevohttp(trevo::document const& doc, trevo::node const& root,
                                     kerrow::net::URI const& base_uri) {
    doc->set_component(component_name, std::make_shared<trevohttp>(root, base_uri));
}

trevohttp* trevohttp::get_instance(trevo::document const& doc) {
    if (!doc) return nullptr;
    // The cast gives null both when there is no component and when one of another type sits under
    // the name. The result is a plain pointer that owns nothing, so fetch it again after a new
    // initialize_trevohttp.
    return dynamic_cast<trevohttp*>(doc->get_component(component_name));
}

kerrow::net::URI trevohttp::get_uri_for_node(trevo::node const& n, std::string const& resource_type) const {
    return get_uri_for_node(n, resource_type, base_uri_);
}

kerrow::net::URI trevohttp::get_uri_for_node(trevo::node const& n, std::string const& resource_type,
                                             kerrow::net::URI const& base_uri) const {
    // The base is checked at each call, not when it is stored, so a mapping with an unusable
    // stored base still works with a good one passed in.
    if (!base_uri.has_scheme() || !base_uri.has_authority())
        throw std::runtime_error(
            "Invalid base URI provided. The uri must include a scheme and an authority section.");
    std::unique_ptr<resource_uri_generator> generator = make_generator(root_, resource_type);
    if (!n) throw trevo::wrong_node_type();
    return generator->generate(base_uri, n);
}

kerrow::net::URI uri_from_node(kerrow::net::URI const& base_uri, std::string const& resource_type,
                               trevo::node const& n) {
    if (!n) return {};
    try {
        trevohttp const* mapping = trevohttp::get_instance(n->get_document());
        if (!mapping) return {};
        return mapping->get_uri_for_node(n, resource_type, base_uri);
    } catch (std::runtime_error const&) {
        return {};
    }
}

std::string extract_guid_from_show_path(std::string const& path) {
    if (path.empty()) {
        kerrow::logger_ptr log = kerrow::get_logger_context();
        if (log->should_log(85)) log->stream(85) << "Empty path provided. Cannot extract guid. " << "Return empty.\n";
        return {};
    }
    std::string::size_type const slash = path.rfind('/');
    // Both cases are logged but end differently: `1234` comes back whole, while `/storage/shows/`
    // gives an empty text.
    if (slash == std::string::npos || slash + 1 == path.size()) {
        kerrow::logger_ptr log = kerrow::get_logger_context();
        if (log->should_log(20)) log->stream(20) << "Invalid path specified. Path: " << path << "\n";
        return slash == std::string::npos ? path : std::string();
    }
    return path.substr(slash + 1);
}

bool is_uri_resolvable(trevo::document const& doc, std::string const& kind, std::string const& path,
                       std::shared_ptr<kerrow::logger_base> const& logger) {
    try {
        if (kind == "element_collection")
            plugin::find_element_collection(doc, path, logger);
        else
            plugin::find_hierarchy_element(doc, path, logger);
        return true;
    } catch (std::exception const& e) {
        // The refusal goes to the thread's logger; `logger` is only handed to the lookup. No
        // newline is added, so the line ends as e.what() ends.
        kerrow::logger_ptr log = kerrow::get_logger_context();
        if (log->should_log(85))
            log->stream(85) << "Unable to resolve " << kind << " uri. Path: " << path << ". " << e.what();
        return false;
    }
}

} // namespace tollary
