// Feeds arbitrary bytes to the element library's readers of what clients
// send: element paths (split, then looked up in a small document with
// collections, a composite and groups) and preset-scene model documents
// (imported into a show, twice). Checks: no crash and no undefined
// behaviour; every failure is the library's own error.
#include "element_library/path_lookup.hpp"
#include "element_library/scene_import.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "trevo/document_lock.hpp"
#include "trevo/path_prefix_listener.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tp = tollary::plugin;
namespace tt = tollary::trevo;

namespace {

char const* const tree = R"(<entry>
  <scheduler><comp type="composite"/><rel type="relative"/></scheduler>
  <entry name="s"><mastertemplates/><elements>
    <element name="a"/><group name="g"><element name="b"/><group name="h"/></group>
    <group name="c" instance="comp"><element name="d"/></group>
    <ref name="r">/s/elements/r</ref>
    <element name="user"><ref>/s/mastertemplates/U</ref><data><entry name="preset_name">P</entry></data></element>
  </elements></entry>
  <playlist name="p"><elements><entry name="e"/></elements></playlist>
</entry>)";

void look_up(tt::document const& doc, std::string const& path) {
    bool inside = false;
    try {
        (void)tp::find_element_at_path(doc, path, inside, nullptr);
    } catch (tp::element_collection_error const&) {
    }
    try {
        (void)tp::find_hierarchy_element(doc, path, nullptr);
    } catch (tp::element_collection_error const&) {
    }
    try {
        (void)tp::find_element_collection(doc, path, nullptr);
    } catch (tp::element_collection_error const&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size == 0) return 0;
    std::string const text(reinterpret_cast<char const*>(data) + 1, size - 1);
    tt::scoped_document scope;
    tt::document doc = scope.document();
    tt::document_lock lock(doc);
    // As the engine sets a document up: references get path listeners,
    // which the scene import asks for the users of its master template.
    doc->set_component("path_prefix_mapper", std::make_shared<tt::path_prefix_mapper>());
    tt::path_prefix_listener runner;
    doc->add_document_listener(&runner);
    doc->insert_before(tt::treeutil::xml_to_element(doc, tree), tt::node());
    if (data[0] & 1) {
        auto const [collection, name] = tp::parse_element_path(text);
        // The parts come from the text: never longer than it.
        if (collection.size() + name.size() > text.size()) std::abort();
        (void)tp::split_hierarchy_path(text);
        look_up(doc, text);
    } else {
        for (int round = 0; round < 2; ++round) {
            try {
                if (tp::fenmoor_client::import_scene_model("U", "/s", text, doc, nullptr) != "/s/mastertemplates/U")
                    std::abort();
            } catch (tp::fenmoor_client::scene_import_error const&) {
            }
        }
    }
    doc->remove_document_listener(&runner);
    return 0;
}
