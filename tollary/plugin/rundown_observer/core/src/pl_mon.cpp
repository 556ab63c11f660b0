#include "rundown_observer/pl_mon.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cuecard/collection_status.hpp"
#include "cuecard/command_receiver.hpp"
#include "cuecard/cuecard.hpp"
#include "cuecard/playlist_functions.hpp"
#include "listener_items.hpp"
#include "rundown_observer/elements_in_pieces.hpp"
#include "logic_hooks.hpp"
#include "prepare/resource_usage.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/freed_under_lock.hpp"
#include "trevo/path_prefix_mapper.hpp"
#include "trevo/ref_path_listener.hpp"
#include "trevo/treeutil/relations.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/sequencer.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::rundown_observer {

namespace tu = trevo::treeutil;

namespace {
// Names the monitors' loggers; engine thread only.
int monitor_counter = 0;

// `io`: the engine's loop, on which a large group's status is let go of in
// pieces (its entries' progresses still in it).
void release_state_of(trevo::node const& n, boost::asio::io_context* io = nullptr) {
    cuecard::detach_command_receiver(n);
    cuecard::detach_cuecard_env(n);
    if (n->name() != "group")
        cuecard::erase_cuecard(n);
    else if (io)
        cuecard::release_playlist_collection_status(n, *io);
    else
        cuecard::erase_playlist_collection_status(n);
}

// The entries' state let go of when a monitor ends, in pieces: the
// entries its playlist holds then, each while it is still below the
// playlist's `elements` when reached (one moved away or removed is left to
// whoever has it now). A new monitor of the playlist begins once this is
// over (it helps with the pieces); the entries it takes meanwhile (those
// that come) are left to it.
class entries_release {
public:
    entries_release(trevo::node elements, boost::asio::io_context* io)
        : elements_(elements), io_(io), walk_(elements, "", io) {}
    entries_release(entries_release const&) = delete;
    entries_release& operator=(entries_release const&) = delete;
    // What is left when the work ends unfinished (the loop dropped it, a
    // piece failed) goes at once: no entry keeps state that refers to the
    // monitor gone. An entry whose release fails is passed over. Under the
    // lock (made by release_entries to be freed there, on a thread that
    // cannot have it by the next thread that takes it).
    ~entries_release() {
        for (bool done = walk_.done(); !done;) {
            try {
                done = step([] { return false; });
            } catch (...) {
                // The walk is past the entry that failed.
            }
        }
    }

    // True once over; under the lock.
    bool step(std::function<bool()> const& time_up) {
        return walk_.step(time_up, [this](std::string const&, trevo::node const& n) {
            if (n->type() == trevo::node_types::text_node || taken.count(n.get()) ||
                !tu::is_ancestor(n, elements_))
                return;
            release_state_of(n, io_);
            if (n->name() == "group") walk_.enter(n, "");
        });
    }
    trevo::node const& elements() const noexcept { return elements_; }
    bool done() const noexcept { return walk_.done(); }

    std::unordered_set<trevo::node_impl const*> taken;
    // Runs once the entries are done (on the loop).
    std::function<void()> then;

private:
    trevo::node elements_;
    boost::asio::io_context* io_;
    elements_walk walk_;
};

// The releases still going on, by their `elements`; the engines of a
// process share it.
struct pending_releases {
    std::mutex mutex;
    std::map<trevo::node_impl const*, std::weak_ptr<entries_release>> by_elements;

    std::shared_ptr<entries_release> of(trevo::node const& elements) {
        std::lock_guard lock(mutex);
        auto const at = by_elements.find(elements.get());
        if (at == by_elements.end()) return {};
        auto found = at->second.lock();
        if (!found) by_elements.erase(at);
        return found;
    }
    void add(std::shared_ptr<entries_release> const& r) {
        std::lock_guard lock(mutex);
        by_elements[r->elements().get()] = r;
    }
    void remove(std::shared_ptr<entries_release> const& r) {
        std::lock_guard lock(mutex);
        auto const at = by_elements.find(r->elements().get());
        if (at != by_elements.end() && at->second.lock() == r) by_elements.erase(at);
    }
};

pending_releases& releases() {
    static pending_releases all;
    return all;
}

// Let go of the state of the entries below `elements`, in pieces on the
// engine's loop when there is one (the release answered, null without).
std::shared_ptr<entries_release> release_entries(schedule::sequencer const& engine, trevo::node const& elements) {
    auto release = trevo::make_shared_freed_under_lock<entries_release>(elements->get_document(), elements,
                                                                        engine ? &engine.asio() : nullptr);
    if (!engine) return {};
    // Another release of the playlist still going on (a second monitor
    // ended within its pieces): finished first, at once.
    if (auto const earlier = releases().of(elements)) earlier->step([] { return false; });
    releases().add(release);
    // Ended, also by a failure (the rest then goes at once, as the release
    // is let go of): no longer one that a new monitor goes on with, and
    // what waited for it begins.
    kerrow::run_in_pieces(
        engine.asio(),
        {.what = "the release of a monitor's entries",
         .sizes = &walk_pieces,
         .hold = trevo::piece_lock(elements->get_document())},
        [release](kerrow::piece& p) { return release->step(visits_until(p)); },
        [release](std::exception_ptr) {
            releases().remove(release);
            if (auto then = std::exchange(release->then, {})) then();
        });
    return release;
}

// The rest of what a monitor held of every entry (its playlist's status,
// its reference graph and waits), let go of one after the other in pieces
// on the engine's loop, each under the document lock: one chain of pieces,
// so that the loop's other work waits behind one piece at a time.
struct leftovers {
    trevo::document doc;
    std::vector<std::function<bool(std::size_t)>> steps;

    bool step(std::size_t count) {
        while (!steps.empty()) {
            if (!steps.front()(count)) return false;
            steps.erase(steps.begin());
        }
        return true;
    }
};

void release_leftovers(boost::asio::io_context& io, std::shared_ptr<leftovers> l) {
    trevo::document const doc = l->doc;
    kerrow::steps_in_pieces(
        io, {.what = "a monitor's leftovers", .sizes = &leftover_release, .hold = trevo::piece_lock(doc)}, std::move(l),
        [](leftovers& w, std::size_t count) { return w.step(count); });
}

} // namespace

// The activation's walk of the entries; the reached entries by their nodes
// (also those the listeners took meanwhile, the ones that came).
struct pl_mon_manager_impl::activation {
    // The release of an earlier monitor of the playlist, gone on with
    // first.
    std::shared_ptr<entries_release> earlier;
    std::optional<elements_walk> walk;
    reached_set reached;
};

// A group's entries handled in pieces for one change of the playlist (an
// insertion, a removal, a move), or every entry for a change of the
// resources (`group` is `elements` then).
struct pl_mon_manager_impl::group_walk {
    // `io`: the engine's loop, on which the contents the walk reached are
    // let go of (see elements_walk).
    group_walk(trevo::node g, std::string p, walk_kind k, boost::asio::io_context& io)
        : group(std::move(g)), path(std::move(p)), kind(k), walk(group, path, &io) {}
    trevo::node group;
    std::string path; // of the group's children
    walk_kind kind;
    elements_walk walk;
    group_visit visit;
    std::function<void()> done;
    bool over = false;
    // The entries handled: an insertion's by the walk or by the listeners
    // meanwhile (those that came), a removal's by the walk or as they left.
    reached_set reached;
    // An insertion cut short by the group's removal: it visits no more,
    // and the entries it had not reached stay passed over until that
    // removal is over.
    bool cut = false;
    // A removal: the insertions it cut, ended with it.
    std::vector<std::shared_ptr<group_walk>> cut_insertions;
    // A removal walked to its end, waiting for the removals of groups that
    // left it before the walk reached them (it is announced after them).
    bool waiting = false;
};

namespace {
// `path` is `scope` or below it.
bool in_scope(std::string const& path, std::string const& scope) {
    return path.compare(0, scope.size(), scope) == 0 && (path.size() == scope.size() || path[scope.size()] == '/');
}

// A piece of a removal looks at the clock after every visit: a visit lets
// go of an entry's state and resets its attributes, which the group's and
// the playlist's listeners hear, and the 64 visits before the first look
// held the engine 2 ms. It lasts half of piece `p`: it runs as a task
// within a millisecond's drain of the document tasks, which looks at its
// clock only between tasks (a client waited 0.5 to 1 ms more behind whole
// pieces); `p`'s share of the loop's chains of pieces under way is shorter
// still while others run (the deleted group's taking apart, the graph's
// letting go): a client waits behind a piece of each.
std::function<bool()> removal_piece(kerrow::piece const& p) {
    auto const now = std::chrono::steady_clock::now();
    auto const until = now + (p.until() - now) / 2;
    return [piece = visits_until(p), until]() mutable { return piece() || std::chrono::steady_clock::now() >= until; };
}
} // namespace

pl_mon::pl_mon(trevo::document document, schedule::item creating_item,
               std::shared_ptr<kerrow::logger_base> const& parent,
               std::shared_ptr<cuecard::progress_set_provider> resources, bool monitor_operations) {
    ++monitor_counter;
    logger_ = parent->create_sublogger("pl_mon(" + std::to_string(monitor_counter) + ")", -1);
    manager_ = std::make_shared<pl_mon_manager_impl>(this, std::move(document), std::move(creating_item), logger_,
                                                     std::move(resources), monitor_operations);
}

pl_mon::~pl_mon() {
    manager_.reset();
    logger_.reset();
}

pl_mon_manager_impl::pl_mon_manager_impl(pl_mon* owner, trevo::document document, schedule::item creating_item,
                                         std::shared_ptr<kerrow::logger_base> logger,
                                         std::shared_ptr<cuecard::progress_set_provider> resources,
                                         bool monitor_operations)
    : owner_(owner), document_(std::move(document)), playlist_(creating_item.element()),
      environment_(tu::acquire_entry(playlist_, "environment")), creating_item_(std::move(creating_item)),
      events_(std::make_shared<rundown_ear::playlist_event_multicaster>(logger)), resources_(std::move(resources)),
      running_operations_(std::make_shared<pending_tasks_status>(playlist_)), logger_(std::move(logger)), monitor_operations_(monitor_operations), waits_(document_) {
    // A removed group's vertices and callbacks freed in pieces, not by its removal.
    if (auto const engine = creating_item_.get_sequencer()) waits_.service().let_go_on(engine.asio());
}

pl_mon_manager_impl::~pl_mon_manager_impl() {
    log(95, "Monitor destructor\n");
    activation_.reset();
    // A group whose removal goes on lets go of the rest of its entries'
    // state as the playlist's would.
    for (auto const& w : group_walks_)
        if (w->kind == walk_kind::removal && !w->over) release_entries(creating_item_.get_sequencer(), w->group);
    group_walks_.clear();
    auto const engine = creating_item_.get_sequencer();
    std::shared_ptr<entries_release> const release = elements_ ? release_entries(engine, elements_) : nullptr;
    // Off the playlist at once; what it and the reference graph hold of
    // every entry let go of in pieces after the entries' state.
    auto const rest = std::make_shared<leftovers>();
    rest->doc = document_;
    if (playlist_) {
        if (!engine)
            cuecard::erase_playlist_collection_status(playlist_);
        else if (auto steps = cuecard::take_playlist_collection_status(playlist_))
            rest->steps.push_back(std::move(steps));
    }
    if (creating_item_) creating_item_.deactivate();
    if (next_flag_) {
        log(95, "Disconnecting listener on " + tu::path(next_flag_) + "\n");
        next_flag_->remove_child_listener(this);
    }
    if (element_watch_registration_) element_watch_registration_->dispose();
    if (engine) {
        if (auto steps = waits_.take_apart()) rest->steps.push_back(std::move(steps));
        if (!rest->steps.empty()) {
            auto start = [&io = engine.asio(), rest] { release_leftovers(io, rest); };
            if (release && !release->done())
                release->then = std::move(start);
            else
                start();
        }
    }
    log(95, "Monitor destructed\n");
}

void pl_mon_manager_impl::log(int level, std::string const& text) const {
    if (logger_ && logger_->should_log(level)) logger_->write(level, text);
}

void pl_mon_manager_impl::read_settings(schedule::item const& item, std::string const& profile) {
    item_ = item;
    profile_ = profile;
    playlist_text_ = schedule::get_string(item, "playlist");
    if (auto stale = tu::find_child_element(playlist_, "rundown_observer_status")) playlist_->remove_child(stale);
    logic_ = schedule::get_string(item, "logic");
    elements_ = tu::find_child_element(playlist_, "elements");
    if (!elements_)
        throw monitor_error("rundown_observer: Invalid playlist layout - missing <elements> node. Playlist path: '" +
                            tu::path(playlist_) + "'.");
    meta_ = tu::acquire_entry(playlist_, "meta");

    auto const activating = item.element();
    auto type_node = activating ? tu::find_child_element(activating, "monitor_type") : trevo::node();
    auto use_child_if = type_node ? tu::find_child_element(type_node, "use_child_if") : trevo::node();
    if (use_child_if) {
        filter_ = schedule::node_filter(use_child_if);
        has_filter_ = true;
        monitor_type_ = tu::element_to_xml(use_child_if);
    } else {
        monitor_type_ = schedule::get_string(item, "monitor_type");
        if (!monitor_type_.empty() && monitor_type_ != "@all") set_monitor_type_filter(monitor_type_);
    }
    if (monitor_type_.empty()) {
        log(95, "No monitor type set; monitoring all elements by default.\n");
        monitor_type_ = "@all";
    }
    send_add_during_init_ = schedule::get_string(item, "send_add_during_init") == "yes";
    trigger_groups_ = schedule::get_string(item, "trigger_groups") == "yes";
    log(95, "Prepared on playlist [" + playlist_text_ + "]\n" + "\tprofile              = [" + profile_ + "]\n" +
                "\tmonitor_type         = [" + monitor_type_ + "]\n" + "\tsend_add_during_init = [" +
                (send_add_during_init_ ? "YES" : "NO") + "]\n" + "\tm_trigger_groups     = [" +
                (trigger_groups_ ? "YES" : "NO") + "]\n" + "\tlogic                = [" + logic_ + "]\n");
}

void pl_mon_manager_impl::set_monitor_type_filter(std::string const& type) {
    auto element = [&](std::string const& tag) { return document_->create_element(tag); };
    auto append = [](trevo::node const& parent, trevo::node const& child) {
        parent->insert_before(child, trevo::node());
        return child;
    };
    auto root = element("root");
    auto any = append(append(root, element("use_child_if")), element("or"));
    for (auto const* test : {"is_element_type", "has_attribute"}) {
        auto name = append(append(any, element(test)), element("name"));
        append(name, document_->create_text_node(type));
    }
    filter_ = schedule::node_filter(root);
    has_filter_ = true;
}

bool pl_mon_manager_impl::monitors_playlist_node() {
    auto activating = item_.element();
    auto n = activating ? tu::find_child_element(activating, "monitor_playlist_node") : trevo::node();
    if (!n) return true;
    return tu::acquire_text(n, "yes") == "yes";
}

bool pl_mon_manager_impl::is_monitored(trevo::node const& n) {
    if (n->name() == "group" && !trigger_groups_) return false;
    if (!has_filter_) return true;
    auto engine = creating_item_.get_sequencer();
    return filter_.use_node(creating_item_, n, engine.get_timer()->now());
}

void pl_mon_manager_impl::add_playlist_event_listener(std::shared_ptr<rundown_ear::playlist_event_listener> listener) {
    // Dropping the registration keeps the listener until `events_` ends.
    events_->add_listener(std::move(listener));
}

schedule::item pl_mon_manager_impl::event_item() { return make_event_item(creating_item_); }

schedule::item pl_mon_manager_impl::make_event_item(schedule::item i) {
    if (!monitor_operations_) return i;
    return make_operation_item(i, running_operations_);
}

void pl_mon_manager_impl::start(schedule::item item, std::string const& profile) {
    read_settings(item, profile);
    if (!logic_.empty()) {
        auto hooks = std::make_shared<logic_hooks_event_listener>(creating_item_, playlist_, playlist_text_, logic_,
                                                                  profile_, logger_);
        // The registrations are dropped: the hooks stay as long as the multicasters.
        add_playlist_event_listener(hooks);
        legacy_events_->add_listener(hooks);
    }
    auto const current = tu::simple_flatten(tu::get_entry(playlist_, "allocating_for_profile/current"));
    rundown_ear::acquire_playlist_changed_multicaster(document_)->playlist_activated(event_item(), *events_,
                                                                                    playlist_text_, profile_);
    if (monitors_playlist_node()) playlist_proxy_ = make_node_proxy(playlist_, ".");
    listen_to_elements(current);
}

void pl_mon_manager_impl::finish_start(std::string const& current) {
    activation_.reset();
    listen_to_meta();
    listen_to_environment();
    if (!current.empty()) {
        next_flag_ = tu::acquire_entry(playlist_, current + "/next_flag");
        next_flag_->add_child_listener(this);
        log(95, "Connecting child listener to " + current + "/next_flag\n");
    } else {
        log(95, "Profile not given. No next flag to monitor.\n");
    }
    legacy_events_->initial_playlist();
    element_watch_ = std::make_shared<element_changed_listener>(owner_);
    element_watch_registration_ = trevo::acquire_element_changed_multicaster(document_)->add_listener(element_watch_);
    cuecard::acquire_playlist_collection_status(creating_item_.get_sequencer(), playlist_);
}

std::shared_ptr<ai_read_only_listener_proxy> pl_mon_manager_impl::make_node_proxy(trevo::node const& n,
                                                                                 std::string const& relative_path) {
    auto target = std::make_shared<node_listener>(owner_, relative_path, schedule::item());
    return std::make_shared<ai_read_only_listener_proxy>(n, target,
                                                         creating_item_.get_sequencer().get_task_serializer());
}

void pl_mon_manager_impl::playlist_node_attribute_changed(std::string const& relative_path, trevo::node const& n,
                                                          std::string const& name, std::string const& old_value,
                                                          std::string const& new_value) {
    log(95, "rundown_observer::child_attribute_changed()\n\t=> relative_path  = " + relative_path +
                "\n\t=> attribute name = " + name + "\n\t=> old value      = " + old_value +
                "\n\t=> new value      = " + new_value + "\n");
    // Attribute changes of other proxied nodes (such as elements) are only logged.
    if (n.get() == playlist_.get()) legacy_events_->playlist_attribute_changed(name, old_value, new_value);
}

void pl_mon_manager_impl::stop() {
    auto engine = creating_item_.get_sequencer();
    schedule::item fresh(engine, item_.element(), schedule::moment());
    rundown_ear::acquire_playlist_changed_multicaster(document_)->playlist_deactivated(make_event_item(fresh),
                                                                                      playlist_text_, profile_);
}

void pl_mon_manager_impl::playlist_node_removed() {
    legacy_events_->playlist_node_deleted();
    clear_running_state();
}

void pl_mon_manager_impl::child_inserted(trevo::node const& parent, trevo::node const& child) {
    if (parent.get() == next_flag_.get() && child->type() == trevo::node_types::text_node)
        legacy_events_->profile_next_flag_changed("", tu::simple_flatten(next_flag_));
}

void pl_mon_manager_impl::text_changed(trevo::node const& text, std::string const& old_text,
                                       std::string const& new_text) {
    if (next_flag_ && text->parent() == next_flag_.get()) legacy_events_->profile_next_flag_changed(old_text, new_text);
}

void pl_mon_manager_impl::clear_running_state() {
    auto logic = tu::get_entry(playlist_, "/logic/playlist_internal/clear_playlist_running_state");
    if (!logic) return;
    auto context = creating_item_.get_sequencer().create_context(logic);
    context.set_variable("profile", profile_);
    context.set_variable("playlist", playlist_text_);
    context.schedule();
}

} // namespace tollary::plugin::rundown_observer

namespace tollary::plugin::rundown_observer {

namespace {
bool is_element(trevo::node const& n) { return n && n->type() == trevo::node_types::element_node; }

// The path up to, not including, its last "/" (the whole path without one).
std::string owner_path(std::string const& relative_path) {
    auto const slash = relative_path.rfind('/');
    return slash == std::string::npos ? relative_path : relative_path.substr(0, slash);
}
} // namespace

void pl_mon_manager_impl::listen_to_elements(std::string const& current) {
    elements_proxy_ = make_node_proxy(elements_, "elements");
    activation_ = std::make_shared<activation>();
    activation_->earlier = releases().of(elements_);
    std::weak_ptr<activation> const weak = activation_;
    auto const engine = creating_item_.get_sequencer();
    // Gone with the monitor (its activation gone, the end called after it):
    // nothing left to do. Ended, also by a failure (logged by the runner)
    // or dropped: the rest of the start follows, and the playlist's changes
    // are heard from then on, also those of the entries a failed walk
    // never reached.
    kerrow::run_in_pieces(
        engine.asio(),
        {.what = "the activation of " + playlist_text_,
         .sizes = &walk_pieces,
         .hold = trevo::piece_lock(document_),
         .owner = kerrow::owned_by(weak),
         .logger = logger_},
        [this](kerrow::piece& p) { return activation_piece(visits_until(p)); },
        [this, current, weak](std::exception_ptr) {
            if (weak.expired()) return;
            trevo::document_lock const lock(document_);
            auto const a = activation_;
            finish_start(current);
            // Its set of the entries reached goes in pieces, the rest with it.
            let_go_of(creating_item_.get_sequencer().asio(), std::move(a->reached));
        });
}

bool pl_mon_manager_impl::activation_piece(std::function<bool()> const& time_up) {
    activation& a = *activation_;
    if (a.earlier) {
        if (!a.earlier->step(time_up)) return false;
        a.earlier.reset();
    }
    // The entries as they are once the walk begins. The set of those
    // reached is made its size first: grown within the walk, a large
    // allocation among the many small ones the visits make and free held
    // a piece for milliseconds.
    if (!a.walk) {
        a.walk.emplace(elements_, "elements", &creating_item_.get_sequencer().asio());
        a.reached.reserve(elements_->number_of_children());
    }
    return a.walk->step(time_up, [this, &a](std::string const& path, trevo::node const& n) {
        walking_ = &*a.walk;
        current_ = nullptr;
        visit_at_activation(path, n);
        walking_ = nullptr;
    });
}

void pl_mon_manager_impl::visit_at_activation(std::string const& relative_path, trevo::node const& n) {
    activation& a = *activation_;
    // Taken by a listener meanwhile, or no longer the playlist's.
    if (a.reached.count(n.get()) || !tu::is_ancestor(n, elements_)) return;
    if (relative_path == "elements" && n->type() != trevo::node_types::text_node)
        cuecard::detach_command_receiver(n);
    visiting_ = n.get();
    process_child(relative_path, n, true, send_add_during_init_);
    visiting_ = nullptr;
}

bool pl_mon_manager_impl::ahead_of_walk(std::string const& relative_path, trevo::node const& n) const {
    if (activation_ && !activation_->reached.count(n.get())) return true;
    for (auto const& w : group_walks_)
        if (w->kind == walk_kind::insertion && in_scope(relative_path, w->path) && !w->reached.count(n.get()))
            return true;
    return false;
}

void pl_mon_manager_impl::walk_group(trevo::node const& group, std::string const& path, walk_kind kind,
                                     group_visit visit, std::function<void()> done,
                                     std::vector<std::shared_ptr<group_walk>> cut) {
    auto const engine = creating_item_.get_sequencer();
    auto const w = std::make_shared<group_walk>(group, path, kind, engine.asio());
    // Room for the group's entries at once: a set that grows rehashes all it
    // holds, in one of the walk's pieces.
    w->reached.reserve(group->number_of_children());
    w->visit = std::move(visit);
    w->done = std::move(done);
    w->cut_insertions = std::move(cut);
    group_walks_.push_back(w);
    std::weak_ptr<group_walk> const weak = w;
    kerrow::weak_task_serializer const tasks = engine.get_task_serializer();
    // A removal's pieces are tasks among those of the group's listener,
    // which let go of the entries that leave the group meanwhile: one chain
    // of work the loop's clients wait behind a piece of, not two. Gone with
    // the monitor, or ended at once (child_inserted): nothing left to do.
    // Ended, also by a failure (logged by the runner): the group is
    // announced, and the walks waiting for it go on.
    kerrow::run_in_pieces(
        engine.asio(),
        {.what = what_of(kind),
         .sizes = &walk_pieces,
         .hold = trevo::piece_lock(document_),
         .owner = kerrow::owned_by(weak),
         .tasks = kind == walk_kind::removal ? tasks : kerrow::weak_task_serializer(),
         .logger = logger_},
        [this, weak](kerrow::piece& p) {
            auto const w = weak.lock();
            if (w->over) return true;
            return walk_piece(*w, w->kind == walk_kind::removal ? removal_piece(p) : visits_until(p));
        },
        [this, weak, tasks](std::exception_ptr) {
            // Gone with the monitor (the end called after it): nothing to do.
            auto const w = weak.lock();
            if (!w || w->over) return;
            if (w->kind != walk_kind::removal) {
                trevo::document_lock const lock(document_);
                end_walk(*w);
                return;
            }
            // The entries that left the removed group before the walk
            // reached them (a deleted group is taken apart from its end
            // meanwhile) are heard leaving by its listener, whose tasks are
            // queued: they run first, while the group and its listener are
            // still there.
            kerrow::add_task(
                tasks,
                [this, weak] {
                    if (auto const w = weak.lock(); w && !w->over) end_removal(*w);
                },
                "rundown_observer: the end of a group's removal");
        });
}

char const* pl_mon_manager_impl::what_of(walk_kind kind) {
    switch (kind) {
    case walk_kind::insertion: return "a group's insertion";
    case walk_kind::removal: return "a group's removal";
    case walk_kind::move: return "a group's move";
    case walk_kind::update: break;
    }
    return "the update of every entry";
}

bool pl_mon_manager_impl::walk_piece(group_walk& w, std::function<bool()> const& time_up) {
    if (w.cut) return true;
    return w.walk.step(time_up, [this, &w](std::string const& path, trevo::node const& n) {
        auto* const outer_walk = walking_;
        auto* const outer = current_;
        auto const* const outer_visit = visiting_;
        walking_ = &w.walk;
        current_ = &w;
        visiting_ = n.get();
        w.visit(w, path, n);
        walking_ = outer_walk;
        current_ = outer;
        visiting_ = outer_visit;
    });
}

bool pl_mon_manager_impl::removals_below(group_walk const& w) const {
    return std::any_of(group_walks_.begin(), group_walks_.end(), [&](std::shared_ptr<group_walk> const& o) {
        return o.get() != &w && o->kind == walk_kind::removal && !o->over && o->path != w.path &&
               in_scope(o->path, w.path);
    });
}

void pl_mon_manager_impl::end_removal(group_walk& w) {
    if (removals_below(w)) {
        w.waiting = true;
        return;
    }
    end_walk(w);
}

void pl_mon_manager_impl::end_walk(group_walk const& w) {
    // A cut insertion stays until the removal that cut it ends.
    if (w.cut) return;
    auto const self = std::find_if(group_walks_.begin(), group_walks_.end(),
                                   [&](std::shared_ptr<group_walk> const& p) { return p.get() == &w; });
    if (self == group_walks_.end()) return;
    auto const keep = *self;
    keep->over = true;
    group_walks_.erase(self);
    // Nothing looks at the sets of entries reached any more: they go in
    // pieces.
    auto& io = creating_item_.get_sequencer().asio();
    let_go_of(io, std::move(keep->reached));
    for (auto const& c : keep->cut_insertions) {
        std::erase(group_walks_, c);
        let_go_of(io, std::move(c->reached));
    }
    if (keep->done) keep->done();
    if (keep->kind != walk_kind::removal) return;
    // The removal of a group it had left: one that waited for it may end.
    auto const walks = group_walks_;
    for (auto const& o : walks)
        if (o->kind == walk_kind::removal && o->waiting && !o->over && in_scope(keep->path, o->path)) end_removal(*o);
}

bool pl_mon_manager_impl::join_walk(trevo::node const& group, std::string const& path, std::function<void()> left) {
    if (!walking_ || visiting_ != group.get()) return false;
    walking_->enter(group, path, std::move(left));
    return true;
}

std::vector<std::shared_ptr<pl_mon_manager_impl::group_walk>> pl_mon_manager_impl::walks_of(trevo::node const& group,
                                                                                          walk_kind kind) const {
    std::vector<std::shared_ptr<group_walk>> found;
    for (auto const& w : group_walks_)
        if (w->kind == kind && !w->cut && !w->over && (w->group == group || tu::is_ancestor(w->group, group)))
            found.push_back(w);
    return found;
}

void pl_mon_manager_impl::listen_to_meta() {
    meta_item_ = make_meta_listener_item(owner_, creating_item_, meta_, "meta");
    for (trevo::node child = meta_->first_child(); child; child = child->next_sibling())
        meta_child_inserted("meta", child, send_add_during_init_);
}

void pl_mon_manager_impl::listen_to_environment() {
    // Existing environment entries raise no events at start.
    environment_item_ = make_environment_listener_items(owner_, creating_item_, environment_, "environment");
}

std::string pl_mon_manager_impl::entry_path(std::string const& relative_path, trevo::node const& n) const {
    // "." is the playlist element itself: its children's paths are the
    // tree's own, which subscribers compare with the paths of nodes.
    if (relative_path == ".") return playlist_text_ + "/" + n->get_entry_name();
    return playlist_text_ + "/" + relative_path + "/" + n->get_entry_name();
}

void pl_mon_manager_impl::touch_updated() { tu::update_updated_attribute(playlist_, ""); }

void pl_mon_manager_impl::log_event(std::string const& name, std::string const& path, trevo::node const& n) const {
    if (!logger_ || !logger_->should_log(95)) return;
    logger_->write(95, "rundown_observer::" + name + "()" + "\n\t=> Entry name = " + n->get_entry_name() +
                           "\n\t=> Name = " + n->name() + "\n\t=> At path =  [" + path + "]\n");
}

void pl_mon_manager_impl::log_no_event() const { log(95, "\t=> No event triggered for this element.\n"); }

void pl_mon_manager_impl::process_child(std::string const& relative_path, trevo::node const& n, bool initial,
                                        bool send) {
    if (is_element(n) && !tu::is_in_main_document(n)) return;
    if (activation_) {
        activation_->reached.insert(n.get());
        if (activation_->earlier) activation_->earlier->taken.insert(n.get());
    }
    for (auto const& w : group_walks_)
        if (w->kind == walk_kind::insertion && in_scope(relative_path, w->path)) w->reached.insert(n.get());
    if (!initial) touch_updated();
    if (n->name() == "group") {
        child_inserted(relative_path, n, initial, send);
        return;
    }
    // Runs at once with the caller's send when complete; later always announced.
    auto flag = std::make_shared<bool>(send);
    waits_.when_complete(relative_path, n, [this, relative_path, n, initial, flag] {
        child_inserted(relative_path, n, initial, *flag);
    });
    *flag = true;
}

void pl_mon_manager_impl::child_inserted(std::string const& relative_path, trevo::node const& n, bool initial,
                                         bool send) {
    if (!is_element(n)) return;
    log_event("child_inserted", relative_path, n);
    std::function<void()> added;
    if (send && is_monitored(n)) {
        auto i = event_item();
        auto path = entry_path(relative_path, n);
        auto events = events_;
        added = [events, i, path] { events->entry_added(i, path); };
    } else {
        log_no_event();
    }
    auto engine = creating_item_.get_sequencer();
    if (n->name() == "group") {
        auto const group_path = relative_path + "/" + n->get_entry_name();
        // Back in the playlist while its removal goes on: that is over
        // first, at once.
        for (auto const& r : walks_of(n, walk_kind::removal)) {
            walk_piece(*r, [] { return false; });
            end_walk(*r);
        }
        group_proxies_[n.get()] = make_node_proxy(n, group_path);
        cuecard::attach_command_receiver(playlist_, n);
        cuecard::acquire_playlist_collection_status(engine, n);
        // The group's children join the walk that visits it, or are walked
        // in pieces; its own announcement after them.
        if (join_walk(n, group_path, added)) return;
        walk_group(
            n, group_path, walk_kind::insertion,
            [this, initial, send](group_walk& w, std::string const& path, trevo::node const& c) {
                // Taken by a listener meanwhile, or no longer the playlist's.
                if (w.reached.count(c.get()) || !tu::is_ancestor(c, elements_)) return;
                process_child(path, c, initial, send);
            },
            std::move(added));
        return;
    }
    if (cuecard::is_cuecard(n)) {
        cuecard::attach_command_receiver(playlist_, n);
        cuecard::attach_cuecard_env(n, tu::path(environment_));
        cuecard::acquire_cuecard(&prepare::entry_prepare_information, resources_, engine, n, playlist_,
                                 waits_.service_handle());
        update_entry_resources(n, added);
    } else if (added) {
        added();
    }
    waits_.when_incomplete(relative_path, n, [this, relative_path, n] { readd_child(relative_path, n); });
}

void pl_mon_manager_impl::readd_child(std::string const& relative_path, trevo::node const& n) {
    child_removed(relative_path, n);
    process_child(relative_path, n, false, true);
}

void pl_mon_manager_impl::child_removed(std::string const& relative_path, trevo::node const& n) {
    if (ahead_of_walk(relative_path, n)) return;
    // An entry of a removed group: once, by the walk or as it leaves the
    // group (taken apart, moved) before the walk reaches it.
    for (auto const& w : group_walks_)
        if (w->kind == walk_kind::removal && !w->over && in_scope(relative_path, w->path) &&
            !w->reached.insert(n.get()).second)
            return;
    waits_.drop_incomplete(relative_path, n);
    // Never added: nothing to undo or announce.
    if (waits_.drop_complete(relative_path, n)) return;
    touch_updated();
    log_event("child_removed", relative_path, n);
    if (n->name() != "group") {
        release_entry_state(n);
        announce_removed(relative_path, n);
        return;
    }
    auto const group_path = relative_path + "/" + n->get_entry_name();
    // Its insertion, if it goes on, ends here: the entries it had not
    // reached were never announced.
    auto cut = walks_of(n, walk_kind::insertion);
    for (auto const& w : cut) w->cut = true;
    // Its listener hears an entry that leaves it meanwhile (the walk passes
    // that one over) until the group is announced. Its state goes after its
    // entries': its status holds theirs, let go of one by one with them.
    auto announce = [this, relative_path, n] {
        group_proxies_.erase(n.get());
        release_entry_state(n);
        announce_removed(relative_path, n);
    };
    if (join_walk(n, group_path, announce)) {
        if (current_) current_->cut_insertions.insert(current_->cut_insertions.end(), cut.begin(), cut.end());
        return;
    }
    walk_group(
        n, group_path, walk_kind::removal,
        [this](group_walk&, std::string const& path, trevo::node const& c) { child_removed(path, c); }, announce,
        std::move(cut));
}

void pl_mon_manager_impl::announce_removed(std::string const& relative_path, trevo::node const& n) {
    if (is_monitored(n)) {
        events_->entry_removed(event_item(), entry_path(relative_path, n), n);
        release_entry_state(n);
    } else {
        log_no_event();
    }
}

void pl_mon_manager_impl::child_moved(std::string const& relative_path, trevo::node const& n) {
    if (ahead_of_walk(relative_path, n)) return;
    log_event("child_moved", tu::path(n), n);
    touch_updated();
    if (n->name() != "group") {
        announce_moved(n);
        return;
    }
    auto const group_path = relative_path + "/" + n->get_entry_name();
    // Announced after its children, if still in the playlist then.
    auto announce = [this, n] {
        if (tu::is_ancestor(n, elements_)) announce_moved(n);
    };
    if (join_walk(n, group_path, announce)) return;
    walk_group(
        n, group_path, walk_kind::move,
        [this](group_walk& w, std::string const& path, trevo::node const& c) {
            if (tu::is_ancestor(c, w.group) && tu::is_ancestor(c, elements_)) child_moved(path, c);
        },
        announce);
}

void pl_mon_manager_impl::announce_moved(trevo::node const& n) {
    if (is_monitored(n))
        events_->entry_moved(event_item(), tu::path(n));
    else
        log_no_event();
}

void pl_mon_manager_impl::meta_child_inserted(std::string const& relative_path, trevo::node const& n, bool send) {
    log_event("meta_child_inserted", relative_path, n);
    if (send && is_monitored(n)) events_->meta_child_inserted(event_item(), entry_path(relative_path, n));
    // Changes inside it are reported with the longer path.
    if (is_element(n)) make_meta_listener_item(owner_, meta_item_, n, relative_path + "/" + n->get_entry_name());
}

void pl_mon_manager_impl::meta_child_removed(std::string const& relative_path, trevo::node const& n) {
    log_event("meta_child_removed", relative_path, n);
    events_->meta_child_removed(event_item(), entry_path(relative_path, n), n);
}

void pl_mon_manager_impl::meta_child_text_changed(std::string const& relative_path, trevo::node const& text,
                                                  std::string const& old_text, std::string const& new_text) {
    log_event("meta_child_text_changed", relative_path, text);
    log(95, "\t=> old value = " + old_text + "\n\t=> new value = " + new_text + "\n");
    events_->meta_child_text_changed(event_item(), entry_path(owner_path(relative_path), text->parent()), old_text,
                                     new_text);
}

std::string pl_mon_manager_impl::environment_name(std::string const& relative_path, trevo::node const& n) const {
    auto name = n->get_attribute("name");
    if (name == "_" && relative_path.size() > 1) {
        auto const slash = relative_path.rfind('/');
        if (slash != std::string::npos) name = relative_path.substr(slash + 1);
    }
    return name;
}

namespace {
bool is_alternative_concept(trevo::node const& n) { return n && n->get_entry_name() == "alternative_concept"; }
} // namespace

void pl_mon_manager_impl::environment_child_inserted(std::string const& relative_path, trevo::node const& n) {
    legacy_events_->environment_changed(entry_path(relative_path, n), environment_name(relative_path, n), "",
                                        environment_item_.flatten(n));
    if (is_element(n))
        make_environment_listener_items(owner_, environment_item_, n, relative_path + "/" + n->get_entry_name());
    bool const resources_change = is_element(n) ? is_alternative_concept(n)
                                       : n->type() == trevo::node_types::text_node &&
                                             is_alternative_concept(trevo::node(n->parent()));
    if (resources_change) update_all_entries();
}

void pl_mon_manager_impl::environment_child_removed(std::string const& relative_path, trevo::node const& n) {
    legacy_events_->environment_changed(entry_path(relative_path, n), environment_name(relative_path, n),
                                        environment_item_.flatten(n), "");
    if (relative_path.find("alternative_concept") != std::string::npos || is_alternative_concept(n))
        update_all_entries();
}

void pl_mon_manager_impl::environment_text_changed(std::string const& relative_path, trevo::node const& text,
                                                   std::string const& old_text, std::string const& new_text) {
    // The text's element is the one whose listener reports it: its path is
    // the listener's without the last part (as for meta texts), so that the
    // element's name is not named twice.
    trevo::node const owner(text->parent());
    auto const path = owner_path(relative_path);
    legacy_events_->environment_changed(entry_path(path, owner), environment_name(path, owner), old_text, new_text);
    if (is_alternative_concept(owner)) update_all_entries();
}

void pl_mon_manager_impl::child_attribute_changed(std::string const& relative_path, trevo::node const& n,
                                                  std::string const& name, std::string const& old_value,
                                                  std::string const& new_value) {
    log(95, "rundown_observer::child_attribute_changed()\n\t=> relative_path  = " + relative_path +
                "\n\t=> attribute name = " + name + "\n\t=> old value      = " + old_value +
                "\n\t=> new value      = " + new_value + "\n");
    if (ahead_of_walk(relative_path, n)) return;
    if (name == "plexo_program" || name == "plexo_layer" || name == "description" || name == "channel" ||
        name.rfind("alternative_", 0) == 0)
        touch_updated();
    if (!is_monitored(n)) {
        log_no_event();
        return;
    }
    auto i = event_item();
    auto path = entry_path(relative_path, n);
    auto events = events_;
    std::function<void()> changed = [events, i, path, name, old_value, new_value] {
        events->entry_attribute_changed(i, path, name, old_value, new_value);
    };
    if (name == "name")
        update_entry_resources(n, changed);
    else
        changed();
}

// The playlist's references to a modified element at the instant of its
// modification, their entries marked in pieces: the registrations of the
// element's path up to the instant's last, gone through one at a time
// from the mapper (a copy of thousands of them, or a look at each, at the
// announcement held the engine for several milliseconds).
struct pl_mon_manager_impl::referencing_marks {
    std::string id;
    std::uint64_t until = 0; // the last registration at the modification
    std::uint64_t after = 0; // the last one gone through
};

void pl_mon_manager_impl::element_created_or_modified(std::string const& id) {
    log(95, "rundown_observer::element_created_or_modified()\n\t=> Element id = " + id + "\n");
    auto target = tu::get_entry(playlist_, id);
    if (!target) return;
    if (tu::is_parent_of(elements_, target)) {
        mark_modified(target, is_monitored(target));
        return;
    }
    auto* mapper = trevo::get_path_prefix_mapper(document_);
    if (!mapper) return;
    // Those of the element's own path only: the many below it (its
    // members') are not looked at.
    auto const marks = std::make_shared<referencing_marks>();
    marks->id = id;
    marks->until = mapper->last_registration();
    // A few at once.
    std::vector<trevo::weak_node> few;
    std::uint64_t at = 0;
    std::size_t seen = 0;
    for (; seen <= walk_pieces.steps_per_look; ++seen) {
        auto const [number, l] = mapper->next_listener_of(id, at, marks->until);
        if (number == 0) break;
        at = number;
        if (auto const n = referencing_entry(l.lock(), id)) few.emplace_back(n);
    }
    if (seen <= walk_pieces.steps_per_look) {
        for (auto const& r : few)
            if (trevo::node const n = r.try_lock()) mark_modified(n, true);
        return;
    }
    referencing_marks_.push_back(marks);
    std::weak_ptr<referencing_marks> const weak = marks;
    // Every monitor hears the modification in the same call: each marks
    // its entries in pieces of its own after it. Gone with the monitor:
    // nothing left to do. Ended, also by a failure (logged by the runner):
    // the later modifications are marked as ever.
    kerrow::post_in_pieces(
        creating_item_.get_sequencer().asio(),
        {.what = "the marks of the references to " + id,
         .sizes = &walk_pieces,
         .hold = trevo::piece_lock(document_),
         .owner = kerrow::owned_by(weak),
         .logger = logger_},
        [this, weak](kerrow::piece& p) {
            auto const m = weak.lock();
            auto* const mapper = trevo::get_path_prefix_mapper(document_);
            // The clock looked at after every mark, not after the first 64
            // as for walks: a mark whose entry was marked before may take a
            // millisecond or two (the playlist's "updated" stamp it changes
            // is heard by the playlist's listeners), and 64 of them held the
            // engine 4 to 9 ms.
            auto const time_up = visits_until(p);
            while (mapper) {
                // Each entry as it is at its piece: one no longer the
                // playlist's, or that refers elsewhere now (its registration
                // of then is gone), is passed over; one moved keeps its
                // registration, one that came has a later one.
                auto const [number, l] = mapper->next_listener_of(m->id, m->after, m->until);
                if (number == 0) break;
                m->after = number;
                trevo::node const n = referencing_entry(l.lock(), m->id);
                if (n && refers_to(n, m->id)) mark_modified(n, true);
                if (time_up() || p.time_up()) return false;
            }
            return true;
        },
        [this, weak](std::exception_ptr) {
            if (auto const m = weak.lock()) std::erase(referencing_marks_, m);
        });
}

bool pl_mon_manager_impl::refers_to(trevo::node const& ref, std::string const& id) {
    auto const* holder = dynamic_cast<trevo::path_listener_ptr const*>(ref->get_component("ref"));
    return holder && holder->get() && holder->get()->get_path() == id;
}

void pl_mon_manager_impl::mark_modified(trevo::node const& n, bool send) {
    touch_updated();
    if (!send) return;
    if (!cuecard::get_cuecard(n)) return;
    auto i = event_item();
    auto path = tu::path(n);
    auto events = events_;
    update_entry_resources(n, [events, i, path] { events->entry_modified(i, path); });
    cuecard::clear_count(n);
}

trevo::node pl_mon_manager_impl::referencing_entry(std::shared_ptr<trevo::path_listener_base> const& listener,
                                                   std::string const& id) const {
    if (!listener || listener->get_path() != id) return {};
    auto const* ref = dynamic_cast<trevo::ref_path_listener const*>(listener.get());
    if (!ref) return {};
    // A listener whose node has gone is skipped: ending the walk here
    // would leave the later entries with stale readiness.
    auto n = ref->get_target();
    if (!n || !tu::is_parent_of(elements_, n)) return {};
    return n;
}

void pl_mon_manager_impl::update_entry_resources(trevo::node const& n, std::function<void()> callback) {
    auto* entry = cuecard::get_cuecard(n);
    if (!entry) return;
    auto serializer = creating_item_.get_sequencer().get_low_pri_task_serializer();
    boost::function<void()> notify;
    if (callback) notify = callback;
    else notify = [] {};
    cuecard::schedule_update_and_notify(waits_.service_handle(), *serializer, entry, notify);
}

void pl_mon_manager_impl::update_all_entries() {
    // Each entry of the playlist then, while it still is one when reached.
    walk_group(
        elements_, "elements", walk_kind::update,
        [this](group_walk& w, std::string const& path, trevo::node const& n) {
            if (n->type() == trevo::node_types::text_node || !tu::is_ancestor(n, elements_)) return;
            if (n->name() == "group")
                w.walk.enter(n, path + "/" + n->get_entry_name());
            else
                update_entry_resources(n, {});
        },
        {});
}

void pl_mon_manager_impl::release_entry_state(trevo::node const& n) { release_state_of(n); }

} // namespace tollary::plugin::rundown_observer
