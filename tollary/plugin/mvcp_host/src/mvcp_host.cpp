/*
 * Mirrors an MVCP server's ports and clips in the tree through one control connection. Start-up is
 * a chain in which a reply handler sends the next request: the unit list and the closing of
 * leftover units (skipped when units are reused), then the port list, whose handler builds the
 * channels and asks for the clip list and for monitoring. After that, monitor lines drive unit
 * status and single clip changes. They are queued while a clip list is being rebuilt, so the tree
 * sees them in the order of arrival. A new connection runs the whole chain again.
 */
#include "mvcp_host/mvcp_host.hpp"

#include <algorithm>
#include <chrono>
#include <list>
#include <optional>
#include <set>
#include <stdexcept>

#include "cuecard/resources.hpp"
#include "kerrow/core/body.hpp"
#include "mvcp/clip_status.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/child_snapshot.hpp"
#include "trevo/treeutil/insertion.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/relations.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::mvcp {

namespace tu = trevo::treeutil;

namespace {

// Lines may carry fewer fields than expected; a missing one reads as empty instead of running past
// the end.
std::string field(field_list const& f, std::size_t i) { return i < f.size() ? f[i] : std::string(); }

using resource_ptr = std::shared_ptr<cuecard::video_on_playout_server>;
using resource_shell = kerrow::body_shell<resource_ptr>;
// The key under which add_or_update_clip stores a clip's resource on its element and resource_of
// finds it again.
constexpr char const* resource_component = "video_on_playout_server";

// Null for a null element, for one without the component and for one whose component is of another
// type.
resource_ptr resource_of(trevo::node const& element) {
    if (!element) return nullptr;
    auto* shell = dynamic_cast<resource_shell*>(element->get_component(resource_component));
    return shell ? shell->value : nullptr;
}

// Indexed like the clip fields. The first label is empty because log_clip prints the name after
// its own heading.
char const* const clip_labels[clip_field_count] = {
    "",          "\tformat        : ", "\tsize          : ", "\tresident_size : ", "\tstart         : ",
    "\tend           : ", "\tin            : ", "\tout           : ", "\trate          : ",
    "\tlastmod       : ", "\tcliptype      : "};

} // namespace

// -- actor ---------------------------------------------------------------------

mvcp_host::mvcp_host(schedule::sequencer engine, trevo::node settings) : actor_impl(trevo::node()) {
    // Two steps, because start() hands out weak_from_this(), which is still empty while the
    // constructor of the shared object runs.
    impl_ = std::make_shared<mvcp_host_impl>(this, std::move(engine), std::move(settings));
    impl_->start();
}

mvcp_host::~mvcp_host() = default;

// -- construction and start ------------------------------------------------------

mvcp_host_impl::mvcp_host_impl(schedule::actor_impl* owner, schedule::sequencer engine, trevo::node settings)
    : owner_(owner), engine_(std::move(engine)), clip_resolver_(std::make_shared<mvcp_clip_resolver>(settings)),
      settings_(std::move(settings)), logger_(engine_.get_logger(settings_)) {
    log(95, "mvcp_host ctor");
}

// The weak pointers held by callbacks have expired by now, so no reply can come back in here.
// Channels go before the channel list node, since their entries live below it.
mvcp_host_impl::~mvcp_host_impl() {
    log(95, "~mvcp_host");
    if (connection_) connection_->set_connected(false, false);
    clear_channels();
    // Going through remove_clip also sets each clip's resource to status 0, as when the server
    // deletes a clip.
    if (auto const list = clip_resolver_->cached_clip_list_node())
        for (auto* child : list->children()) remove_clip(trevo::node(child));
    if (channels_node_) {
        log(95, "Clearing MVCP channel list.");
        if (auto* parent = channels_node_->parent()) parent->remove_child(channels_node_);
    }
}

void mvcp_host_impl::log(int level, std::string const& text) const {
    if (logger_ && logger_->should_log(level)) logger_->write(level, text);
}

// Wraps a reply handler so that it does nothing once the host is gone. The lines are passed by
// value to let a handler take them over without a copy, as the one for the clip list does.
template <class F>
reply_function mvcp_host_impl::bound(F f) {
    return [weak = weak_from_this(), f](std::string const& reply, std::vector<std::string> lines) {
        if (auto const self = weak.lock()) f(*self, reply, std::move(lines));
    };
}

void mvcp_host_impl::start() {
    std::weak_ptr<mvcp_host_impl> const weak = weak_from_this();
    connection_ = std::make_shared<mvcp_connection>(
        settings_, engine_.shared_asyncore(), engine_.get_io_task_serializer(),
        [weak](std::string const& reply, std::vector<std::string> const& lines) {
            if (auto const self = weak.lock()) self->on_connected(reply, lines);
        },
        [weak](std::string const& reason, bool& retry) {
            if (auto const self = weak.lock()) self->on_connection_lost(reason, retry);
        },
        [weak](std::string const& reason, bool& retry) {
            if (auto const self = weak.lock()) self->on_connect_failed(reason, retry);
        },
        logger_);
    connection_->set_connected(false, false);
    connection_->set_host(tu::acquire_child_element_text(settings_, "hostname", ""));
    connection_->set_port(tu::acquire_child_element_text(settings_, "port", "5250"));
    tu::acquire_child_element_text(settings_, "postroll", "3");
    reuse_existing_units_ = tu::acquire_child_element_text(settings_, "reuse_existing_units", "no") == "yes";
    // Without a host name nothing is connected. `connection_` exists but `channels_node_` stays
    // null, which the destructor allows for.
    if (connection_->host().empty()) return;
    channels_node_ = tu::acquire_child_element(settings_, "channels");
    channels_node_->set_attribute("backing", "transient");
    handler_name_ = settings_->get_attribute("name");
    connection_->start();
}

// Runs at each successful connect, also after a loss. With reuse the unit list is skipped, because
// units left on the server are then wanted and must not be closed.
void mvcp_host_impl::on_connected(std::string const& reply, std::vector<std::string> const& lines) {
    connection_->set_connected(true, true);
    if (!connection_->check_reply(reply, lines)) return;
    connection_->set_status_good();
    if (reuse_existing_units_)
        request_port_list();
    else
        request_unit_list(false);
}

// The channels are kept and only told of the loss; rebuild_channels replaces them when the next
// connection delivers its port list.
void mvcp_host_impl::on_connection_lost(std::string const& reason, bool& retry) {
    connection_->set_connected(false, true);
    log(40, "control connection disconnected");
    for (auto const& c : channels_) c.play->connection_lost();
    // The next connection's MON reply is a reply again, not an event.
    monitoring_ = false;
    // An answer to the connection through the reference parameter; on_connect_failed gives the
    // same one, so a failed first attempt and a later loss are handled alike.
    retry = true;
    connection_->set_status_error(reason);
}

void mvcp_host_impl::on_connect_failed(std::string const& reason, bool& retry) {
    retry = true;
    connection_->set_connected(false, true);
    connection_->set_status_error(reason);
}

// -- ports and channels ------------------------------------------------------------

void mvcp_host_impl::request_port_list() {
    connection_->request_pls(bound([](mvcp_host_impl& self, std::string const& r, std::vector<std::string> const& l) {
        self.on_port_list(r, l);
    }));
}

// A refused reply ends the chain here: the old channels stay, and neither the clip list nor
// monitoring is requested. Otherwise the clip list is requested first, from within
// rebuild_channels, and monitoring after it.
void mvcp_host_impl::on_port_list(std::string const& reply, std::vector<std::string> const& lines) {
    if (!connection_->check_reply(reply, lines)) return;
    log(95, "PLS response received: '" + reply + ".");
    rebuild_channels(lines);
    request_monitoring();
}

// All plays are deactivated before the first sub-handler is disposed of. The records own the plays
// through their handles, so the raw `play` pointers stay valid until the clear() at the end.
void mvcp_host_impl::clear_channels() {
    for (auto const& c : channels_) c.play->deactivate();
    for (auto const& c : channels_)
        if (c.sub_handler) c.sub_handler->dispose();
    channels_.clear();
}

void mvcp_host_impl::rebuild_channels(std::vector<std::string> const& lines) {
    auto ports = split_reply_lines(lines);
    clear_channels();
    for (auto& f : ports) {
        // A port line of four fields gets its first field repeated as the fifth: P1, BOTH, Main,
        // VID becomes P1, BOTH, Main, VID, P1. Shorter lines have no type and are skipped below.
        if (f.size() == 4) f.push_back(f[0]);
        std::string const type = f.size() >= 4 ? f[3] : std::string();
        if (type != "VID" && type != "XLATOR") continue;
        set_up_channel(f, add_channel_entry(f));
    }
    request_clip_list();
}

trevo::node mvcp_host_impl::add_channel_entry(field_list const& port) {
    log(95, " Adding MVCP ports to handler settings,  " + field(port, 0) + " " + field(port, 2));
    auto doc = settings_->get_document();
    trevo::node const entry = doc->create_element("entry");
    entry->set_attribute("name", field(port, 0));
    entry->set_attribute("type", "video");
    trevo::node const description = doc->create_element("description");
    tu::set_text_content(description, field(port, 2));
    entry->insert_before(description, trevo::node());
    // Takes out the entry of the same name from an earlier port list, so that a reconnect does not
    // leave the port in the tree twice.
    remove_child_entry(channels_node_, field(port, 0));
    channels_node_->insert_before(entry, trevo::node());
    return entry;
}

// Expects `entry` to be in the tree already, because the paths of the entry and of its status node
// are worked out from there.
void mvcp_host_impl::set_up_channel(field_list const& port, trevo::node const& entry) {
    auto const observer = std::make_shared<video::trevo_clip_status>(
        entry, "status/unit_status", kerrow::weak_task_serializer(engine_.get_task_serializer()));
    link_active_unit_status(entry, "status/unit_status");
    std::string const direction = field(port, 1);
    if (direction == "IN" || direction == "BOTH") prime_recording(entry, direction);
    // The handle made next takes ownership of this object; the pointer kept in the channel record
    // is only a typed view of it.
    auto* play = new mvcp_host_play(port, connection_->host(), connection_->port(), reuse_existing_units_, engine_,
                                    settings_, entry, observer, logger_);
    schedule::actor const handle(play, settings_);
    auto sub = engine_.publish_sub_handler(handle, handler_name_ + "/channels/" + field(port, 0));
    channels_.push_back({std::move(sub), handle, play});
}

void link_active_unit_status(trevo::node const& entry, std::string const& path) {
    trevo::node const target = tu::get_entry(entry, path);
    // A missing target gives an empty reference instead of a failure.
    video::set_active_reference(entry, target ? tu::path(target) : std::string());
}

// Empty both when the prefix does not match and when nothing follows it, so a caller needs one
// check for either. "/scheduler/vc" without "/scheduler/" gives "vc".
std::string strip_prefix(std::string const& text, std::string const& prefix) {
    if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0) return text.substr(prefix.size());
    return {};
}

// Gives a recording port an element in the shared store and a reference to it. For an entry at
// /scheduler/vc/channels/P1, `rest` is vc/channels/P1 and the key is the same text with
// backslashes, since a slash would split the name into path steps. An entry outside /scheduler/ is
// left as it is.
void prime_recording(trevo::node const& entry, std::string const& direction) {
    std::string const rest = strip_prefix(tu::path(entry), "/scheduler/");
    if (rest.empty()) return;
    std::string key = rest;
    for (char& c : key)
        if (c == '/') c = '\\';
    trevo::node const store = tu::acquire_entry(entry, "/storage/recordings/primed_recording");
    auto doc = entry->get_document();
    trevo::node video(store->child(key));
    // The store outlives the channel entry, so after a reconnect the element is found again and
    // reused. The reference below is made anew each time because add_channel_entry has just built
    // a fresh entry.
    if (!video) {
        video = doc->create_element("video");
        video->set_attribute("instance", rest);
        video->set_attribute("name", key);
        video->insert_before(doc->create_element("name_info"), trevo::node());
        store->insert_before(video, trevo::node());
    }
    trevo::node const ref = doc->create_element("ref");
    ref->set_attribute("name", "primed_recording");
    tu::set_simple_text(ref, tu::path(video));
    entry->insert_before(ref, trevo::node());
    entry->set_attribute("direction", direction);
}

void remove_child_entry(trevo::node const& parent, std::string const& name) {
    if (!parent) return;
    if (auto* child = parent->child(name)) parent->remove_child(trevo::node(child));
}

// -- dangling units -----------------------------------------------------------------

void mvcp_host_impl::request_unit_list(bool verify) {
    // The same request with two handlers: the first look may start a cleanup, the second only
    // reports what is left. That keeps a unit that cannot be closed from sending start-up round in
    // a loop.
    if (verify)
        connection_->request_uls(bound([](mvcp_host_impl& self, std::string const& r,
                                          std::vector<std::string> const& l) { self.verify_dangling_cleanup(r, l); }));
    else
        connection_->request_uls(bound([](mvcp_host_impl& self, std::string const& r,
                                          std::vector<std::string> const& l) { self.check_dangling_units(r, l); }));
}

void mvcp_host_impl::check_dangling_units(std::string const& reply, std::vector<std::string> const& lines) {
    if (!connection_->check_reply(reply, lines)) return;
    auto const units = split_reply_lines(lines);
    if (units.empty()) {
        log(80, "Found no dangling unit.\n");
        request_port_list();
        return;
    }
    log(80, "Found " + std::to_string(units.size()) + " dangling units.\n");
    cleanup_dangling_units(units);
}

// Sends one close request per unit without waiting in between; the reply that empties the shared
// list decides how start-up goes on. `units` must not be empty, as no reply would then arrive to
// continue the chain.
void mvcp_host_impl::cleanup_dangling_units(std::vector<field_list> const& units) {
    struct pass {
        // A list, because each pending callback holds an iterator to its own entry, and erasing
        // one entry must leave the others' iterators valid.
        std::list<field_list> waiting;
        bool failed = false;
    };
    auto const shared = std::make_shared<pass>();
    shared->waiting.assign(units.begin(), units.end());
    for (auto it = shared->waiting.begin(); it != shared->waiting.end(); ++it) {
        connection_->request_ucls(
            [weak = weak_from_this(), shared, it](std::string const& r, std::vector<std::string> const& l) {
                auto const self = weak.lock();
                if (!self) return;
                if (!self->connection_->check_reply(r, l)) shared->failed = true;
                shared->waiting.erase(it);
                if (!shared->waiting.empty()) return;
                // One refused close is enough to ask the server for its units again; if all
                // succeeded, that round trip is saved.
                if (shared->failed)
                    self->request_unit_list(true);
                else
                    self->request_port_list();
            },
            field(*it, 0));
    }
}

// Leftover units and a refused reply are both only logged. Start-up goes on to the port list
// either way, with the status set to good, so a stuck unit does not keep the ports from being
// used.
void mvcp_host_impl::verify_dangling_cleanup(std::string const& reply, std::vector<std::string> const& lines) {
    if (connection_->check_reply(reply, lines)) {
        if (!lines.empty()) {
            std::string text = "Cannot cleanup dangling unit:";
            for (auto const& f : split_reply_lines(lines)) text += " " + field(f, 0);
            log(20, text + ".\nThis could lead to unit leak in MVCP server.\n");
        }
    } else {
        log(20, "Cannot verify the result of cleaning up dangling units.\n");
    }
    connection_->set_status_good();
    request_port_list();
}

// -- monitoring ------------------------------------------------------------------------

void mvcp_host_impl::request_monitoring() {
    connection_->request_mon([weak = weak_from_this()](std::string const& line) {
        if (auto const self = weak.lock()) self->on_monitor_line(line);
    });
}

void mvcp_host_impl::on_monitor_line(std::string const& line) {
    // The mark after each reply or event; received lines never hold CR LF.
    if (line == reply_end_mark) return;
    // An event after the clip list comes after it in the tree too.
    if (waits_for_rebuild([this, line] { on_monitor_line(line); })) return;
    log(95, "MON message received : " + line + ".");
    field_list f = split_reply_line(line);
    if (f.empty()) {
        connection_->set_status_error("Invalid mvcp reply received from server: " + line);
        return;
    }
    // The first line after the request is the reply to it, and later ones are events. If that
    // reply is refused, `monitoring_` stays false and the next line is judged as a reply again.
    if (!monitoring_) {
        if (connection_->check_reply(f[0], {})) {
            connection_->set_status_good();
            monitoring_ = true;
        } else {
            connection_->set_status_error("Unit monitoring failed.\nReply lost: " + line);
        }
        return;
    }
    // Copied before the first field is erased below. UCHG is passed on with its word still in
    // front, so the unit is field 1 in on_unit_state but field 0 in on_unit_error.
    std::string const word = f[0];
    if (word == "UCHG") {
        on_unit_state(f);
        return;
    }
    f.erase(f.begin());
    if (word == "UERR")
        on_unit_error(f);
    else if (word == "CADD")
        add_or_update_clip(f);
    else if (word == "CRM")
        delete_clip(f);
    else if (word == "CCHG")
        update_clip(f);
    else
        log(95, "Unhandled mon event: " + word);
}

// Compares active units only, so events about a channel's standby unit find no channel. The
// pointer belongs to the channel record and is valid until the channels are cleared.
mvcp_host_play* mvcp_host_impl::find_channel_by_unit(std::string const& unit) const {
    for (auto const& c : channels_)
        if (c.play->active_unit_name() == unit) return c.play;
    return nullptr;
}

void mvcp_host_impl::on_unit_state(field_list const& fields) {
    std::string const unit = field(fields, 1);
    log(95, "Unit state for unit " + unit);
    if (auto* play = find_channel_by_unit(unit)) play->update_unit_status(fields);
}

void mvcp_host_impl::on_unit_error(field_list const& fields) {
    std::string const unit = field(fields, 0);
    if (auto* play = find_channel_by_unit(unit))
        play->report_handler_error(field(fields, 2));
    else
        log(95, "UERR event on a unit (" + unit + ") outside our responsibillity.");
}

// -- clip list ------------------------------------------------------------------------------

void mvcp_host_impl::request_clip_list() {
    connection_->request_cls(bound([](mvcp_host_impl& self, std::string const& r, std::vector<std::string> l) {
        self.on_clip_list(r, std::move(l));
    }));
}

// A clip list in the tree rebuilt from a CLS answer: the list's children
// when the answer came taken out (those still its children then), the
// listed clips put in, in order, then the resources of the clips listed
// before and not again set to 0. A clip listed again keeps its resource
// (and its status) across the rebuild: the resources are held here.
//
// Nothing in it walks the list or the answer at once: the children of that
// instant are a snapshot (constant time), resolved to their nodes a piece
// at a time before the first is taken out (the snapshot would keep the
// contents of every clip taken out until its end, to be freed all at once),
// and what the rebuild held is let go of in pieces at its end.
struct mvcp_host_impl::clip_list_rebuild {
    trevo::node list;
    // Engaged only while the children are being resolved; rebuild_piece uses that to tell its
    // first phase from the later ones.
    std::optional<tu::child_snapshot> then;
    std::size_t resolved = 0;
    std::vector<trevo::node> listed_before;
    std::vector<std::string> lines;
    // These references keep the resources alive after their elements have left the tree, until the
    // retire phase has dealt with them.
    std::vector<resource_ptr> before;
    // Used for comparing addresses only, never dereferenced. `before` keeps its objects alive, so
    // an equal address means the same resource.
    std::set<cuecard::video_on_playout_server*> now;
    // Cursors of the phases. They outlive a piece, so the next one goes on exactly where the last
    // one stopped.
    std::size_t removed = 0, added = 0, retired = 0, let_go = 0;
    // The list was found again: the old one's children stay in it.
    bool list_replaced = false;
};

void mvcp_host_impl::on_clip_list(std::string const& reply, std::vector<std::string> lines) {
    if (must_wait_for_rebuild()) {
        // Capturing plain `this` is enough, because the queue is a member and goes with the host.
        // The reply is checked when its turn comes, not now.
        waiting_.push_back([this, reply, lines = std::move(lines)]() mutable { on_clip_list(reply, std::move(lines)); });
        return;
    }
    // A refused answer leaves the list in the tree untouched.
    if (!connection_->check_reply(reply, lines)) return;
    auto r = std::make_shared<clip_list_rebuild>();
    r->list = clip_resolver_->clip_list();
    r->then.emplace(r->list);
    r->lines = std::move(lines);
    // A short list within this task, as one piece.
    bool const at_once = r->then->size() + r->lines.size() <= clip_list_pieces.at_once;
    // From here until the ending callback below, monitor lines and further clip lists are queued.
    rebuilding_ = true;
    // Ended, also by a failure (logged by the runner; the next answer
    // rebuilds the list) or dropped: what waited for it goes on. Called
    // after the host went (its owner gone): nothing.
    kerrow::run_in_pieces(
        engine_.asio(),
        {.what = "the clip list of " + handler_name_,
         .sizes = &clip_list_pieces,
         .hold = trevo::piece_lock(settings_->get_document()),
         .owner = kerrow::owned_by(weak_from_this()),
         .tasks = engine_.get_io_task_serializer(),
         .logger = logger_},
        [this, r, at_once](kerrow::piece& p) {
            // The largest time point is never reached, so a short list is finished in a single
            // call. With `at_once` at 32, 10 children and 22 lines still count as short; one more
            // line does not.
            return rebuild_piece(*r, at_once ? std::chrono::steady_clock::time_point::max() : p.until());
        },
        [this, alive = weak_from_this()](std::exception_ptr) {
            if (alive.expired()) return;
            // The queued work changes the tree, so the lock has to be held for it. The flag is
            // cleared first because run_waiting stops as long as it is set.
            trevo::document_lock const lock(settings_->get_document());
            rebuilding_ = false;
            run_waiting();
        });
}

// Each turn of the loop does one small step of the first unfinished phase: resolve the snapshot,
// take out old clips, put in the listed ones, retire resources, free the lines, empty `now`. All
// progress is kept in `r`, so the function can return false after any step and be called again.
// The phase order matters: resources are collected before anything is added, and compared only
// when `now` is complete.
bool mvcp_host_impl::rebuild_piece(clip_list_rebuild& r, std::chrono::steady_clock::time_point until) {
    // At least 1, since it is the divisor of the remainder taken below.
    std::size_t const look = std::max<std::size_t>(clip_list_pieces.steps_per_look, 1);
    // The list is looked at again at each piece. One another client took
    // out of the document meanwhile took the clips with it: the clips go
    // into the list found again, from the first, as they would had the
    // answer come after that change.
    if (!tu::is_in_main_document(r.list)) {
        trevo::node again = clip_resolver_->clip_list();
        if (!tu::is_in_main_document(again)) {
            log(30, "The clip list has left the tree with its handler entry; the clips listed are not put in.");
            return true;
        }
        r.list = std::move(again);
        // The old children still to come give up their resources only.
        r.list_replaced = true;
        r.added = 0;
        r.now.clear();
    }
    for (std::size_t step = 1;; ++step) {
        if (r.then) {
            if (r.resolved < r.then->size()) {
                // A position for which the snapshot yields no node is skipped.
                if (trevo::node c = r.then->find(r.resolved++)) r.listed_before.push_back(std::move(c));
            } else {
                r.then.reset();
            }
        } else if (r.removed < r.listed_before.size()) {
            trevo::node& c = r.listed_before[r.removed++];
            if (auto resource = resource_of(c)) r.before.push_back(std::move(resource));
            // One another client removed or moved meanwhile is left where it is.
            if (!r.list_replaced && c->parent() == r.list.get()) r.list->remove_child(c);
            // Lets go of the element in this step, which spreads the cost of freeing clips over
            // the pieces.
            c.reset();
        } else if (r.added < r.lines.size()) {
            field_list f = split_reply_line(r.lines[r.added++]);
            log(95, "Clip: " + field(f, 0));
            // Goes through the path for updates too, so a name listed twice updates the element
            // made for its first line. Lines without a usable name or resource return null and add
            // nothing to `now`.
            if (auto resource = add_or_update_clip(std::move(f))) r.now.insert(resource.get());
        } else if (r.retired < r.before.size()) {
            resource_ptr const resource = std::move(r.before[r.retired++]);
            // If A and B were listed before and the answer holds B and C, `now` has B and C, and
            // only A is set to 0.
            if (!r.now.count(resource.get())) resource->set_status(cuecard::status(0, false));
        } else if (r.let_go < r.lines.size()) {
            // Swapping with an empty temporary releases the line's memory now; clear() may keep
            // the capacity.
            std::string().swap(r.lines[r.let_go++]);
        } else if (!r.now.empty()) {
            r.now.erase(r.now.begin());
        } else {
            return true;
        }
        // The clock is read only after each `look` steps, so a call always makes some progress,
        // even when `until` has already passed.
        if (step % look == 0 && std::chrono::steady_clock::now() >= until) return false;
    }
}

// Also true while older work is queued and not being run, so that a new event cannot overtake it.
bool mvcp_host_impl::must_wait_for_rebuild() const noexcept {
    // What is run from the queue is not queued again behind the rest.
    return rebuilding_ || (!waiting_.empty() && !running_waiting_);
}

// On true the caller must return at once: `f` calls it again later with the same input.
bool mvcp_host_impl::waits_for_rebuild(std::function<void()> f) {
    if (!must_wait_for_rebuild()) return false;
    waiting_.push_back(std::move(f));
    return true;
}

// May be entered again from within itself, when queued work starts a rebuild that ends before that
// work returns. Only the outermost call clears the flag, so inner ones do not make the remaining
// work look unattended. If queued work leaves a rebuild running, the loop stops, and the end of
// that rebuild calls this again.
void mvcp_host_impl::run_waiting() {
    bool const outer = !running_waiting_;
    running_waiting_ = true;
    while (!waiting_.empty() && !rebuilding_) {
        // Taken out of the queue before it runs, because the call may itself add to the queue or
        // remove from it.
        std::function<void()> const next = std::move(waiting_.front());
        waiting_.pop_front();
        next();
    }
    if (outer) running_waiting_ = false;
}

// The clip must have been padded: all eleven fields are read without a bounds check.
void mvcp_host_impl::log_clip(char const* head, field_list const& clip) const {
    if (!logger_ || !logger_->should_log(95)) return;
    std::string text = head + clip[0] + "\n";
    for (std::size_t i = 1; i < clip_field_count; ++i) text += clip_labels[i] + clip[i] + "\n";
    logger_->write(95, text);
}

// Shared by the lines of a clip list and by CADD events. The element is in the tree before the
// resource is acquired, so a clip is shown even when null is returned.
resource_ptr mvcp_host_impl::add_or_update_clip(field_list clip) {
    pad_clip_fields(clip);
    log_clip("Adding new clip : ", clip);
    if (clip[0].empty()) {
        // An empty name is no entry name; the line is dropped.
        log(20, "Skipping a clip line without a clip name.");
        return nullptr;
    }
    trevo::node element = clip_resolver_->find_clip(clip[0]);
    if (element) {
        update_clip_entries(element, clip);
        log(40, "updating clip : " + clip[0]);
    } else {
        element = create_clip_element(clip);
        // Appending at the end keeps the clips in the order the server listed them.
        clip_resolver_->clip_list()->insert_before(element, trevo::node());
    }
    resource_ptr resource;
    try {
        resource = cuecard::acquire_video_asset(settings_, cuecard::device_identifier(connection_->host()),
                                                cuecard::media_identifier(clip[0]));
    } catch (cuecard::invalid_identifier const&) {
    }
    // Reached with null also when the host or the clip name was rejected as an identifier, as the
    // exception above is swallowed.
    if (!resource) {
        log(20, "Can't acquire video_on_playout_server object from handler: '" + handler_name_ + "'.");
        return nullptr;
    }
    resource->set_status(cuecard::status(100, false));
    // The shell holds a shared reference, so the resource lives at least as long as this component
    // does. For an updated clip it takes the place of the component set before.
    element->set_component(resource_component, std::make_shared<resource_shell>(resource));
    return resource;
}

// Builds the element detached from the tree; the caller inserts it when complete, so nobody sees a
// half-filled clip.
trevo::node mvcp_host_impl::create_clip_element(field_list const& clip) {
    trevo::node const element = clip_resolver_->clip_list()->get_document()->create_element("video");
    auto const t = transfer_state_of(clip[2], clip[3]);
    if (!t.error.empty()) log(20, "Invalid size argument for new clip - " + t.error);
    // Only the attribute carries the encoded name. The description and the "name" entry keep the
    // server's text.
    element->set_attribute("name", encode_clip_name(clip[0]));
    element->set_attribute("status", t.status);
    element->set_attribute("progress", t.progress);
    element->set_attribute("type", "video");
    element->set_attribute("description", clip[0]);
    element->set_attribute("media_provider", "qrv");
    for (std::size_t i = 0; i < clip_field_count; ++i)
        element->insert_before(make_entry(clip_entry_names[i], clip[i]), trevo::node());
    element->set_attribute("duration", calculate_duration(clip, logger_));
    element->set_attribute("delete_me", "no");
    return element;
}

trevo::node mvcp_host_impl::make_entry(std::string const& name, std::string const& text) {
    trevo::node const entry = settings_->get_document()->create_element("entry");
    entry->set_attribute("name", name);
    tu::set_simple_text(entry, text);
    return entry;
}

// Starts at 1 because field 0 is the name by which the element was found. Of the attributes only
// the duration is worked out again; status and progress stay as set at creation.
void mvcp_host_impl::update_clip_entries(trevo::node const& element, field_list const& in) {
    field_list clip = in;
    pad_clip_fields(clip);
    for (std::size_t i = 1; i < clip_field_count; ++i)
        // An entry someone removed is not written.
        if (auto* child = element->child(clip_entry_names[i])) tu::set_simple_text(trevo::node(child), clip[i]);
    element->set_attribute("duration", calculate_duration(clip, logger_));
}

// Unlike a CADD event, a change to a clip that is not in the list is only logged and never adds
// it.
void mvcp_host_impl::update_clip(field_list clip) {
    pad_clip_fields(clip);
    log_clip("Updating clip : ", clip);
    if (clip[0].empty()) {
        log(20, "Skipping a clip line without a clip name.");
        return;
    }
    if (auto const element = clip_resolver_->find_clip(clip[0]))
        update_clip_entries(element, clip);
    else
        log(20, "Unable to find clip : " + clip[0]);
}

void mvcp_host_impl::delete_clip(field_list const& clip) {
    std::string const name = field(clip, 0);
    log(95, "Trying to delete clip from TREVO : " + name);
    if (name.empty()) {
        log(20, "Skipping a clip line without a clip name.");
        return;
    }
    trevo::node const element = clip_resolver_->find_clip(name);
    if (!element) {
        log(30, "Unable to find clip to delete: " + name);
        return;
    }
    // A removal refused with a logic_error is logged here, so that it does not end the handling of
    // the monitor line.
    try {
        remove_clip(element);
    } catch (std::logic_error const& e) {
        log(30, "Unable to delete clip : " + name + " -> " + e.what());
    }
}

// The path and the resource are read before the element is taken out: the path depends on its
// place in the tree. Other holders of the resource learn through status 0 that the clip is gone.
void mvcp_host_impl::remove_clip(trevo::node const& element) {
    if (!element) return;
    log(95, "Removing clip:'" + tu::path(element) + "' from cliplist.");
    if (auto const r = resource_of(element)) r->set_status(cuecard::status(0, false));
    if (auto* parent = element->parent()) parent->remove_child(element);
}

} // namespace tollary::plugin::mvcp
