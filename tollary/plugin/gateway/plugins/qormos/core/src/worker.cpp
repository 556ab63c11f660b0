#include "qormos/worker.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <optional>

#include "element_library/mos_item_builder.hpp"
#include "kerrow/log/scoped_time_check.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/messagefactory.hpp"
#include "plexogateway/mosbuilder.hpp"
#include "plexogateway/trace_error.hpp"
#include "qormos/controller.hpp"
#include "qormos/directory.hpp"
#include "qormos/feedback.hpp"
#include "qormos/patch.hpp"
#include "qormos/playlist.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/lock_turns.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::gateway::qormos {

using plexogateway::message;
using plexogateway::message_ptr;

namespace {

void info(std::string const& text) {
    if (auto l = plexogateway::log::logger::get()) l->log(text);
}

kerrow::logger_ptr local_logger() {
    auto l = plexogateway::log::logger::get();
    return l ? l->get_local_logger() : nullptr;
}

bool has_ids(message const& m, ncs_place const& place) {
    return !place.id.empty() && !m.mosid().empty() && !m.ro_id().empty();
}

} // namespace

message_handler::message_handler(trevo::document doc, std::string actor_type, reply_function reply,
                                 bool smart_update)
    : doc_(std::move(doc)), actor_type_(std::move(actor_type)), reply_(std::move(reply)),
      ctx_{doc_, actor_type_, reply_, {}, {}}, smart_update_(smart_update), releaser_(doc_) {
    trevo::document_lock lock(doc_);
    counter_ = trevo::treeutil::get_entry(doc_.as_node(), "/testinfo/qormos/counter");
    if (counter_) counter_->set_attribute("count", "0");
}

void message_handler::count_message() {
    if (!counter_) return;
    trevo::document_lock lock(doc_);
    int count = 0;
    std::string const text = counter_->get_attribute("count");
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (ec != std::errc() || p != text.data() + text.size()) count = 0;
    std::string const next = std::to_string(count + 1);
    counter_->set_attribute("count", next);
    trevo::treeutil::acquire_entry(counter_, next);
}

bool message_handler::handle(message_ptr const& m) {
    if (!m) return false;
    try {
        embedded_paths_.clear();
        dispatch(m);
        if (prepare_embedded_)
            for (auto const& path : embedded_paths_) prepare_embedded_(path);
        if (m->message_type() != "roItemStat") count_message();
        return true;
    } catch (trevo::lock_wait_abandoned const&) {
        throw; // the gateway stops under the lock: the message goes with it
    } catch (qormos_error const& e) {
        plexogateway::trace_error(std::string("qormos: Failed to process message. Details: ") + e.what() + "\n");
    } catch (std::exception const& e) {
        // Errors of other code (the tree, the element library, bad_alloc
        // ...): the loop goes on with the next message.
        plexogateway::trace_error(std::string("qormos_worker_loop failed: ") + e.what() + "\n");
    } catch (...) {
        plexogateway::trace_error("qormos_worker_loop failed: unknown exception\n");
    }
    return false;
}

message_ptr message_handler::make_ro_ack(message const& m, std::string const& status) const {
    std::string const text =
        plexogateway::build_ro_ack_answer(m.mosid(), m.ncsid(), m.get_extract("messageid"), m.ro_id(), status);
    auto factory = plexogateway::messagefactory::get();
    if (!factory) return {};
    return factory->create_message(actor_type_, "", text, m.ncsid(), m.mosid(), "", "", "", "roAck");
}

void message_handler::send_ro_ack(message const& m, std::string const& status) {
    if (auto ack = make_ro_ack(m, status)) reply_(ack);
}

void message_handler::ack_message(message const& m, ncs_place const& place, bool reply, bool needs_data) {
    if (!has_ids(m, place)) {
        if (reply) send_ro_ack(m, "NACK - Missing ids.");
        throw qormos_error("qormos: Failed to process MOS message with empty ncsID, mosID or roID.");
    }
    if (needs_data && !m.get_data()) {
        // Nothing can be stored: the NCS must not take it for done.
        std::string reason = m.get_extract("data_error");
        if (reason.empty()) reason = "Message did not contain trevo data.";
        if (reply) send_ro_ack(m, "NACK - " + reason);
        throw qormos_error("qormos: " + m.message_type() + " for " + m.ro_id() + " not stored: " + reason);
    }
    if (reply) send_ro_ack(m, "OK");
}

build_context message_handler::builder(ncs_place const& place) {
    build_context ctx;
    ctx.setting = ctx_.setting;
    ctx.embedded_paths = &embedded_paths_;
    ctx.base_path = place.base;
    return ctx;
}

void message_handler::dispatch(message_ptr const& m) {
    std::string const type = m->message_type();
    if (type == "roAck") return;
    // Where the message's playlists are: worked out here, once.
    ncs_place const place = place_of(m->ncsid(), build_ncs_subtree_);
    if (type == "roCreate" || type == "roReplace") {
        ack_message(*m, place, true, true);
        running_order(*m, place);
    } else if (type == "roList") {
        ack_message(*m, place, false);
        running_order(*m, place);
    } else if (type == "roDelete") {
        ack_message(*m, place);
        delete_running_order(*m, place);
    } else if (type == "roReq") {
        send_ro_ack(*m, "NACK - Not supported.");
        plexogateway::trace_error("qormos: roReq not implemented.");
    } else if (type == "roMetadataReplace") {
        send_ro_ack(*m, "OK");
        update_directory(*m, place);
    } else if (type == "roElementAction") {
        ack_message(*m, place, true, true);
        patch_message(*m, place);
    } else if (type == "roReadyToAir") {
        send_ro_ack(*m, "OK");
        plexogateway::trace_error("qormos: roReadyToAir not implemented.");
    } else if (is_patch_message(type)) {
        ack_message(*m, place, true, true);
        patch_message(*m, place);
    } else if (type == "roListAll") {
        update_directory(*m, place);
    } else if (type == "roItemCue") {
        send_ro_ack(*m, "OK");
        plexogateway::trace_error("qormos: roItemCue not implemented.");
    } else if (type == "roCtrl") {
        ack_message(*m, place);
        ro_control(*m, place);
    } else if (type == "mosGateway") {
        update_mos_directory_metadata(doc_, *m, build_ncs_subtree_, [this](std::string const& path) {
            stop_mos_status_watch(ctx_, path, "mos");
        });
    } else if (type == "mosObj") {
        return;
    } else if (m->actor_type() == "playlist_controller") {
        handle_playlist_controller_message(ctx_, *m);
    } else if (type == "roItemStat") {
        send_ro_item_stat(ctx_, *m);
    } else if (type == "mosItemReplace") {
        send_mos_item_replace(ctx_, *m);
    }
}

void message_handler::update_directory(message const& m, ncs_place const& place) {
    // Per NCS the id is a path step: "." or ".." would name the whole directory.
    if (build_ncs_subtree_ && place.id.empty())
        throw qormos_error("qormos: Failed to process MOS message with empty ncsID, mosID or roID.");
    if (m.message_type() != "roListAll") {
        update_mos_directory(doc_, m, place, protect_active_playlists_, ctx_.is_on("convert_from_utc"));
        return;
    }
    std::vector<std::string> const kept = update_mos_directory(
        doc_, m, place, protect_active_playlists_, ctx_.is_on("convert_from_utc"),
        [this](std::string const& path) {
            auto it = recorded_.find(path);
            return it != recorded_.end() && it->second == requests_;
        },
        [this](trevo::node removed) { releaser_.let_go(std::move(removed)); });
    // The rest of the list's directory is settled: listed, or removed.
    std::string const& base = place.base;
    for (auto it = recorded_.begin(); it != recorded_.end();) {
        bool const settled = it->first.compare(0, base.size(), base) == 0 &&
                             std::find(kept.begin(), kept.end(), it->first) == kept.end();
        it = settled ? recorded_.erase(it) : std::next(it);
    }
    if (kept.empty()) return;
    std::string names;
    for (auto const& path : kept) names += (names.empty() ? "" : ", ") + path;
    info("qormos: roListAll may be older than the running orders it leaves out (" + names +
         "): asking for the list again.\n");
    // Every playlist recorded from now on is newer than the request.
    ++requests_;
    mos_request_target const target = find_mos_request_target(ctx_, kept.front());
    reply_(make_ro_req_all_message(actor_type_, target.mos_id, target.ncs_id));
}

void message_handler::running_order(message const& m, ncs_place const& place) {
    running_order_message ro{m.message_type(), m.get_data(), m.ro_id(), m.ncsid(), m.mosid()};
    std::string const& base = place.base;
    auto gateway_logger = plexogateway::log::logger::get();
    kerrow::logger_ptr logger = gateway_logger ? gateway_logger->get_local_logger() : nullptr;
    build_context ctx = builder(place);
    // The parser builds the message's tree in a document of its own, whose
    // lock nobody else takes: the playlist is built and stamped there too,
    // off the shared lock, and the shared document then adopts it whole
    // (its nodes are not copied). Items made from the tree's templates,
    // and a message in the shared document, are built in the shared
    // document, letting its lock go between stories.
    trevo::node const data = m.get_data();
    trevo::document const own = data ? data->get_document() : trevo::document();
    trevo::node built;
    if (own && !(own == doc_) && !patch_reads_the_tree(m)) {
        trevo::document_lock lock(own);
        built = build_running_order_playlist(own, ro, logger, ctx);
        stamp_playlist(built, ctx.carousel());
        doc_->adopt_node(built);
    }
    // Its references are given their listeners detached, and a stored
    // playlist has its stories replaced one at a time: the lock is let go
    // between pieces once held for its slice, so the engine never waits for
    // a whole running order. The messages after this one wait for it on
    // this thread. The directory is brought up to date in the hold that
    // places the last piece: a playlist removed after it stays removed.
    trevo::document_lock lock(doc_);
    trevo::lock_turns turns(lock, lock_slice);
    // Let go under the lock, even on an exception: its references'
    // listeners are registered with the document's path mapper.
    trevo::node placing = std::move(built);
    ctx.pause = [&turns] { turns.pause(); };
    if (!placing) {
        placing = build_running_order_playlist(doc_, ro, logger, ctx);
        stamp_playlist(placing, ctx.carousel(), ctx.pause);
    }
    if (!place_playlist(doc_.as_node(), base, placing, ctx.carousel(), ctx.pause)) {
        // Removed by another client before its last story was in: the
        // replace, then the removal. What was not placed goes as a removed
        // playlist does.
        releaser_.let_go(std::move(placing));
        return;
    }
    placing.reset();
    std::string const path = base + playlist_name(m.ro_id());
    recorded_[path] = requests_;
    start_mos_status_watch(ctx_, path, actor_type_);
    activate_mos_playlist(ctx_, path);
    update_directory(m, place);
}

void message_handler::delete_running_order(message const& m, ncs_place const& place) {
    std::string const& base = place.base;
    if (!remove_mos_directory_entry(doc_, m, place, protect_active_playlists_)) {
        info("Protecting active playlist that NCS sent roDelete for: " + playlist_name(m.ro_id()) + "\n");
        return;
    }
    recorded_.erase(base + playlist_name(m.ro_id()));
    // Let go after the lock, on the releaser's thread: the engine's
    // tasks of the removal have usually had their turn by then, so a
    // large playlist is freed there, not on the engine's thread nor
    // before the next message.
    trevo::node removed;
    {
        trevo::document_lock lock(doc_);
        trevo::lock_turns turns(lock, lock_slice);
        removed = delete_playlist(doc_.as_node(), base, m.ro_id(), [&turns] { turns.pause(); });
    }
    if (!removed) info("qormos: roDelete for a running order without playlist: " + playlist_name(m.ro_id()) + "\n");
    releaser_.let_go(std::move(removed));
}

void message_handler::patch_message(message const& m, ncs_place const& place) {
    std::string const type = m.message_type();
    auto parse = [&](trevo::document const& doc, build_context const& ctx) {
        return type == "roElementAction" ? parse_element_action(doc, m, ctx) : parse_story_item_patch(doc, m, ctx);
    };
    // The parser builds the message's tree in a document of its own, whose
    // lock nobody else takes: the patch is built there too, off the shared
    // lock (a story of 100,000 paragraphs takes milliseconds to walk), and
    // apply_patch copies it in. Items made from the tree's templates, and a
    // message in the shared document, are built in the shared document,
    // letting its lock go between stories.
    trevo::node const data = m.get_data();
    trevo::document const own = data ? data->get_document() : trevo::document();
    bool const apart = own && !(own == doc_);
    playlist_patch patch;
    try {
        build_context ctx = builder(place);
        std::optional<trevo::document_lock> message_lock;
        if (apart) message_lock.emplace(own);
        if (apart && !patch_reads_the_tree(m)) {
            patch = parse(own, ctx);
        } else {
            trevo::document_lock lock(doc_);
            trevo::lock_turns turns(lock, lock_slice);
            ctx.pause = [&turns] { turns.pause(); };
            patch = parse(doc_, ctx);
        }
    } catch (update_parse_error const& e) {
        plexogateway::trace_error("qormos [" + type + "]: Failed to parse message. Details: [" + e.what() + "]");
        embedded_paths_.clear(); // nothing of a refused patch is stored
        return;
    }
    apply_patch(doc_, place.base, patch, smart_update_);
}

void message_handler::ro_control(message const& m, ncs_place const& place) {
    trevo::document_lock lock(doc_);
    kerrow::scoped_time_check check("qormos: ro_control", 20000, local_logger());
    trevo::node data = m.get_data();
    if (!data) {
        plexogateway::trace_error("Message did not contain trevo data.");
        return;
    }
    auto field = [&](char const* name) {
        trevo::node n = tollary::plugin::element_builder::find_child_path(data, std::string("roCtrl/") + name);
        return n ? trevo::treeutil::simple_flatten(n) : std::string();
    };
    std::string const ro_id = field("roID"), story_id = field("storyID"), item_id = field("itemID"),
                      command = field("command");
    std::string engine_command = command;
    if (command == "READY" || command == "PAUSE" || command == "SIGNAL") engine_command.clear();
    if (command == "EXECUTE") engine_command = "take";
    if (command == "STOP") engine_command = "out";
    if (ro_id.empty() || story_id.empty() || item_id.empty()) {
        plexogateway::trace_error("qormos: Failed to execute roCtrl command due to missing IDs. Note that only "
                                  "trigging of items are supported.");
        return;
    }
    if (engine_command.empty()) {
        plexogateway::trace_error("qormos: Failed to execute roCtrl due to unsupported command: '" + command + "'.");
        return;
    }
    std::string const& base = place.base;
    std::string const path = base + playlist_name(m.ro_id()) + "/elements/" + story_id + "/" + item_id;
    // One stored entry name per id: "../../logic/x" names nothing.
    trevo::node element = find_item(find_story(find_playlist(doc_.as_node(), base, m.ro_id()), story_id), item_id);
    if (!element) {
        plexogateway::trace_error("qormos: Failed to execute command: '" + command + "'. Couldn't obtain element: '" +
                                  path + "'.");
        return;
    }
    if (control_) control_(element, engine_command);
}

} // namespace tollary::gateway::qormos
