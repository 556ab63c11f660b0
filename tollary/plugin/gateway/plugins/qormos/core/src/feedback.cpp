/*
 * Carries playlist feedback between the gateway and the engine. One half runs engine logic through
 * ctx.run_item: a healthboard entry that starts or stops a status watch, and the activation logic
 * of a playlist. The other half turns incoming status and item-replace messages into MOS replies,
 * built for the version stored near the playlist and passed to ctx.send. Settings in the actor
 * context decide whether a watch or an activation starts; the senders do not look at them.
 */
#include "qormos/feedback.hpp"

#include "kerrow/core/string_to_bool.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/messagefactory.hpp"
#include "qormos/throttle.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::gateway::qormos {

bool setting_is_on(std::string const& text) { return kerrow::string_to_bool(text); }

bool actor_context::is_on(std::string const& key) const { return setting_is_on(get(key, true)); }

namespace {

// A null node gives an empty string, and child_of passes null on, so a field missing at any depth
// of a message ends up as "" in the reply.
std::string text_of(trevo::node const& n) { return n ? trevo::treeutil::simple_flatten(n) : std::string(); }

trevo::node child_of(trevo::node const& n, std::string const& name) {
    return n ? trevo::node(n->child(name)) : trevo::node();
}

char const* yes_no(bool on) { return on ? "yes" : "no"; }

// The entry is created through the document but not inserted into the tree here; the variables
// carry all that tells a start from a stop.
void run_healthboard(actor_context const& ctx, item_variables const& variables) {
    trevo::node entry = trevo::treeutil::xml_to_element(ctx.doc, "<entry>  <healthboard></healthboard></entry>");
    if (entry && ctx.run_item) ctx.run_item(entry, variables);
}

// The reply repeats the ids and the message type of the message it answers. Without a factory or a
// send callback it is dropped silently.
void send_reply(actor_context const& ctx, plexogateway::message const& m, std::string const& text) {
    auto factory = plexogateway::messagefactory::get();
    if (!factory || !ctx.send) return;
    ctx.send(factory->create_message(ctx.actor_type, "", text, m.ncsid(), m.mosid(), "", "", "",
                                     m.message_type()));
}

} // namespace

void start_mos_status_watch(actor_context const& ctx, std::string const& playlist_path,
                            std::string const& actor_type) {
    // Either setting is enough to start the watch. With send_ro_item_stat on and
    // send_mos_video_status off, it starts with send_mos_video_status "no"; the first setting is
    // not itself passed on.
    bool const item_stat = ctx.is_on("send_ro_item_stat"), video_status = ctx.is_on("send_mos_video_status");
    if (!item_stat && !video_status) return;
    std::string const mos_id = ctx.get("mosid", false), ncs_id = ctx.get("ncsid", false);
    bool const use_utc = ctx.is_on("convert_from_utc"), item_replace = ctx.is_on("send_mos_item_replace"),
               activate = ctx.is_on("activate_playlist");
    trevo::document_lock lock(ctx.doc);
    // Flags travel as "yes" or "no", except ignore_ref_added, which is empty when
    // activate_playlist is off.
    run_healthboard(ctx, {{"type", "mos"},
                          {"playlist_path", playlist_path},
                          {"ncs_id", ncs_id},
                          {"mos_id", mos_id},
                          {"actor_type", actor_type},
                          {"use_utc", yes_no(use_utc)},
                          {"send_mos_item_replace", yes_no(item_replace)},
                          {"send_mos_video_status", yes_no(video_status)},
                          {"ignore_ref_added", activate ? "yes" : ""}});
}

// Does not look at the settings, so a watch can still be stopped after they were switched off.
// Type, actor_type and playlist_path must be those given at the start, as nothing else here names
// the watch.
void stop_mos_status_watch(actor_context const& ctx, std::string const& playlist_path,
                           std::string const& actor_type) {
    run_healthboard(ctx, {{"type", "mos"}, {"actor_type", actor_type}, {"playlist_path", playlist_path},
                          {"deactivate", "yes"}});
}

void activate_mos_playlist(actor_context const& ctx, std::string const& playlist_path) {
    if (!ctx.is_on("activate_playlist")) return;
    std::string const profile = ctx.get("default_profile", false);
    // Held from the lookup until run_item returns, so the logic node found is still the stored one
    // when it is run.
    trevo::document_lock lock(ctx.doc);
    std::string const logic_path = "/logic/playlist/activate";
    trevo::node logic = trevo::treeutil::get_entry(ctx.doc.as_node(), logic_path);
    if (!logic) {
        if (auto l = plexogateway::log::logger::get()) l->log_error("Failed to find logic: " + logic_path);
        return;
    }
    if (ctx.run_item) ctx.run_item(logic, {{"playlist", playlist_path}, {"profile", profile}});
}

// The version is read from the parent of the node at the path: for "/a/b" it is the mos_version
// attribute of "/a". An empty path, an unknown one or a node without parent gives a default
// version.
plexogateway::mos_version playlist_mos_version(trevo::document const& doc, std::string const& playlist_path) {
    if (playlist_path.empty()) return {};
    // Released on return, so callers build and send their reply without this lock.
    trevo::document_lock lock(doc);
    trevo::node n = trevo::treeutil::get_entry(doc.as_node(), playlist_path);
    if (!n || !n->parent()) return {};
    return parse_mos_version(n->parent()->get_attribute("mos_version"));
}

void send_ro_item_stat(actor_context const& ctx, plexogateway::message const& m) {
    trevo::node data = m.get_data();
    trevo::node body = child_of(data, "roItemStat");
    auto field = [&](char const* name) { return text_of(child_of(body, name)); };
    plexogateway::mosbuilder b(text_of(child_of(data, "mosID")), text_of(child_of(data, "ncsID")),
                               playlist_mos_version(ctx.doc, field("playlist_path")), "");
    send_reply(ctx, m,
               b.build_ro_item_stat(field("roID"), field("storyID"), field("itemID"), field("objID"),
                                    field("itemChannel"), field("status"), field("time")));
}

void send_mos_item_replace(actor_context const& ctx, plexogateway::message const& m) {
    trevo::node data = m.get_data();
    trevo::node body = child_of(data, "mosItemReplace");
    trevo::node item = child_of(body, "item");
    // Takes the node as an argument because the fields come from three levels. mosID is read
    // twice: the one under data addresses the message, the one under item belongs to the replaced
    // item.
    auto field = [&](trevo::node const& n, char const* name) { return text_of(child_of(n, name)); };
    plexogateway::mosbuilder b(field(data, "mosID"), field(data, "ncsID"),
                               playlist_mos_version(ctx.doc, field(body, "playlist_path")), "");
    send_reply(ctx, m,
               b.build_mos_item_replace(field(body, "roID"), field(body, "storyID"), field(item, "itemID"),
                                        field(item, "objID"), field(item, "mosID"), field(item, "itemChannel")));
}

} // namespace tollary::gateway::qormos
