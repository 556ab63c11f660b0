/*
 * Turns a playlist controller message into a MOS request to the NCS: refresh asks for the list of
 * running orders, the other two actions ask for or release one. The handler copies the fields it
 * needs under the document lock and lets it go before sending. The send functions then work out
 * the NCS id and MOS id, build the MOS text with them and pass the wrapped message to the
 * context's send function.
 */
#include "qormos/controller.hpp"

#include "kerrow/net/percent_encoding.hpp"
#include "plexogateway/messagefactory.hpp"
#include "qormos/playlist.hpp"
#include "qormos/throttle.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::gateway::qormos {

namespace {

std::string text_of(trevo::node const& n) { return n ? trevo::treeutil::simple_flatten(n) : std::string(); }

trevo::node child_of(trevo::node const& n, std::string const& name) {
    return n ? trevo::node(n->child(name)) : trevo::node();
}

plexogateway::message_ptr make_request(std::string const& actor_type, std::string const& text,
                                       std::string const& ncs_id, std::string const& mos_id,
                                       std::string const& type) {
    // The factory is fetched for each request, and a missing one throws, so no caller gets a null
    // message from this check.
    auto factory = plexogateway::messagefactory::get();
    if (!factory) throw qormos_error("qormos: no message factory.");
    return factory->create_message(actor_type, "", text, ncs_id, mos_id, "", "", "", type);
}

// A context without a send function drops the message quietly.
void send(actor_context const& ctx, plexogateway::message_ptr const& m) {
    if (ctx.send && m) ctx.send(m);
}

} // namespace

// With an empty path the ids come from the settings. Otherwise they are read from the stored
// playlist, where record_running_order writes them; a playlist that is not found gives empty ids
// and the default version.
mos_request_target find_mos_request_target(actor_context const& ctx, std::string const& playlist_path) {
    mos_request_target target;
    if (playlist_path.empty()) {
        target.ncs_id = ctx.get("ncsid", false);
        target.mos_id = ctx.get("mosid", false);
        return target;
    }
    trevo::document_lock lock(ctx.doc);
    trevo::node n = trevo::treeutil::get_entry(ctx.doc.as_node(), playlist_path);
    if (!n) return target;
    target.ncs_id = n->get_attribute("ext_ncsid");
    target.mos_id = n->get_attribute("ext_mosid");
    // The version is kept on the parent, the node update_mos_directory_metadata stamps per NCS,
    // and not on the playlist itself.
    if (n->parent()) target.version = parse_mos_version(n->parent()->get_attribute("mos_version"));
    return target;
}

void send_ro_req(actor_context const& ctx, std::string const& ro_id, std::string const& playlist_path) {
    mos_request_target const t = find_mos_request_target(ctx, playlist_path);
    plexogateway::mosbuilder b(t.mos_id, t.ncs_id, t.version, "");
    send(ctx, make_request(ctx.actor_type, b.build_ro_req(ro_id), t.ncs_id, t.mos_id, "roReq"));
}

void send_ro_release(actor_context const& ctx, std::string const& ro_id, std::string const& playlist_path) {
    mos_request_target const t = find_mos_request_target(ctx, playlist_path);
    plexogateway::mosbuilder b(t.mos_id, t.ncs_id, plexogateway::mos_version{}, "");
    // Routed like a request.
    send(ctx, make_request(ctx.actor_type, b.build_ro_release(ro_id), t.ncs_id, t.mos_id, "roReq"));
}

// Takes plain ids instead of a context, so it needs neither settings nor the document lock.
plexogateway::message_ptr make_ro_req_all_message(std::string const& actor_type, std::string const& mos_id,
                                                  std::string const& ncs_id) {
    plexogateway::mosbuilder b(mos_id, ncs_id, plexogateway::mos_version{2, 8, 1}, "");
    return make_request(actor_type, b.build_ro_req_all(), ncs_id, mos_id, "roReqAll");
}

void send_ro_req_all(actor_context const& ctx) {
    std::string const mos_id = ctx.get("mosid", false);
    std::string const ncs_id = ctx.get("ncsid", false);
    send(ctx, make_ro_req_all_message(ctx.actor_type, mos_id, ncs_id));
}

void handle_playlist_controller_message(actor_context const& ctx, plexogateway::message const& m) {
    trevo::node data = m.get_data();
    if (!data) throw qormos_error("Message did not contain trevo data.");
    std::string action, ro_text, path;
    bool has_ro_id = false;
    {
        // The lock covers just the copying: find_mos_request_target takes it itself later.
        trevo::document_lock lock(ctx.doc);
        trevo::node a = child_of(data, "action");
        if (!a) throw qormos_error("Playlist controller failed to find action to perform.");
        action = text_of(a);
        trevo::node r = child_of(data, "ro_id");
        has_ro_id = static_cast<bool>(r);
        ro_text = text_of(r);
        path = text_of(child_of(data, "playlist_path"));
    }
    // Tested before the ro_id because a refresh concerns no single running order and may come
    // without one.
    if (action == "refresh_playlists") {
        send_ro_req_all(ctx);
        return;
    }
    if (!has_ro_id) throw qormos_error("Playlist controller failed to find ro_id.");
    // The id arrives in escaped form, so "A%2FB" is sent to the NCS as "A/B".
    std::string const ro_id = kerrow::url_unescape(ro_text);
    if (ro_id.empty()) throw qormos_error("Playlist controller received empty ro_id.");
    // Any other action sends nothing and raises no error.
    if (action == "request_playlist") send_ro_req(ctx, ro_id, path);
    else if (action == "release_playlist") send_ro_release(ctx, ro_id, path);
}

} // namespace tollary::gateway::qormos
