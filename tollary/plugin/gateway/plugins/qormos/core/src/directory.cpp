/*
 * Keeps the MOS directory in step with the stored playlists: one ref per running order, named by
 * the escaped roID, whose text is the playlist's path. Running order messages have their headers
 * read first, under the lock of their own document, and are then recorded under the shared
 * document's lock; a roListAll also removes what it does not list. Gateway status messages follow
 * the same refs to the playlists and write host, status and active state into their "mos_meta"
 * entry. The helpers that change the tree take no lock themselves and rely on the caller's.
 */
#include "qormos/directory.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>

#include "element_library/element_builder.hpp"
#include "element_library/mos_item_builder.hpp"
#include "kerrow/log/quote_for_log.hpp"
#include "kerrow/log/scoped_time_check.hpp"
#include "kerrow/net/percent_encoding.hpp"
#include "kerrow/xml/escape.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/trace_error.hpp"
#include "qormos/playlist.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/lock_turns.hpp"

#include <vector>
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"
#include "trevo/treeutil/relations.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::gateway::qormos {

namespace {

using ref_list = std::list<trevo::node>;

std::string text_of(trevo::node const& n) { return n ? trevo::treeutil::simple_flatten(n) : std::string(); }

trevo::node child_of(trevo::node const& n, std::string const& name) {
    return n ? trevo::node(n->child(name)) : trevo::node();
}

// Null while no gateway logger is set; the time checks are given it as it is.
kerrow::logger_ptr local_logger() {
    auto l = plexogateway::log::logger::get();
    return l ? l->get_local_logger() : nullptr;
}

void info(std::string const& text) {
    if (auto l = plexogateway::log::logger::get()) l->log(text);
}

// The MOS directory of the place: its NCS group once playlists are kept
// per NCS, else the "mos" group.
trevo::node directory_of(trevo::document const& doc, ncs_place const& place) {
    return mos_playlists_group(doc, place.group);
}

// Gives the element children as a list of their own, so callers can drop entries from it or remove
// nodes from the tree while walking it. Text between the elements is left out, and a null node
// gives an empty list.
ref_list list_children(trevo::node const& n) {
    ref_list out;
    for (trevo::node c = n ? trevo::node(n->first_child()) : trevo::node(); c; c = c->next_sibling())
        if (c->type() == trevo::node_types::element_node) out.push_back(c);
    return out;
}

// The name must be in its stored form, as playlist_name gives it; a name not in the list changes
// nothing.
void drop_entry_named(ref_list& list, std::string const& name) {
    for (auto it = list.begin(); it != list.end(); ++it)
        if ((*it)->get_entry_name() == name) {
            list.erase(it);
            return;
        }
}

// The playlist a directory ref names (its text, written by
// record_running_order).
trevo::node follow_directory_ref(trevo::node const& root, trevo::node const& ref, bool acquire) {
    // A null or empty ref names no playlist. With `acquire` a path that is not stored yet is
    // created, without it the result is null.
    if (!ref || !ref->first_child()) return {};
    std::string const path = text_of(ref);
    if (path.empty()) return {};
    return acquire ? trevo::treeutil::acquire_entry(root, path) : trevo::treeutil::get_entry(root, path);
}

} // namespace

// Reuses the named entry or appends a new one, so the entry exists afterwards even when the text
// is empty. The caller holds the document's lock.
void set_entry_text(trevo::node const& node, std::string const& name, std::string const& text) {
    trevo::node entry = child_of(node, name);
    if (!entry) {
        entry = node->get_document()->create_element("entry");
        entry->set_attribute("name", name);
        node->insert_before(entry, trevo::node());
    }
    trevo::treeutil::set_simple_text(entry, text);
}

// The search begins after `n` itself. An empty `stop` lets it run to the last sibling.
trevo::node find_next_sibling_named(trevo::node const& n, std::string const& name, std::string const& stop) {
    for (trevo::node s = n ? trevo::node(n->next_sibling()) : trevo::node(); s; s = s->next_sibling()) {
        // The name is compared before the stop, so a search whose name and stop are the same would
        // still find the node.
        if (s->name() == name) return s;
        if (!stop.empty() && s->name() == stop) return {};
    }
    return {};
}

// Gives the text of the first metadata block with the ENPS running order schema, or empty when
// there is none.
std::string find_graphic_concept(trevo::node const& ro_id_node) {
    for (trevo::node n = find_next_sibling_named(ro_id_node, "mosExternalMetadata", "roID"); n;
         n = n->next_sibling()) {
        // Just the first 19 characters, the length of "mosExternalMetadata", are compared, so a
        // sibling with a suffix after that name is looked at too.
        if (n->name().compare(0, 19, "mosExternalMetadata") != 0) continue;
        if (text_of(child_of(n, "mosSchema")).find("schema/enpsro.dtd") == std::string::npos) continue;
        // The first block with the schema decides: without a concept in it the result is empty and
        // later blocks are not tried.
        trevo::node concept_node = plugin::element_builder::find_child_path(n, "mosPayload/GraphicConcept");
        if (concept_node && concept_node->first_child()) return concept_node->first_child()->value();
        return {};
    }
    return {};
}

ro_header read_ro_header(trevo::node const& r) {
    // One walk for every field: a roCreate's roID has its stories, maybe a
    // hundred thousand, as siblings.
    ro_header h;
    // These flags are kept apart from the texts so that the first field of a name wins even when
    // it is empty: an empty roSlug followed by a filled one leaves the slug empty.
    bool slug = false, channel = false, duration = false, trigger = false, start = false;
    for (trevo::node s = r ? trevo::node(r->next_sibling()) : trevo::node(); s; s = s->next_sibling()) {
        std::string const name = s->name();
        // The next roID begins another running order in a message that lists them side by side, so
        // its fields must not be taken for this one.
        if (name == "roID") break;
        auto take = [&](char const* field, bool& seen, std::string& into) {
            if (seen || name != field) return;
            seen = true;
            into = text_of(s);
        };
        take("roSlug", slug, h.slug);
        take("roChannel", channel, h.channel);
        take("roEdDur", duration, h.duration);
        take("roTrigger", trigger, h.trigger);
        take("roEdStart", start, h.start);
    }
    h.graphic_concept = find_graphic_concept(r);
    return h;
}

// For callers that hold the lock of the roID's document as well; update_mos_directory has read its
// headers earlier and uses the other form.
void record_running_order(trevo::document const& doc, trevo::node const& r, std::string const& ncs_id,
                          std::string const& mos_id, std::string const& ro_id, trevo::node const& directory,
                          bool convert_from_utc, std::string const& base) {
    record_running_order(doc, read_ro_header(r), ncs_id, mos_id, ro_id, directory, convert_from_utc, base);
}

// Creates or refreshes the directory ref and the stored playlist's attributes and "mos_meta".
// Stories already stored are not touched. The shared document's lock must be held throughout.
void record_running_order(trevo::document const& doc, ro_header const& h, std::string const& ncs_id,
                          std::string const& mos_id, std::string const& ro_id, trevo::node const& directory,
                          bool convert_from_utc, std::string const& base) {
    std::string const name = playlist_name(ro_id);
    trevo::node ref = child_of(directory, name);
    // A new ref enters the directory as the last step, so it is complete when others can see it,
    // and a failure to create the playlist leaves no new ref behind.
    bool const created = !ref;
    if (created) {
        ref = doc->create_element("ref");
        ref->set_attribute("name", name);
    }
    std::string slug = h.slug;
    // The placeholder keeps the description readable: an empty slug from NCS "N1" becomes "<<<no
    // name>>> [N1]".
    if (slug.empty()) slug = "<<<no name>>>";
    std::string const channel = h.channel, duration = h.duration, trigger = h.trigger;
    std::string start = h.start;
    std::string const description = append_bracketed(ncs_id, slug);
    ref->set_attribute("description", description);
    // With base "/storage/playlists/N1/" and name "RO1" the ref's text is
    // "/storage/playlists/N1/RO1", the path follow_directory_ref looks up later.
    std::string const path = base + name;
    trevo::treeutil::set_simple_text(ref, path);

    trevo::node root = doc.as_node();
    trevo::node playlist = child_of(trevo::treeutil::get_entry(root, base), name);
    if (!playlist) {
        // The ids come from the message, and a "&" or "<" in one would break the parse if it were
        // not escaped.
        std::string const xml = "<playlist name=\"" + kerrow::xml_escape_text(name) + "\" ext_ncsid=\"" +
                                kerrow::xml_escape_text(ncs_id) + "\" ext_mosid=\"" +
                                kerrow::xml_escape_text(mos_id) +
                                "\">\n<entry name=\"mos_meta\"/>\n<elements/>\n</playlist>\n";
        playlist = trevo::treeutil::xml_to_element(doc, xml);
        if (!playlist) throw qormos_error("Failed to create new playlist storage node.");
        // The base is acquired here because the first playlist of an NCS may arrive before its
        // group exists.
        trevo::treeutil::acquire_entry(root, base)->insert_before(playlist, trevo::node());
    }
    // Written for an existing playlist too, so a changed slug or id replaces the old one. Later
    // requests for this playlist take their ids from here.
    playlist->set_attribute("description", description);
    playlist->set_attribute("ext_ncsid", ncs_id);
    playlist->set_attribute("ext_mosid", mos_id);
    // The text is first brought into ISO form, which the conversion works on. For example
    // "2024-03-05T14:03:27" stored on a machine one hour ahead of UTC becomes
    // "2024-03-05T15:03:27" with conversion on. A text that fails either step is logged and the
    // start is stored empty; the running order is still recorded.
    if (!start.empty()) {
        start = normalize_mos_time(start);
        if (start.empty())
            plexogateway::trace_error("Running Order Editorial Start (ro_ed_start)  is in bad time format.");
        if (convert_from_utc) {
            start = utc_to_local_time(start);
            if (start.empty())
                plexogateway::trace_error("Failed to convert from utc to local time  due to bad time format.");
        }
    }
    trevo::node meta = child_of(playlist, "mos_meta");
    if (!meta) {
        meta = doc->create_element("entry");
        meta->set_attribute("name", "mos_meta");
        // Placed before the first child, or appended when the playlist has no children.
        playlist->insert_before(meta, trevo::node(playlist->first_child()));
    }
    // These four are written even when empty, so a value the message no longer carries does not
    // linger from an earlier one.
    set_entry_text(meta, "channel_id", channel);
    set_entry_text(meta, "start", start);
    set_entry_text(meta, "duration", duration);
    set_entry_text(meta, "trigger", trigger);
    std::string const& graphic_concept = h.graphic_concept;
    // Unlike the fields above, a missing concept changes nothing: one set by an earlier message
    // stays.
    if (!graphic_concept.empty()) {
        trevo::node env = child_of(playlist, "environment");
        if (!env) {
            env = doc->create_element("entry");
            env->set_attribute("name", "environment");
            playlist->insert_before(env, trevo::node());
        }
        set_entry_text(env, "alternative_concept", graphic_concept);
    }
    if (created) directory->insert_before(ref, trevo::node());
}

// Active means that "active_profile" has text. The "active" entry in "mos_meta" is a different
// thing, telling whether the host is this machine, and is not read here.
bool is_active_playlist(trevo::node const& ref) {
    trevo::node p = trevo::treeutil::follow_simple_reference(ref);
    // When the reference leads nowhere the ref itself is examined instead.
    if (!p) p = ref;
    return !text_of(child_of(p, "active_profile")).empty();
}

// Records each running order of the message and, for a roListAll, removes those it leaves out.
// Returns the paths of unlisted playlists that were kept because `unconfirmed` said so. The lock
// may be let go between removals, so callers must not count on one unbroken hold.
std::vector<std::string> update_mos_directory(trevo::document const& doc, plexogateway::message const& m,
                                              ncs_place const& place, bool protect, bool convert_from_utc,
                                              unconfirmed_function const& unconfirmed, let_go_function const& let_go) {
    std::vector<std::string> kept;
    trevo::node data = m.get_data();
    if (!data) {
        plexogateway::trace_error("Message did not contain trevo data.");
        return kept;
    }
    std::string const type = m.message_type();
    // What the message lists is read first, under the lock of the message's
    // own document (the shared one only when the message lives there): a
    // roCreate's header fields sit among all its stories.
    struct listed {
        // Kept as received; playlist_name turns it into the entry name wherever one is needed.
        std::string ro_id;
        ro_header header;
    };
    std::vector<listed> orders;
    {
        trevo::document_lock data_lock(data->get_document());
        // The element with the running orders is named like the message type, so a roCreate is
        // looked for in "roCreate".
        trevo::node t = child_of(data, type);
        if (!t) {
            plexogateway::trace_error("Couldn't update mos directory structure.");
            return kept;
        }
        trevo::node r = child_of(t, "roID");
        trevo::node o;
        // Two layouts are read: the roID directly below the type element, or one "ro" element per
        // running order with the roID inside. A non-null `o` marks the second one for the loop
        // below.
        if (!r) {
            o = child_of(t, "ro");
            if (o) r = child_of(o, "roID");
        }
        while (r) {
            std::string const ro_id = text_of(r);
            // An empty id is passed over and the rest of the message still counts.
            if (ro_id.empty())
                plexogateway::trace_error("qormos: skipping a running order with an empty roID in " + type + ".");
            else
                orders.push_back({ro_id, read_ro_header(r)});
            if (o) {
                // The list walk takes each following sibling, whatever its name.
                o = o->next_sibling();
                r = child_of(o, "roID");
                // Siblings without a roID, such as text between two "ro" elements, are stepped
                // over. At the end both become null, which ends the outer loop.
                while (o && !r) {
                    o = o->next_sibling();
                    r = child_of(o, "roID");
                }
            } else {
                // In the flat layout the next roID among the siblings starts the next running
                // order, the same point where read_ro_header stopped.
                r = find_next_sibling_named(r, "roID", "");
            }
        }
    }
    trevo::document_lock lock(doc);
    // The lock is given up just at the pause calls further down, so the recording of the listed
    // orders runs in one hold.
    trevo::lock_turns turns(lock, edit_slice);
    kerrow::scoped_time_check check("qormos: updating mos directory.", 5000, local_logger());
    trevo::node dir = directory_of(doc, place);
    ref_list stale;
    // Other message types speak for their own running orders alone, so for them the list stays
    // empty and nothing is removed.
    if (type == "roListAll") {
        stale = list_children(dir);
        if (protect) stale.remove_if([](trevo::node const& ref) { return is_active_playlist(ref); });
    }
    for (auto const& order : orders) {
        // What is listed leaves the stale list first. With A, B and C in the directory and A and C
        // in the message, B is what remains.
        drop_entry_named(stale, playlist_name(order.ro_id));
        record_running_order(doc, order.header, m.ncsid(), m.mosid(), order.ro_id, dir, convert_from_utc, place.base);
    }
    // Asked after the listed ones are out, so the callback hears just about playlists that would
    // otherwise be removed.
    if (unconfirmed)
        stale.remove_if([&](trevo::node const& ref) {
            std::string const path = text_of(ref);
            if (!unconfirmed(path)) return false;
            kept.push_back(path);
            return true;
        });
    // The unlisted running orders go one a turn, each as a roDelete of it
    // would then: its ref still in the directory and, with `protect`, its
    // playlist not active, the ref out, the playlist out in one removal,
    // its references ended in pieces, and the playlist let go.
    trevo::node root = doc.as_node();
    auto const pause = [&turns] { turns.pause(); };
    bool first = true;
    for (auto const& ref : stale) {
        // The turn comes before each removal but the first, so a list with a single stale entry
        // does not wait here.
        if (!first) turns.pause();
        first = false;
        // Another thread may have removed the ref during a turn; the handle in the list keeps the
        // node but not its place in the tree.
        if (!ref->parent() || !trevo::treeutil::is_in_main_document(ref)) continue;
        // Checked again because a playlist may have been activated since the list was filtered.
        if (protect && is_active_playlist(ref)) continue;
        trevo::node playlist = follow_directory_ref(root, ref, false);
        // The ref goes before the playlist: remove_playlist may let the lock go, and another
        // thread would then find a ref to a playlist already taken out.
        ref->parent()->remove_child(ref);
        remove_playlist(playlist, pause);
        // Hands the node on so that its thousands of items need not be freed under this lock.
        // Without the callback this handle is dropped at the end of the round.
        if (playlist && let_go) let_go(std::move(playlist));
    }
    return kept;
}

// Takes out the directory ref and leaves the stored playlist where it is. False means that nothing
// was removed, either because the ref is unknown or because its playlist is active and protected.
bool remove_mos_directory_entry(trevo::document const& doc, plexogateway::message const& m, ncs_place const& place,
                                bool protect) {
    trevo::document_lock lock(doc);
    kerrow::scoped_time_check check("qormos: updating mos directory (remove).", 5000, local_logger());
    trevo::node dir = directory_of(doc, place);
    trevo::node entry = child_of(dir, playlist_name(m.ro_id()));
    if (!entry) return false;
    if (protect && is_active_playlist(entry)) return false;
    dir->remove_child(entry);
    return true;
}

namespace {

// Marks the playlist active when the host is an address of this machine, and otherwise ends its
// status watch. The watch callback expects the document lock to be held, as it is in the callers
// here.
void set_active_state(trevo::node const& p, trevo::node const& meta, std::string const& host,
                      stop_watch_function const& stop_watch) {
    bool const local = is_local_address(host);
    set_entry_text(meta, "active", local ? "true" : "false");
    if (!local && stop_watch) stop_watch(trevo::treeutil::path(p));
}

// Used for playlists missing from the gateway's list: without a host none is active, so the watch
// ends as well. "ready_to_air" keeps its last value.
void clear_playlist_host(trevo::node const& p, trevo::node const& meta, stop_watch_function const& stop_watch) {
    set_entry_text(meta, "host", "");
    set_entry_text(meta, "active", "false");
    if (stop_watch) stop_watch(trevo::treeutil::path(p));
    set_entry_text(meta, "status", "");
}

// Gives the playlist's "mos_meta", made as its first child when missing, so the status writers
// need no null check.
trevo::node acquire_meta(trevo::node const& p) {
    trevo::node meta = child_of(p, "mos_meta");
    if (meta) return meta;
    meta = p->get_document()->create_element("entry");
    meta->set_attribute("name", "mos_meta");
    p->insert_before(meta, trevo::node(p->first_child()));
    return meta;
}

// Removes the directory groups whose names are not among the given ids, together with the storage
// entry of the same name. The caller must pass at least one pair, since an empty list would match
// no group and remove them all.
void prune_inactive_ncs(trevo::document const& doc, std::vector<std::pair<std::string, std::string>> const& pairs) {
    trevo::node group = mos_playlists_group(doc, "");
    trevo::node root = doc.as_node();
    trevo::node c = group->first_child();
    while (c) {
        // Taken before the removal, because a removed node no longer leads to its old siblings.
        trevo::node next = c->next_sibling();
        std::string const name = c->get_entry_name();
        bool active = false;
        for (auto const& p : pairs) active = active || p.first == name;
        if (!active && c->type() == trevo::node_types::element_node) {
            // One entry below the base: an NCS group's name never reaches further.
            if (!name.empty() && name != "." && name != "..")
                if (trevo::node stored = child_of(trevo::treeutil::get_entry(root, playlist_base_path("")), name))
                    stored->parent()->remove_child(stored);
            group->remove_child(c);
        }
        c = next;
    }
}

} // namespace

// Applies a gateway report to the directory. Capabilities are handled first; after that at most
// one of the list, the host change and the single status is applied. `per_ncs` is the caller's
// flag: it can be switched on here but is not switched off.
void update_mos_directory_metadata(trevo::document const& doc, plexogateway::message const& m, bool& per_ncs,
                                   stop_watch_function const& stop_watch) {
    trevo::document_lock lock(doc);
    kerrow::scoped_time_check check("qormos: updating mos directory metadata.", 5000, local_logger());
    trevo::node data = m.get_data();
    if (!data) {
        plexogateway::trace_error("Message did not contain trevo data.");
        return;
    }
    trevo::node gw = child_of(data, "mosGateway");
    trevo::node list_all = child_of(gw, "extListAll"), config_event = child_of(gw, "roConfigEvent"),
                ext_status = child_of(gw, "extStatus"), caps = child_of(gw, "capabilities");
    trevo::node root = doc.as_node();
    if (caps) {
        // Set before the directory is chosen below, so the message that switches the subtree on
        // already uses the NCS group.
        if (caps->get_attribute("build_ncs_subtree") == "yes") per_ncs = true;
        std::vector<std::pair<std::string, std::string>> pairs;
        for (trevo::node n = child_of(caps, "active_ncs"); n; n = find_next_sibling_named(n, "active_ncs", ""))
            pairs.emplace_back(n->get_attribute("id"), n->get_attribute("mos_version"));
        // Capabilities without any active NCS prune nothing; they are not taken to mean that every
        // group is obsolete.
        if (!pairs.empty()) prune_inactive_ncs(doc, pairs);
        for (auto const& [id, version] : pairs) {
            std::string const usable = usable_ncs_id(id);
            // An id such as ".." or "A/B" would lead to another place in the tree as a path step.
            // It is logged and the remaining ids are still handled.
            if (usable.empty()) {
                info("qormos: capabilities name an unusable NCS id: '" + id + "'.\n");
                continue;
            }
            // The group is the parent of its playlists, which is where the version is looked up
            // when a request is built.
            trevo::treeutil::acquire_entry(root, playlist_base_path(usable))->set_attribute("mos_version", version);
        }
    }
    trevo::node dir = directory_of(doc, place_of(m.ncsid(), per_ncs));
    if (list_all) {
        // Starts with every ref in the directory; each listed rundown is struck off, and what
        // remains is cleared after the loop.
        ref_list stale = list_children(dir);
        for (trevo::node x = list_all->first_child(); x; x = find_next_sibling_named(x, "rundown", "")) {
            // The walk starts at the first child whatever it is, which may be whitespace text; the
            // later steps go from "rundown" to "rundown".
            if (x->type() != trevo::node_types::element_node) continue;
            std::string const name = playlist_name(x->get_attribute("roID"));
            drop_entry_named(stale, name);
            // Acquires the path, so a playlist the directory names but the storage lacks is
            // created. A rundown without a ref gives null and is passed over.
            trevo::node p = follow_directory_ref(root, child_of(dir, name), true);
            if (!p) continue;
            trevo::node meta = acquire_meta(p);
            set_entry_text(meta, "host", x->get_attribute("ip"));
            set_entry_text(meta, "status", x->get_attribute("status"));
            set_entry_text(meta, "ready_to_air", x->get_attribute("ready_to_air"));
            set_active_state(p, meta, x->get_attribute("ip"), stop_watch);
        }
        for (auto const& ref : stale) {
            trevo::node p = follow_directory_ref(root, ref, true);
            // The entry is only looked up here, since a playlist without "mos_meta" has no host or
            // status to clear.
            if (trevo::node meta = child_of(p, "mos_meta")) clear_playlist_host(p, meta, stop_watch);
        }
    } else if (config_event) {
        // A host change carries no status, so the stored one stays and just the host and the
        // active state are rewritten.
        trevo::node p = follow_directory_ref(root, child_of(dir, playlist_name(config_event->get_attribute("roID"))),
                                             true);
        if (p) {
            trevo::node meta = acquire_meta(p);
            set_entry_text(meta, "host", config_event->get_attribute("newIP"));
            set_active_state(p, meta, config_event->get_attribute("newIP"), stop_watch);
        }
    } else if (ext_status) {
        // The gateway's builder puts the attributes on a "rundown" child.
        trevo::node s = ext_status->get_attribute("roID").empty() && child_of(ext_status, "rundown")
                            ? child_of(ext_status, "rundown")
                            : ext_status;
        trevo::node entry = child_of(dir, playlist_name(s->get_attribute("roID")));
        // A status for a running order the directory does not know is ignored without a log line.
        if (!entry) return;
        trevo::node p = follow_directory_ref(root, entry, true);
        if (!p) {
            info("qormos: update_mos_directory_metadata: storage_node is null, when processing message: " +
                 kerrow::escaped_for_log(m.msg(), kerrow::log_escape::text) + "\n");
            return;
        }
        trevo::node meta = acquire_meta(p);
        set_entry_text(meta, "host", s->get_attribute("ip"));
        set_active_state(p, meta, s->get_attribute("ip"), stop_watch);
        // Joins both texts, so status "PLAY" with description "on air" is stored as "PLAY - on
        // air.", while the list branch stores the status alone.
        set_entry_text(meta, "status", s->get_attribute("status") + " - " + s->get_attribute("statusDescription") + ".");
    }
}

bool is_local_address(std::string const& host) {
    // An empty host is how a cleared playlist is stored, so it counts as not local and no socket
    // is opened.
    if (host.empty()) return false;
    bool local = false;
    int const v4 = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Thrown rather than answered with false, as the question could not be decided; the caller's
    // update ends at this point.
    if (v4 < 0) throw qormos_error(std::string("qormos: failed to open a socket: ") + std::strerror(errno));
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    // A result of 1 means a valid dotted IPv4 address; other texts are tried as IPv6 below. The
    // port stays zero, so the kernel picks a free one and a port in use cannot make a local
    // address look foreign.
    if (::inet_pton(AF_INET, host.c_str(), &a4.sin_addr) == 1) {
        local = ::bind(v4, reinterpret_cast<sockaddr const*>(&a4), sizeof a4) == 0;
    } else {
        addrinfo hints{};
        hints.ai_family = AF_INET6;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_flags = AI_NUMERICHOST; // no name lookup
        addrinfo* found = nullptr;
        // Used instead of inet_pton because it also reads a scope, as in "fe80::1%eth0", which a
        // link-local address needs for the bind.
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
            int const v6 = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            // A machine without IPv6 gets no socket here, and the address then simply counts as
            // not local.
            if (v6 >= 0) {
                local = ::bind(v6, found->ai_addr, found->ai_addrlen) == 0;
                ::close(v6);
            }
            ::freeaddrinfo(found);
        }
    }
    ::close(v4);
    return local;
}

} // namespace tollary::gateway::qormos
