/*
 * Turns one scheduled item and its element into the states it should leave on engine layers, keyed
 * by host, port and layer number. resolve picks a path by element name, and each path walks the
 * item's environment group variables, finds the renderer or video handler in the scheduler
 * subtree, computes one plexo_state and passes it to enter. enter is the single place that writes
 * the result map, so several members hitting one layer are combined there. A member that can't be
 * resolved is skipped and the others continue.
 */
#include "lanewatch/element_state_resolver.hpp"

#include "lanewatch_core/element_documents.hpp"

#include "element_library/environment_group.hpp"
#include "prepare/command_string.hpp"
#include "prepare/template_finder.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/xml/pugi_xml.hpp"

#include <tuple>

namespace tollary::plugin::lanewatch {

namespace {

// The first tuple part is the parse result and the second the document, so call this before using
// the second part as well-formed XML. A null pointer counts as not read.
bool is_read(std::shared_ptr<trevo::pugi_parse const> const& parse) {
    return parse && std::get<0>(*parse).status == pugi::status_ok;
}

// Works with a null entry too: the child lookup is skipped and a null node goes on to
// get_xml_from_node.
std::shared_ptr<trevo::pugi_parse const> document_of(trevo::node const& entry, char const* child) {
    trevo::node c = entry ? trevo::node(entry->child(child)) : trevo::node();
    return trevo::get_xml_from_node(c);
}

atom atom_of(schedule::item const& atom_item) {
    return atom_item ? atom(atom_item) : atom();
}

// The template's name and value texts, flattened.
std::vector<std::string> name_values(prepare::alternative_map const& pairs) {
    // Each name is directly followed by its value, so names sit at even indexes and values at odd
    // ones; a reader has to take the strings in pairs.
    std::vector<std::string> out;
    for (auto const& [name, value] : pairs) {
        out.push_back(name);
        out.push_back(value);
    }
    return out;
}

// The entry itself or its nearest ancestor element named "handler".
trevo::node handler_of(trevo::node n) {
    // The climb ends at the first node that isn't an element, such as the document node above the
    // root, and the result is then a null node that the caller has to test.
    while (n && n->type() == trevo::node_types::element_node) {
        if (n->name() == "handler") return n;
        n = trevo::node(n->parent());
    }
    return {};
}

} // namespace

element_state_resolver::element_state_resolver(trevo::document document, kerrow::logger_ptr logger,
                                               std::shared_ptr<schedule::atom_conflict_resolver> atoms)
    : document_(std::move(document)), logger_(std::move(logger)), atoms_(std::move(atoms)) {
    // Reads the member document_, because the parameter was moved from in the initializer list.
    // The result can be null when the document has no scheduler, so the resolve methods test
    // scheduler_ before each use.
    scheduler_ = trevo::treeutil::get_entry(document_.as_node(), "/scheduler");
}

// The element must not be null, since its name is read at once. The returned map is empty when the
// tag is unknown or no member could be resolved.
engine_layer_states element_state_resolver::resolve(schedule::item const& item, std::string const& channel,
                                                    trevo::node const& element) const {
    engine_layer_states out;
    // Looked up once and handed to every path, so all states computed from this item carry the
    // same atom. Without a conflict resolver the item stays empty and atom_of yields a default
    // atom.
    schedule::item const atom_item = atoms_ ? atoms_->get_atom_item(item) : schedule::item();
    std::string const tag = element->name();
    if (tag == "element" || tag == "entry") {
        // The mere presence of this child decides: such an element takes the command string path
        // and its templates are not searched.
        if (element->child("quenby_command_string"))
            resolve_command_string(item, channel, element, atom_item, out);
        else
            resolve_graphic(item, channel, element, atom_item, out);
    } else if (tag == "video") {
        resolve_video(item, channel, element, atom_item, out);
    } else if (logger_->should_log(20)) {
        logger_->stream(20) << "Unknown type of element at: " << trevo::treeutil::path(element) << "\n";
    }
    return out;
}

// Folds one computed state into the map. layer_text and channel serve only the log message; the
// key alone decides where the state goes.
void element_state_resolver::enter(engine_layer_states& out, engine_layer const& key, plexo_state computed,
                                   std::string const& layer_text, std::string const& channel, bool report) const {
    // operator[] creates a default state on first use of the key. When two members resolve to the
    // same host, port and layer, the second is applied on top of the first one's result.
    plexo_state& value = out[key];
    apply_layer(value, computed);
    // The kind is tested after the merge, so the message tells of the combined state and not of
    // the computed one alone.
    if (report && std::holds_alternative<unknown_state>(value.state.kind) && logger_->should_log(20)) {
        logger_->stream(20) << "There was some conflict in resolving state "
                            << "of " << key.host << ":" << key.port << ":" << layer_text << ". "
                            << "Maybe channel " << channel << " contains multiple times the same "
                            << "plexo handler.\n";
    }
}

void element_state_resolver::resolve_graphic(schedule::item const& item, std::string const& channel,
                                             trevo::node const& element, schedule::item const& atom_item,
                                             engine_layer_states& out) const {
    document_ptr payload;
    // Parsed once for the element, before the loops. An unreadable payload leaves the pointer
    // null, and every template below then goes without data.
    if (auto parsed = document_of(element, "payload_xml"); is_read(parsed))
        payload = normalize_namespace_prefixes(std::get<1>(*parsed));
    for (schedule::item const& member : get_environment_group_variables(item, channel, "plexo", logger_)) {
        prepare::template_finder finder;
        // The finder is new for each member and is told of the element before it searches, so
        // nothing remembered for one member reaches the next.
        finder.remember_element(member, element, trevo::node());
        auto const templates = finder.find_templates(member, element, trevo::node());
        for (auto const& t : templates->templates()) {
            if (!t) continue;
            std::string const renderer_name = member.variable("plexo");
            if (renderer_name.empty()) continue;
            scene_use use{name_values(t->alternatives()), renderer_name, t->object_scene_path(member)};
            trevo::node renderer = scheduler_ ? trevo::node(scheduler_->child(renderer_name)) : trevo::node();
            if (!renderer) continue;
            engine_address const address = read_renderer_address(renderer);
            trevo::node template_entry = trevo::treeutil::get_entry(document_.as_node(), t->path());
            trevo::node plexo_entry = template_entry ? trevo::node(template_entry->child("plexo")) : trevo::node();
            // Declared outside the try block because both parts are needed after it: first is the
            // layer number for the key, second its text for the log.
            std::pair<std::int32_t, std::string> layer;
            try {
                layer = resolve_plexo_layer(member, renderer, plexo_entry);
            } catch (resolve_plexo_layer_error const& e) {
                if (logger_->should_log(20)) logger_->stream(20) << e.what() << "\n";
                // Gives up this template only; the member's other templates are still resolved.
                continue;
            }
            document_ptr model;
            document_ptr data;
            if (auto parsed = document_of(template_entry, "model_xml"); is_read(parsed)) {
                model = normalize_namespace_prefixes(std::get<1>(*parsed));
                // Pruning needs the model's fields, so data exists only when both documents were
                // read. A payload without a readable model leaves data null.
                if (payload) {
                    // prune_payload_fields alters the document it is given, while payload has to
                    // stay whole for the next template and member, hence a copy for each.
                    data = copy_document(payload);
                    prune_payload_fields(*model, *data);
                }
            }
            graphic_state graphic{element_path(element), atom_of(atom_item), std::move(model), std::move(data), {}};
            graphic.extra_records.push_back(std::move(use));
            plexo_state computed;
            // An object scene goes onto a transition logic layer inside the computed state, with
            // the graphic filed under the template's layer and state; other templates set the
            // graphic directly.
            if (t->loads_as_object()) {
                if (logger_->should_log(95)) logger_->stream(95) << "Element is using Transition Logic\n";
                begin_transition_logic(computed, renderer, t->scene_name(member));
                set_transition_logic_layer(computed, t->layer(), t->state(), std::move(graphic));
            } else {
                if (logger_->should_log(95)) logger_->stream(95) << "Element is plain graphic element\n";
                set_graphic(computed, renderer, std::move(graphic), t->use_all_directors() == "yes");
            }
            enter(out, engine_layer{address.host, address.port, layer.first}, std::move(computed), layer.second,
                  channel, true);
        }
    }
}

void element_state_resolver::resolve_command_string(schedule::item const& item, std::string const& channel,
                                                    trevo::node const& element, schedule::item const& atom_item,
                                                    engine_layer_states& out) const {
    trevo::node command = trevo::node(element->child("quenby_command_string"));
    for (schedule::item const& member : get_environment_group_variables(item, channel, "plexo", logger_)) {
        // Runs before the plexo variable is read, so whatever it sets on member is in place for
        // the renderer lookup and the layer resolution below.
        prepare::set_command_string_variables(command, member);
        std::string const renderer_name = member.variable("plexo");
        if (renderer_name.empty()) continue;
        trevo::node renderer = scheduler_ ? trevo::node(scheduler_->child(renderer_name)) : trevo::node();
        if (!renderer) continue;
        engine_address const address = read_renderer_address(renderer);
        std::pair<std::int32_t, std::string> layer;
        try {
            // There is no template here, so a null node stands where resolve_graphic passes the
            // template's plexo entry.
            layer = resolve_plexo_layer(member, renderer, trevo::node());
        } catch (resolve_plexo_layer_error const& e) {
            if (logger_->should_log(20)) logger_->stream(20) << e.what() << "\n";
            continue;
        }
        plexo_state computed;
        // The model, data and extra records stay empty, and the all-directors flag is fixed to
        // true, where resolve_graphic takes it from the template.
        set_graphic(computed, renderer, graphic_state{element_path(element), atom_of(atom_item), {}, {}, {}}, true);
        enter(out, engine_layer{address.host, address.port, layer.first}, std::move(computed), layer.second, channel,
              true);
    }
}

void element_state_resolver::resolve_video(schedule::item const& item, std::string const& channel,
                                           trevo::node const& element, schedule::item const& atom_item,
                                           engine_layer_states& out) const {
    auto const asset = document_of(element, "asset_xml");
    for (schedule::item const& member : get_environment_group_variables(item, channel, "video", logger_)) {
        std::string const path = member.variable("video");
        if (path.empty()) {
            if (logger_->should_log(40)) logger_->stream(40) << "Variable 'video' not set\n";
            continue;
        }
        trevo::node video = scheduler_ ? trevo::treeutil::get_entry(scheduler_, path) : trevo::node();
        if (!video) {
            if (logger_->should_log(40)) logger_->stream(40) << "Video handler does not exists: " << path << "\n";
            continue;
        }
        if (logger_->should_log(95)) logger_->stream(95) << "Using video handler: " << path << "\n";
        // The variable may lead to an entry nested inside a handler, so the handler is searched
        // upwards; video itself is kept, as some addresses are read from it.
        trevo::node handler = handler_of(video);
        if (!handler) {
            if (logger_->should_log(40))
                logger_->stream(40) << "This is not recognized as a handler: " << path << "\n";
            continue;
        }
        trevo::node plugin = trevo::node(handler->child("plugin"));
        // The text of a plugin child wins over the type attribute, which is read only when that
        // child is absent.
        std::string const type = plugin ? trevo::treeutil::simple_flatten(plugin) : handler->get_attribute("type");
        engine_address address;
        std::int32_t layer = 0;
        if (type == "plexo_video") {
            if (logger_->should_log(95)) logger_->stream(95) << "Detected plexo_video video\n";
            address = read_engine_address(video);
            trevo::node layer_entry = trevo::node(video->child("plexo_layer"));
            std::string const name = layer_entry ? trevo::treeutil::simple_flatten(layer_entry) : std::string();
            // A missing plexo_layer entry gives an empty name, which takes the same check as a
            // misspelled one; on failure the member is skipped.
            if (!clip_channel_layer(name, layer)) {
                if (logger_->should_log(20)) logger_->stream(20) << "Invalid layer name: " << name << "\n";
                continue;
            }
        } else if (type == "megalane_video") {
            if (logger_->should_log(95)) logger_->stream(95) << "Detected megalane_video video\n";
            address = read_engine_address(video);
            layer = middle_layer;
        } else if (type == "mvcp_host") {
            if (logger_->should_log(95)) logger_->stream(95) << "Detected mvcp_host video\n";
            // This address comes from the enclosing handler, whereas the two branches above read
            // theirs from the video entry.
            address = read_mvcp_address(handler);
            layer = mvcp_layer;
        } else {
            if (logger_->should_log(20)) logger_->stream(20) << "Unknown type of handler: '" << type << "'\n";
            continue;
        }
        // Each member gets its own deep copy, because set_video takes the document over while the
        // parse result is shared and const. Without an asset the document is empty but not null.
        document_ptr copy = std::make_unique<pugi::xml_document>();
        if (asset) copy->reset(std::get<1>(*asset));
        plexo_state computed;
        set_video(computed, video, element_path(element), atom_of(atom_item), std::move(copy));
        // Conflict reporting is off for video, so the layer text can be left empty.
        enter(out, engine_layer{address.host, address.port, layer}, std::move(computed), {}, channel, false);
    }
}

} // namespace tollary::plugin::lanewatch
