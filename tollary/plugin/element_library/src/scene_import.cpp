/*
 * Imports a scene model document into a show. It parses the XML, collects megalane ids and preset
 * names, then builds three elements named after the scene UUID and stores them under sceneinfos,
 * sceneselectors and mastertemplates. The order is fixed, because each later element refers to the
 * path that storing the previous one returned. The checks on the model and the show path come
 * before the first change to the show. Finally, elements that use the template are marked by
 * whether the model still offers their preset.
 */
#include "element_library/scene_import.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <set>

#include <pugixml.hpp>

#include "kerrow_atom/namespaces.hpp"

#include "trevo/path_prefix_mapper.hpp"
#include "trevo/ref_path_listener.hpp"
#include "trevo/smart_replace.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::fenmoor_client {

scene_import_error::~scene_import_error() = default;

namespace {

// The model documents' vocabularies.
char const* const SCENE_TYPES_NAMESPACE = kerrow::atom::syndication::PLEXO_TYPES_NAMESPACE;
char const* const SCENE_BGFX_NAMESPACE = kerrow::atom::data_format::BGFX_NAMESPACE;

// The nearest non-empty declaration of the element's prefix on it or its
// ancestors (the default namespace for an unprefixed name).
std::string namespace_of(pugi::xml_node const& element) {
    std::string const name = element.name();
    std::string::size_type const colon = name.find(':');
    // For plexo:model the attribute looked for is xmlns:plexo, for plain model it is xmlns.
    std::string const attribute = colon == std::string::npos ? "xmlns" : "xmlns:" + name.substr(0, colon);
    // The walk ends at the document node, which is not of type node_element. An empty declaration
    // is passed over and the search goes on outwards.
    for (pugi::xml_node n = element; n && n.type() == pugi::node_element; n = n.parent()) {
        pugi::xml_attribute const declared = n.attribute(attribute.c_str());
        if (declared && *declared.value()) return declared.value();
    }
    return {};
}

std::string local_name_of(pugi::xml_node const& element) {
    std::string const name = element.name();
    std::string::size_type const colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Comparing the local name and the resolved namespace leaves documents free to choose their own
// prefixes. The name is tested first, which saves the walk up the ancestors for most mismatches.
bool is_named(pugi::xml_node const& n, char const* ns, char const* local) {
    return n.type() == pugi::node_element && local_name_of(n) == local && namespace_of(n) == ns;
}

// Looks at direct children only. A null parent has no children, so calls can be nested and a
// missing outer step simply gives a null result.
pugi::xml_node first_named(pugi::xml_node const& parent, char const* ns, char const* local) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (is_named(c, ns, local)) return c;
    return {};
}

// An optional sign and digits, within the signed 32-bit range.
bool is_megalane_id(std::string const& text) {
    std::string::size_type const start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    // Refuses both an empty text and a lone sign, which also makes text[0] valid below.
    if (start == text.size()) return false;
    if (!std::all_of(text.begin() + std::ptrdiff_t(start), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
        return false;
    // from_chars accepts a minus but no plus, so "+12" is parsed as "12" while "-12" is passed
    // whole.
    std::string const number = text[0] == '-' ? text : text.substr(start);
    std::int32_t value = 0;
    auto const [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // 2147483648 consists of digits only but does not fit, so from_chars sets an error and the id
    // is refused; -2147483648 still passes.
    return ec == std::errc() && end == number.data() + number.size();
}

// Quotes up to 40 characters starting 20 before the error: offset 100 shows the text from 80 to
// 119, and an offset below 20 starts at 0.
std::string parse_error_text(pugi::xml_parse_result const& result, std::string const& text) {
    std::ptrdiff_t const offset = result.offset;
    std::size_t const from = offset < 20 ? 0 : std::size_t(offset - 20);
    // substr throws when the start lies beyond the end, hence the test.
    std::string const context = from < text.size() ? text.substr(from, 40) : std::string();
    return std::string(result.description()) + " near offset " + std::to_string(offset) + " (error near [..." +
           context + "])\n";
}

// Creates nodes through doc; they belong to no parent until append or store puts them in place.
struct scene_builder {
    trevo::document doc;

    trevo::node element(std::string const& tag, std::string const& name = {}) const {
        trevo::node e = doc->create_element(tag);
        if (!name.empty()) e->set_attribute("name", name);
        return e;
    }
    // Returns the child so that calls can be nested. The reference may be bound to a temporary
    // argument, so use it within the same expression or copy it into a node, as the callers do.
    static trevo::node const& append(trevo::node const& parent, trevo::node const& child) {
        parent->insert_before(child, trevo::node());
        return child;
    }
    trevo::node text_element(std::string const& tag, std::string const& name, std::string const& text) const {
        trevo::node e = element(tag, name);
        if (!text.empty()) append(e, doc->create_text_node(text));
        return e;
    }
    trevo::node ref(std::string const& path) const { return text_element("ref", {}, path); }
};

// Returns a tree that is not yet in place; the caller stores it.
trevo::node build_scene_info(scene_builder const& b, std::string const& uuid, std::string const& show_path,
                             std::string const& model_xml, std::set<std::string> const& megalanes) {
    trevo::node info = b.element("element", uuid);
    info->set_attribute("complete", "true");
    info->set_attribute("scene", uuid);
    info->set_attribute("showautodescription", "true");

    // This ref names the place under sceneinfos where the caller will store this very element. It
    // is put together from show_path because the node has no path of its own yet.
    b.append(b.append(info, b.element("entry", "templates")), b.ref(show_path + "/sceneinfos/" + uuid));

    trevo::node const plexo = b.append(info, b.element("entry", "plexo"));
    trevo::node const front = b.append(plexo, b.element("entry", "front"));
    trevo::node const scene = b.append(front, b.text_element("entry", "scene", "<" + uuid + ">"));
    scene->set_attribute("timestamp", "0");
    b.append(plexo, b.text_element("entry", "load", "scene"));
    b.append(plexo, b.text_element("entry", "plexo_layer", "MAIN"));
    b.append(plexo, b.element("entry", "fonts"));
    b.append(plexo, b.text_element("entry", "is_presetscene", "yes"));
    b.append(plexo, b.text_element("entry", "use_all_directors", "no"));
    trevo::node const lanes = b.append(plexo, b.element("entry", "megalanes"));
    for (std::string const& id : megalanes) b.append(lanes, b.element("entry", id));

    trevo::node const schema = b.append(info, b.element("schema"));
    trevo::node const field = b.append(schema, b.element("field", "preset_name"));
    field->set_attribute("description", "Named preset");
    field->set_attribute("type", "text");
    // The data entry matching the schema field above. recheck_users reads the same
    // data/preset_name path on the elements that use the template.
    b.append(b.append(info, b.element("data")), b.element("entry", "preset_name"));
    b.append(info, b.text_element("entry", "model_xml", model_xml));
    return info;
}

// In place of the child of that name (its content replaced, its place
// kept), or appended; the stored node's path.
std::string store(trevo::node const& parent, trevo::node const& built, std::string const& name) {
    trevo::node const existing = trevo::treeutil::find_child_element(parent, name);
    if (existing) {
        trevo::smart_replace(existing, built);
        // After a replacement the existing node is the one in the tree, so the path comes from it
        // and not from built.
        return trevo::treeutil::path(existing);
    }
    parent->insert_before(built, trevo::node());
    return trevo::treeutil::path(built);
}

// pugixml returns null nodes for missing steps, so a model without choices gives an empty set.
// Only the first fielddef and its first choice are read, and an alternative without a value adds
// an empty name.
std::set<std::string> preset_names(pugi::xml_document const& model) {
    std::set<std::string> names;
    pugi::xml_node const choice =
        model.child("model").child("schema").child("fielddef").child("choice");
    for (pugi::xml_node a = choice.child("alternative"); a; a = a.next_sibling("alternative"))
        names.insert(a.child("value").text().get());
    return names;
}

// Works in both directions: a preset that is gone sets invalid to "yes", and one that is offered
// empties the attribute, so a later import can lift the mark. Elements without data/preset_name
// are left as they are.
void recheck_users(trevo::document const& doc, std::string const& template_path,
                   std::set<std::string> const& presets) {
    // Without a mapper no reference listens, so no element uses the path.
    trevo::path_prefix_mapper const* mapper = trevo::get_path_prefix_mapper(doc);
    if (!mapper) return;
    for (auto const& l : mapper->get_all_listeners_with_prefix(template_path)) {
        auto const* ref = dynamic_cast<trevo::ref_path_listener const*>(l.get());
        // Listeners of another kind fail the cast and are skipped.
        if (!ref) continue;
        trevo::node const target = ref->get_target();
        if (!target) continue;
        trevo::node const user = target->parent();
        if (!user || user->type() != trevo::node_types::element_node || user->name() != "element") continue;
        trevo::node const preset = trevo::treeutil::get_entry(user, "data/preset_name");
        if (!preset) continue;
        bool const offered = presets.count(trevo::treeutil::simple_flatten(preset)) != 0;
        user->set_attribute("invalid", offered ? "" : "yes");
    }
}

} // namespace

// Returns the path of the stored master template. Importing the same UUID again replaces the three
// elements in place, since store finds them by name. An unparseable model, a missing presetscene
// or an unknown show path throws scene_import_error.
std::string import_scene_model(std::string const& scene_uuid, std::string const& show_path,
                               std::string const& model_xml, trevo::document const& doc,
                               std::shared_ptr<kerrow::logger_base> const& logger) {
    pugi::xml_document model;
    pugi::xml_parse_result const parsed = model.load_buffer(model_xml.data(), model_xml.size());
    if (!parsed) throw scene_import_error(parse_error_text(parsed, model_xml), 1);

    pugi::xml_node const preset_scene =
        first_named(first_named(first_named(model, SCENE_TYPES_NAMESPACE, "model"), SCENE_BGFX_NAMESPACE, "scenedata"),
                    SCENE_BGFX_NAMESPACE, "presetscene");
    if (!preset_scene)
        throw scene_import_error("The model document did not contain plexo:model/bgfx:scenedata/bgfx:presetscene", 1);

    // Ids are kept as text: a repeated id counts once, "+1" and "1" are two entries, and "10"
    // sorts before "2".
    std::set<std::string> megalanes;
    for (pugi::xml_node lane = preset_scene.first_child(); lane; lane = lane.next_sibling()) {
        if (!is_named(lane, SCENE_BGFX_NAMESPACE, "megalane")) continue;
        std::string const id = lane.attribute("id").value();
        // A bad id costs only that lane; the import goes on.
        if (is_megalane_id(id)) {
            megalanes.insert(id);
        } else if (logger && logger->should_log(20)) {
            logger->write(20, "Found invalid megalane ID \"" + id + "\" in presetscene model (scene UUID \"" +
                                  scene_uuid + "\"). The invalid ID will be ignored.");
        }
    }

    trevo::node const show = trevo::treeutil::get_entry(doc.as_node(), show_path);
    // Must stay ahead of the acquire calls below, which need a valid show node.
    if (!show) throw scene_import_error("Could not find show path: " + show_path, 0);

    std::set<std::string> const presets = preset_names(model);
    trevo::node const templates = trevo::treeutil::acquire_child_element(show, "mastertemplates");
    trevo::node const selectors = trevo::treeutil::acquire_child_element(show, "sceneselectors");
    trevo::node const infos = trevo::treeutil::acquire_child_element(show, "sceneinfos");

    scene_builder const b{doc};
    std::string const info_path =
        store(infos, build_scene_info(b, scene_uuid, show_path, model_xml, megalanes), scene_uuid);

    // The refs form a chain: for UUID u in show /s, /s/mastertemplates/u points to
    // /s/sceneselectors/u, which points to /s/sceneinfos/u.
    trevo::node const selector = b.element("element", scene_uuid);
    b.append(b.append(selector, b.element("entry", "one_of")), b.ref(info_path));
    std::string const selector_path = store(selectors, selector, scene_uuid);

    trevo::node const master = b.element("element", scene_uuid);
    b.append(master, b.element("entry", "default_alternatives"));
    b.append(b.append(master, b.element("entry", "layers")), b.ref(selector_path));
    b.append(master, b.text_element("entry", "model_xml", model_xml));
    store(templates, master, scene_uuid);

    // Looked up afresh, so that the returned path is that of the node really found under the show.
    trevo::node const stored = trevo::treeutil::find_child_element(
        trevo::treeutil::acquire_child_element(show, "mastertemplates"), scene_uuid);
    if (!stored)
        throw scene_import_error("Could not find presetscene mastertemplate for \"" + scene_uuid + "\".", 0);
    std::string const template_path = trevo::treeutil::path(stored);
    recheck_users(doc, template_path, presets);
    return template_path;
}

} // namespace tollary::plugin::fenmoor_client
