#include "qormos/playlist.hpp"

#include <algorithm>
#include <locale>
#include <sstream>

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/lexical_cast.hpp>

#include "element_library/element_builder.hpp"
#include "element_library/mos_item_builder.hpp"
#include "kerrow/net/percent_encoding.hpp"
#include "plexogateway/trace_error.hpp"
#include "trevo/known_reference_texts.hpp"
#include "trevo/path_prefix_listener.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/relations.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::gateway::qormos {

namespace eb = tollary::plugin::element_builder;

namespace {

std::string text_of(trevo::node const& n) { return n ? trevo::treeutil::simple_flatten(n) : std::string(); }

trevo::node child_of(trevo::node const& n, std::string const& name) {
    return n ? trevo::node(n->child(name)) : trevo::node();
}

// By prefix: "itemSlug" passes too (it then fails as an item), a name
// shorter than "item" never does.
bool is_mos_item_node(trevo::node const& n) {
    std::string const name = n->name();
    return name.starts_with("item") || name.starts_with("storyItem");
}

// One entry name of a stored story or item id; empty when it would name
// another node.
std::string stored_name(std::string const& id) { return id.empty() ? std::string() : eb::entry_name_of_identifier(id); }

// The stored path of an embedded item's element, in stored names, so that
// no id walks out of its story; none for ids that name no entry.
void add_embedded_element_path(build_context const& ctx, std::string const& item_id) {
    auto usable = [](std::string const& name) { return !name.empty() && name != "." && name != ".."; };
    std::string const story = stored_name(ctx.story_id), item = stored_name(item_id);
    if (!usable(item) || (!ctx.story_id.empty() && !usable(story))) return;
    ctx.embedded_paths->push_back(ctx.base_path + playlist_name(ctx.ro_id) + "/elements/" +
                                  (story.empty() ? std::string() : story + "/") + item);
}

} // namespace

bool build_context::carousel() const {
    return setting && setting_is_on(setting("mosconfig", "run_as_carousel", true));
}

std::string build_context::frame_rate() const {
    return setting ? setting("mosconfig", "samples_per_sec", true) : std::string();
}

std::string build_context::external_ref_rule(std::string const& key) const {
    if (!setting || !setting_is_on(setting("mosconfig", "use_external_ref_rules", true))) return {};
    return setting("external_ref_rules", key, true);
}

std::string playlist_directory_path() { return "/directory/playlists"; }

std::string playlist_base_path(std::string const& name) {
    return name.empty() ? "/storage/playlists/" : "/storage/playlists/" + name + "/";
}

std::string append_bracketed(std::string const& detail, std::string const& name) {
    return name + " [" + detail + "]";
}

trevo::node mos_playlists_group(trevo::document const& doc, std::string const& ncs_id) {
    auto group = [&](trevo::node const& parent, std::string const& name, std::string const& description) {
        if (trevo::node found = child_of(parent, name)) return found;
        trevo::node made = doc->create_element("group");
        made->set_attribute("name", name);
        made->set_attribute("action", "none");
        made->set_attribute("description", description);
        parent->insert_before(made, trevo::node());
        return made;
    };
    trevo::node dir = trevo::treeutil::acquire_entry(doc.as_node(), playlist_directory_path());
    trevo::node mos = group(dir, "mos", "MOS Playlists");
    std::string const id = usable_ncs_id(ncs_id);
    return id.empty() ? mos : group(mos, id, id);
}

std::string normalize_mos_time(std::string const& text) {
    if (text.empty()) return {};
    std::string t = text;
    if (auto at = t.find('T'); at != std::string::npos) t[at] = ' ';
    if (auto at = t.find(','); at != std::string::npos) t[at] = '.';
    boost::posix_time::ptime value(boost::date_time::not_a_date_time);
    // Making the facet costs more than the parse: one locale per thread.
    thread_local std::locale const format(std::locale::classic(),
                                          new boost::posix_time::time_input_facet("%Y-%m-%d %H:%M:%S%F%ZP"));
    try {
        std::istringstream in(t);
        in.imbue(format);
        in >> value;
    } catch (std::exception const&) {
        return {};
    }
    if (value.is_not_a_date_time()) return {};
    return boost::posix_time::to_iso_extended_string(value);
}

std::string utc_to_local_time(std::string const& text) {
    if (text.empty()) return {};
    std::string t = text;
    if (auto at = t.find('T'); at != std::string::npos) t[at] = ' ';
    boost::posix_time::ptime utc;
    try {
        utc = boost::posix_time::time_from_string(t);
    } catch (boost::bad_lexical_cast const&) {
        return {};
    }
    return boost::posix_time::to_iso_extended_string(
        boost::date_time::c_local_adjustor<boost::posix_time::ptime>::utc_to_local(utc));
}

std::string playlist_name(std::string const& ro_id) { return kerrow::url_escape(ro_id, "/"); }

std::string usable_ncs_id(std::string const& ncs_id) {
    // One path step: "." and "..", and a text with "/", would reach other nodes.
    return ncs_id == "." || ncs_id == ".." || ncs_id.find('/') != std::string::npos ? std::string() : ncs_id;
}

ncs_place place_of(std::string const& ncs_id, bool per_ncs) {
    ncs_place place;
    place.id = usable_ncs_id(ncs_id);
    if (per_ncs) place.group = place.id;
    place.base = playlist_base_path(place.group);
    return place;
}

trevo::node find_first_mos_item(trevo::node const& story) {
    if (!story) return {};
    if (auto item = child_of(story, "item")) return item;
    return child_of(story, "storyItem");
}

void build_item_elements(trevo::document const& doc, trevo::node const& group, trevo::node const& first,
                         kerrow::logger_ptr const& logger, build_context const& ctx) {
    std::string const frame_rate = ctx.frame_rate();
    bool const carousel = ctx.carousel();
    eb::external_ref_resolver const resolver = [&ctx](std::string const& key) { return ctx.external_ref_rule(key); };
    for (trevo::node n = first; n; n = n->next_sibling()) {
        if (!is_mos_item_node(n)) continue;
        eb::mos_item item;
        try {
            item = eb::parse_mos_item(n, frame_rate);
            if (item.error_text.empty()) {
                group->insert_before(eb::build_mos_item_element(doc, item, carousel, resolver, logger),
                                     trevo::node());
                if (ctx.embedded_paths && item.obj_id == "EMBEDDED" && item.embedded_item)
                    add_embedded_element_path(ctx, item.item_id);
                continue;
            }
        } catch (eb::invalid_mos_item_exception const& e) {
            item.error_text = e.what();
        }
        if (logger) logger->log(20, item.error_text + "\n");
        if (item.item_id.empty()) continue;
        trevo::node ref = doc->create_element("ref");
        eb::set_element_name(ref, item.item_id);
        ref->set_attribute("external_status", item.error_text);
        ref->set_attribute("description", item.obj_slug);
        ref->set_attribute("fallback_description", item.obj_slug);
        group->insert_before(ref, trevo::node());
    }
}

void build_story_groups(trevo::document const& doc, trevo::node const& target, trevo::node const& first,
                        kerrow::logger_ptr const& logger, build_context const& ctx) {
    for (trevo::node n = first; n; n = n->next_sibling()) {
        std::string const name = n->name();
        if (name != "roStorySend" && name.compare(0, 5, "story") != 0) continue;
        trevo::node id = child_of(n, "storyID");
        if (!id) {
            plexogateway::trace_error("Failed to find storyID node of story.");
            continue;
        }
        trevo::node group = doc->create_element("group");
        eb::set_element_name(group, text_of(id));
        group->set_attribute("description", text_of(child_of(n, "storySlug")));
        group->set_attribute("story_num", text_of(child_of(n, "storyNum")));
        if (ctx.carousel()) {
            group->set_attribute("instance", "carousel");
            group->set_attribute("exposure", "carousel");
            group->set_attribute("deactivate_on_end", "yes");
        } else {
            group->set_attribute("instance", "relative");
        }
        group->set_attribute("ext_obj_air", text_of(child_of(n, "objAir")));
        trevo::node source = n;
        if (name == "roStorySend")
            if (auto body = child_of(n, "storyBody")) source = body;
        build_context items = ctx;
        items.story_id = text_of(id);
        build_item_elements(doc, group, find_first_mos_item(source), logger, items);
        target->insert_before(group, trevo::node());
        if (source != n) n = source;
        if (ctx.pause) ctx.pause();
    }
}

trevo::node build_running_order_playlist(trevo::document const& doc, running_order_message const& m,
                                         kerrow::logger_ptr const& logger, build_context const& ctx) {
    if (!m.data) {
        plexogateway::trace_error("Message did not contain trevo data.");
        throw qormos_error("Message did not contain trevo data.");
    }
    std::string const slug_path = m.type + "/roSlug";
    trevo::node slug = eb::find_child_path(m.data, slug_path);
    if (!slug) {
        std::string const text = "Failed to find roSlug node in message (path: " + slug_path + ").";
        plexogateway::trace_error(text);
        throw qormos_error(text);
    }
    trevo::node playlist = doc->create_element("playlist");
    playlist->set_attribute("name", playlist_name(m.ro_id));
    playlist->set_attribute("ext_ncsid", m.ncs_id);
    playlist->set_attribute("ext_mosid", m.mos_id);
    playlist->set_attribute("description", append_bracketed(m.ncs_id, text_of(slug)));
    trevo::node meta = doc->create_element("entry");
    meta->set_attribute("name", "mos_meta");
    playlist->insert_before(meta, trevo::node());
    trevo::node elements = doc->create_element("elements");
    build_context stories = ctx;
    stories.ro_id = m.ro_id;
    build_story_groups(doc, elements, eb::find_child_path(m.data, m.type + "/story"), logger, stories);
    playlist->insert_before(elements, trevo::node());
    return playlist;
}

trevo::node find_playlist(trevo::node const& root, std::string const& base, std::string const& ro_id) {
    trevo::node dir = trevo::treeutil::get_entry(root, base);
    std::string const name = playlist_name(ro_id);
    if (!dir || name.empty()) return {};
    return child_of(dir, name);
}

namespace {

// Every child element gets the stamp; groups (stories) pass it to theirs.
// `pause` runs after each story of the top level.
void stamp_children(trevo::node const& n, std::string const& stamp, std::function<void()> const& pause = {}) {
    for (trevo::node c = n->first_child(); c; c = c->next_sibling()) {
        if (c->type() != trevo::node_types::element_node) continue;
        c->set_attribute("updated", stamp);
        if (c->name() == "group") stamp_children(c, stamp);
        if (pause) pause();
    }
}

void mark_elements(trevo::node const& stored, bool carousel, std::function<void()> const& pause) {
    std::string const stamp = trevo::treeutil::acquire_updated(stored);
    if (trevo::node elements = child_of(stored, "elements")) {
        stamp_children(elements, stamp, pause);
        elements->set_attribute("instance", carousel ? "carousel" : "");
        elements->set_attribute("exposure", carousel ? "carousel" : "");
    }
}

} // namespace

void stamp_playlist(trevo::node const& built, bool carousel, std::function<void()> const& pause) {
    built->set_attribute("updated", "");
    mark_elements(built, carousel, pause);
}

trevo::node place_playlist(trevo::node const& root, std::string const& base, trevo::node const& built, bool carousel,
                           std::function<void()> const& pause) {
    std::string const name = built->get_attribute("name");
    auto find_stored = [&]() -> trevo::node {
        trevo::node dir = trevo::treeutil::get_entry(root, base);
        return dir && !name.empty() ? child_of(dir, name) : trevo::node();
    };
    auto turn = [&pause] {
        if (pause) pause();
    };
    // Its references are given their listeners while it is still detached,
    // where the lock may be let go between pieces; the tree then only takes
    // it (or its stories) in.
    std::vector<trevo::node> references = trevo::path_prefix_listener::connect_detached_references(built, pause);
    trevo::node fresh = child_of(built, "elements");
    // The directory is looked at again after the pauses, and again whenever
    // the playlist being replaced left the tree before a new story went in
    // (its removal, then this): another thread may have stored or removed
    // a playlist of that name meanwhile.
    for (;;) {
        trevo::node stored = find_stored();
        if (!stored) {
            trevo::known_reference_texts const known(built, std::move(references),
                                                     trevo::known_reference_texts::connected);
            trevo::treeutil::acquire_entry(root, base)->insert_before(built, trevo::node());
            return built;
        }
        // A stored playlist keeps its node, its entries and their listeners:
        // its stories are taken out and the new ones moved in, one story at a
        // time.
        trevo::node elements = child_of(stored, "elements");
        if (!elements) {
            elements = stored->get_document()->create_element("elements");
            stored->insert_before(elements, trevo::node());
        }
        auto in_tree = [&] {
            return elements->parent() == stored.get() && trevo::treeutil::is_in_main_document(elements);
        };
        // Each old story is freed here, under the lock: the engine's items may
        // still hold its elements and read them under it. What others put in
        // meanwhile goes with them (their change, then this replace); no turn
        // comes between the last of them and the first new story.
        bool left = false;
        while (trevo::node c = elements->first_child()) {
            elements->remove_child(c);
            c.reset();
            if (!elements->first_child()) break;
            turn();
            if ((left = !in_tree())) break;
        }
        if (left) continue;
        // The replace takes effect here, in one piece with the last removal:
        // from the first new story on, what others change ends as changed
        // after it. Each further story goes in after the one before it that
        // is still there (a story put in at the end meanwhile stays after
        // all of them); a playlist gone meanwhile takes none of the rest.
        elements->set_attribute("instance", carousel ? "carousel" : "");
        elements->set_attribute("exposure", carousel ? "carousel" : "");
        if (fresh) {
            for (auto const& [key, value] : fresh->plain_attributes())
                if (key != "name") elements->set_attribute(key, value);
            // Taken out of the detached copy from its end, where nobody hears
            // it and no sibling's place is looked for, then moved in in order.
            std::vector<trevo::node> stories;
            while (trevo::node c = trevo::node(fresh->last_child())) {
                fresh->remove_child(c);
                stories.push_back(c);
            }
            std::reverse(stories.begin(), stories.end());
            for (std::size_t placed = 0; placed < stories.size(); ++placed) {
                std::size_t after = placed;
                while (after > 0 && stories[after - 1]->parent() != elements.get()) --after;
                elements->insert_before(stories[placed], after > 0 ? trevo::node(stories[after - 1]->next_sibling())
                                                                   : trevo::node(elements->first_child()));
                turn();
                if (in_tree()) continue;
                // The rest stays the built playlist's, for the caller to let go.
                for (std::size_t rest = placed + 1; rest < stories.size(); ++rest)
                    fresh->insert_before(stories[rest], trevo::node());
                return {};
            }
        }
        stored->set_attribute("updated", built->get_attribute("updated"));
        return stored;
    }
}

trevo::node store_playlist(trevo::node const& root, std::string const& base, trevo::node const& built, bool carousel,
                           std::function<void()> const& pause) {
    stamp_playlist(built, carousel, pause);
    return place_playlist(root, base, built, carousel, pause);
}

void remove_playlist(trevo::node const& playlist, std::function<void()> const& pause) {
    if (!playlist || !playlist->parent()) return;
    trevo::path_prefix_listener::removed_references removed(playlist);
    playlist->parent()->remove_child(playlist);
    removed.disconnect(pause);
}

trevo::node delete_playlist(trevo::node const& root, std::string const& base, std::string const& ro_id,
                            std::function<void()> const& pause) {
    trevo::node playlist = find_playlist(root, base, ro_id);
    remove_playlist(playlist, pause);
    return playlist;
}

trevo::node find_story(trevo::node const& playlist, std::string const& story_id) {
    std::string const name = stored_name(story_id);
    if (name.empty()) return {};
    return child_of(child_of(playlist, "elements"), name);
}

trevo::node find_item(trevo::node const& story, std::string const& item_id) {
    std::string const name = stored_name(item_id);
    if (name.empty()) return {};
    return child_of(story, name);
}

} // namespace tollary::gateway::qormos
