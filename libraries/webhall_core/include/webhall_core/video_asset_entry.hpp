#pragma once

// The stored Atom entry of a video clip ("asset_xml"), parsed, brought up
// to date with the element's state and printed back, and the thumbnail of
// a video entry.

#include "kerrow/xml/xml_ostream.hpp"
#include "kerrow_atom/namespace_resolver.hpp"

#include <pugixml.hpp>

#include <map>
#include <memory>
#include <string>

namespace tollary::plugin {
class ref_element;
class video_element;
} // namespace tollary::plugin

namespace tollary::plugin::webhall {

// An element of a parsed asset entry with the resolver of its document.
class asset_node {
public:
    asset_node(std::shared_ptr<kerrow::xml::namespace_resolver const> resolver, pugi::xml_node node)
        : resolver_(std::move(resolver)), node_(node) {}

    // The first child with that expanded name and those attribute values,
    // else a new one, prefixed as the namespace is declared in scope (or
    // declaring it itself).
    asset_node acquire_child(std::string const& namespace_uri, std::string const& local_name,
                             std::map<std::string, std::string> const& required = {});
    asset_node acquire_ext_child(std::string const& local_name);
    // Nothing for an empty value.
    void set_plexo_child_text(std::string const& local_name, std::string const& value);
    // Never created; empty when none.
    pugi::xml_node find_media_child(std::string const& local_name) const;
    pugi::xml_node node() const { return node_; }

private:
    std::shared_ptr<kerrow::xml::namespace_resolver const> resolver_;
    pugi::xml_node node_;
};

// The prefix, or it followed by "0", "01", "012"... while declared.
std::string unique_namespace_prefix(pugi::xml_node const& element, std::string const& preferred);
// Declares the URI on the element unless one of its own declarations has it.
void ensure_namespace_declared(pugi::xml_node element, std::string const& namespace_uri,
                               std::string const& preferred_prefix);
bool is_atom_entry_node(kerrow::xml::namespace_resolver const& resolver, pugi::xml_node const& element);

// Parses the video's "asset_xml" into `doc`: the 500 server_error
// "Invalid video node (malformed asset entry): <path>" for a text that
// does not parse, "... (asset entry is not atom entry): <path>" for a root
// other than atom:entry.
asset_node parse_asset_entry(pugi::xml_document& doc, video_element const& video);
void update_asset_entry(asset_node entry, video_element const& video, ref_element const* referring);
// Parse, update and print (raw, as markup) on the stream.
void write_video_asset_entry(video_element const& video, kerrow::xml::xml_ostream_base& out,
                             ref_element const* referring);
// "thumbnail_uri", else the url of the asset entry's first media:thumbnail.
std::string video_thumbnail_uri(video_element const& video);
// The element printed without indentation or declaration.
void write_xml_node_raw(kerrow::xml::xml_ostream_base& out, pugi::xml_node const& node);

} // namespace tollary::plugin::webhall
