/*
 * Makes the engine usable through sequencer, a small handle whose methods mostly forward to a
 * shared sequencer_impl. Construction takes its settings from init_args, upgrades the document,
 * builds and resets the implementation under the document lock, and only then stores it in the
 * handle. Scheduling turns document elements into items that enter the engine's pre-queue, either
 * all at once or in bounded portions through children_in_pieces. Ending work goes the other way:
 * the items of an element are collected and deactivated. Copies of a handle share one
 * implementation, so destroy empties only the handle it is called on, and the implementation lasts
 * until the last copy is gone.
 */
#include "sequencer/sequencer.hpp"

#include <stdexcept>
#include <utility>

#include "engine_settings.hpp"
#include "kerrow/async/watchdog.hpp"
#include "kerrow/protocols/http/client_interface.hpp"
#include "sequencer/children_in_pieces.hpp"
#include "sequencer/deprecation_manager.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/node_iterator.hpp"
#include "sequencer/persister.hpp"
#include "sequencer/sequencer_impl.hpp"
#include "sequencer/sub_handler.hpp"
#include "sequencer/synchronizer.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule {

namespace {

// An element without a name of its own carries its tag as entry name (or
// the tag and "#N" where siblings share it).
bool has_own_name(trevo::node const& n) {
    // For the tag "handler", the names "", "handler" and "handler#2" count as given by default,
    // while "news" is a name of its own. rfind with position 0 tests only the start of the string,
    // so whatever follows the "#" plays no part.
    std::string const name = n->get_attribute("name");
    std::string const tag = n->name();
    return !name.empty() && name != tag && name.rfind(tag + "#", 0) != 0;
}

// Older documents: format "" had a few logic entries that are gone now,
// and handler entries were keyed by `instance` before format "2".
void upgrade_document_format(trevo::document const& doc) {
    // The root is the document's first child. An empty document is left as it is and gets no
    // format mark.
    trevo::node root = doc.as_node()->first_child();
    if (!root) return;
    std::string format = root->get_attribute("format");
    if (format.empty()) {
        for (char const* path : {"/logic/element", "/logic/clear", "/logic/naming", "/transitions/layer"}) {
            trevo::node gone = trevo::treeutil::get_entry(root, path);
            if (gone && gone->parent()) gone->parent()->remove_child(gone);
        }
    }
    // This covers the empty format too, so the oldest documents go through both steps. A document
    // already at "2" must skip the loop, because the loop empties the instance attribute of the
    // handlers it visits.
    if (format != "2") {
        if (trevo::node scheduler = trevo::treeutil::find_child_element(root, "scheduler")) {
            trevo::node next;
            for (trevo::node c = scheduler->first_child(); c; c = next) {
                next = c->next_sibling();
                if (c->type() != trevo::node_types::element_node || c->name() != "handler") continue;
                std::string const instance = c->get_attribute("instance");
                // A handler with name "handler#1" and instance "news" ends up with name "news" and
                // an empty instance. One already named "sport" keeps that name and only loses its
                // instance.
                if (!has_own_name(c) && !instance.empty()) c->set_attribute("name", instance);
                c->set_attribute("instance", "");
            }
        }
    }
    // Written last, once the entries have their new shape, so the next engine built on this
    // document finds "2" and changes nothing.
    root->set_attribute("format", "2");
}

} // namespace

// -- init_args ---------------------------------------------------------------

sequencer::init_args::init_args()
    : timer_(kerrow::get_system_timer()), sync_(std::make_shared<linux_synchronizer>()),
      http_client_timeout_(kerrow::time::from_seconds(100)) {}

// Each setter is const: it changes a copy and returns it, so the result has to be used and the
// original stays as it was. That allows a chain of calls, and also a variation such as
// args.plugin_directory(...) on a const init_args. The ## pastes an underscore onto the name, so
// timer sets timer_.
#define TOLLARY_INIT_ARGS_SETTER(type, field)                                                                        \
    sequencer::init_args sequencer::init_args::field(type v) const {                                                \
        init_args copy(*this);                                                                                       \
        copy.field##_ = std::move(v);                                                                                \
        return copy;                                                                                                 \
    }

TOLLARY_INIT_ARGS_SETTER(std::shared_ptr<kerrow::timer>, timer)
TOLLARY_INIT_ARGS_SETTER(std::shared_ptr<synchronizer>, sync)
TOLLARY_INIT_ARGS_SETTER(std::shared_ptr<kerrow::asyncore>, shared_core)
TOLLARY_INIT_ARGS_SETTER(std::shared_ptr<kerrow::line_logger>, logger)
TOLLARY_INIT_ARGS_SETTER(trevo::node, root)
TOLLARY_INIT_ARGS_SETTER(bool, be_verbose)
TOLLARY_INIT_ARGS_SETTER(bool, initialize_plugins)
TOLLARY_INIT_ARGS_SETTER(bool, initialize)
TOLLARY_INIT_ARGS_SETTER(std::shared_ptr<kerrow::watchdog_impl>, watchdog)
TOLLARY_INIT_ARGS_SETTER(float, preschedule)
TOLLARY_INIT_ARGS_SETTER(int, rounds_without_sleep)
TOLLARY_INIT_ARGS_SETTER(std::filesystem::path, writable_data_directory)
TOLLARY_INIT_ARGS_SETTER(kerrow::time, http_client_timeout)
TOLLARY_INIT_ARGS_SETTER(std::filesystem::path, plugin_directory)

#undef TOLLARY_INIT_ARGS_SETTER

// -- construction ------------------------------------------------------------

sequencer::sequencer(init_args const& args) {
    // Both checks come before the document is touched, so a refused construction leaves no trace
    // in it. The event loop and the root have no fallback, unlike the logger, the watchdog and the
    // synchronizer below.
    if (!args.shared_core()) throw std::invalid_argument("sequencer: an event loop (shared_core) is required");
    if (!args.root()) throw std::invalid_argument("sequencer: a settings element (root) is required");

    std::shared_ptr<kerrow::line_logger> logger = args.logger();
    if (!logger) logger = std::make_shared<kerrow::line_logger>("sequencer", 50);
    if (logger->should_log(95)) logger->stream(95) << "Constructing sequencer.\n";

    trevo::node root = args.root();
    trevo::document doc = root->get_document();
    // Held until the constructor returns, so the upgrade, the reading of settings and the reset
    // see one unchanging document. scheduler_runner::create_sequencer already holds this lock when
    // it gets here, so the same thread must be able to take it twice.
    trevo::document_lock lock(doc);
    upgrade_document_format(doc);
    // The renderer control reads this switch; the engine only makes sure it exists.
    if (trevo::node clip = trevo::treeutil::acquire_entry(root, "/config/override/disable_gfx_clip_root"))
        trevo::treeutil::acquire_text(clip, "no");
    read_log_level_setting(*logger, root);

    kerrow::scoped_logger_context context(logger);
    std::shared_ptr<kerrow::watchdog_impl> watchdog = args.watchdog();
    if (!watchdog) watchdog = std::make_shared<kerrow::watchdog_impl>();
    if (logger->should_log(95)) logger->stream(95) << "Constructing impl now.\n";

    sequencer_impl::construction c;
    c.timer = args.timer();
    // init_args starts out with a synchronizer, but the setter accepts a null pointer, and this
    // replaces it.
    c.sync = args.sync() ? args.sync() : std::make_shared<linux_synchronizer>();
    c.core = args.shared_core();
    c.logger = logger;
    c.watchdog = std::move(watchdog);
    c.preschedule = args.preschedule();
    c.rounds_without_sleep = args.rounds_without_sleep();
    c.writable_data_directory = args.writable_data_directory();
    c.http_client_timeout = args.http_client_timeout();
    c.plugin_directory = args.plugin_directory();
    // The implementation stays in a local pointer while it is being set up. If a later step
    // throws, that pointer releases it and no half-built engine reaches a handle. The root is
    // handed over by reset before the pre-schedule is read and before the optional initialisation.
    auto engine = std::make_shared<sequencer_impl>(c);

    engine->set_flags(args.be_verbose(), args.initialize_plugins());
    engine->reset(root);
    engine->read_pre_schedule();
    if (args.initialize()) engine->ensure_initialized();
    p_ = std::move(engine);
}

// The cast is not checked, and p_ is dereferenced as it is, so the handle must not be empty. Code
// that may hold an empty handle tests it first, as destroy does with p_ and the runner does with
// engine_.
sequencer_impl& sequencer::impl() const noexcept { return static_cast<sequencer_impl&>(*p_); }

// -- accessors ---------------------------------------------------------------

std::shared_ptr<kerrow::protocols::http::client_interface> sequencer::get_http_client() const {
    return impl().get_http_client();
}

kerrow::time sequencer::http_client_timeout() const { return impl().http_client_timeout(); }

std::shared_ptr<atom_conflict_resolver> sequencer::get_atom_conflict_resolver() const {
    return impl().get_atom_conflict_resolver();
}

int sequencer::get_log_level() const { return impl().line_logger()->get_accepted_level(); }

kerrow::logger_ptr sequencer::get_logger(trevo::node const& settings) const { return impl().get_logger(settings); }

std::string sequencer::get_writable_data_directory() const { return impl().writable_data_directory().string(); }

// -- run loop ----------------------------------------------------------------

void sequencer::run(bool stop_when_idle, bool no_wait) const { impl().run(stop_when_idle, no_wait); }

// Affects the loop that is running now. A run that starts afterwards raises the flag again, which
// is why the runner also queues a task that calls this from inside the loop.
void sequencer::stop() const { impl().stop(); }

// -- handler registry --------------------------------------------------------

void sequencer::add_actor_factory(std::string const& name, actor_factory factory) const {
    impl().add_actor_factory(name, std::move(factory));
}
void sequencer::remove_actor_factory(std::string const& name) const { impl().remove_actor_factory(name); }
void sequencer::add_filter_factory(std::string const& name, filter_factory factory) const {
    impl().add_filter_factory(name, std::move(factory));
}
void sequencer::remove_filter_factory(std::string const& name) const { impl().remove_filter_factory(name); }
void sequencer::add_iterator_factory(std::string const& name, iterator_factory factory) const {
    impl().add_iterator_factory(name, std::move(factory));
}
void sequencer::remove_iterator_factory(std::string const& name) const { impl().remove_iterator_factory(name); }

void sequencer::ensure_handler(std::string type, std::string instance) const {
    impl().acquire_handler_element(type, instance);
}

actor sequencer::find_actor(std::string type, std::string instance) const {
    return impl().find_actor(std::move(type), std::move(instance));
}

filter sequencer::find_filter(std::string type, std::string instance) const {
    return impl().find_filter(std::move(type), std::move(instance));
}

filter sequencer::find_filter_for(trevo::node const& element) const {
    // A null node or a text node gives an empty filter instead of an error. For an element the tag
    // serves as the type: an element "foo" with instance "bar" is looked up as ("foo", "bar").
    if (!element || element->type() != trevo::node_types::element_node) return filter();
    return impl().find_filter(element->name(), element->get_attribute("instance"));
}

bool sequencer::has_filter_for(trevo::node const& element) const {
    // Uses the same test and the same key as find_filter_for; the two have to change together, or
    // they would disagree about an element.
    if (!element || element->type() != trevo::node_types::element_node) return false;
    return impl().has_filter(element->name(), element->get_attribute("instance"));
}

node_iterator sequencer::find_iterator_for(trevo::node const& element, item const& i,
                                           kerrow::logger_ptr logger) const {
    return impl().find_iterator(element, i, std::move(logger));
}

trevo::node sequencer::get_handler_settings(std::string const& instance) const {
    return impl().get_handler_settings(instance);
}

// -- initialisation and reset ------------------------------------------------

void sequencer::reset() const {
    // The settings element leads to the document whose lock is needed, since locked_reinitialize
    // leaves the locking to its caller.
    trevo::node settings = impl().element();
    trevo::document_lock lock(settings->get_document());
    impl().locked_reinitialize();
}

void sequencer::destroy() {
    // An emptied handle makes a second call harmless. Other copies still point to the
    // implementation and have to be dropped as well, as scheduler_runner::exit does with engine_.
    if (!p_) return;
    reset();
    impl().release_actors();
    {
        // The order matters: the engine is reset first, then the actors are released, and only
        // then do the queued items and the unfinished work go, under the lock. The block ends
        // before p_.reset(), so this lock is no longer held if that call drops the last reference.
        trevo::node settings = impl().element();
        trevo::document_lock lock(settings->get_document());
        impl().release_queued_items();
        impl().finish_unfinished_work();
    }
    p_.reset();
}

void sequencer::lock_and_reinitialize() const { reset(); }

void sequencer::reinitialize_later() const {
    // The task carries its own copy of the handle, which keeps the implementation alive until the
    // task is gone, even if the caller's handle has been dropped by then.
    sequencer engine = *this;
    p_->add_task([engine] { engine.impl().locked_reinitialize(); }, "reinitialize_later");
}

// -- reports -----------------------------------------------------------------

void sequencer::report_error(std::string const& summary, std::string const& description) const {
    impl().report_error(summary, description);
}

void sequencer::report_note(std::string const& text) const { impl().report_note(text); }

std::shared_ptr<deprecation_manager> sequencer::get_deprecation_manager() const {
    return impl().get_deprecation_manager();
}

void sequencer::set_deprecation_manager(std::shared_ptr<deprecation_manager> manager) const {
    impl().set_deprecation_manager(std::move(manager));
}

void sequencer::write(std::ostream& out) const { impl().write(out); }

// -- scheduling --------------------------------------------------------------

item sequencer::create_context(trevo::node const& n) const { return item(*this, n, p_->time()); }

namespace {

// The element children that are work, not grouping entries; each next
// sibling is taken before the current child is acted on.
template <class F>
void for_each_schedulable_child(trevo::node const& n, F&& f) {
    if (!n) return;
    trevo::node next;
    for (trevo::node c = n->first_child(); c; c = next) {
        next = c->next_sibling();
        // A nested "entry" is passed over whole: its children are not visited either, so the
        // callers schedule one level only.
        if (c->type() != trevo::node_types::element_node || c->name() == "entry") continue;
        f(c);
    }
}

} // namespace

void sequencer::schedule_children(trevo::node const& n, moment const& when) const {
    // These items have no parent and all get the same moment, so siblings start from a common time
    // however long the walk takes.
    for_each_schedulable_child(n, [&](trevo::node const& c) { item(*this, c, when).move_to_pre_queue(); });
}

void sequencer::schedule_children(item const& parent, trevo::node const& n, moment const& when) const {
    for_each_schedulable_child(n, [&](trevo::node const& c) {
        // Built with the parent, which is the link that end_items later climbs to find the items
        // below a given one. The moment is set before the item is queued.
        item sub(parent, c);
        sub.when(when);
        sub.move_to_pre_queue();
    });
}

children_in_pieces::children_in_pieces(item parent, trevo::node element, moment const& when)
    : parent_(std::move(parent)), element_(std::move(element)), when_(when) {
    if (!element_) return;
    // The number of children is an upper limit, since text nodes and entries are left out. The
    // list is a snapshot: an element added after construction is not scheduled by this object.
    children_.reserve(static_cast<std::size_t>(element_->number_of_children()));
    for_each_schedulable_child(element_, [&](trevo::node const& c) { children_.push_back(c); });
}

// Defaulted here, where item_queue is a complete type, which the unique_ptr to it needs in order
// to delete it. The same goes for the destructor.
children_in_pieces::children_in_pieces(children_in_pieces&&) noexcept = default;
children_in_pieces& children_in_pieces::operator=(children_in_pieces&&) noexcept = default;

children_in_pieces::~children_in_pieces() = default;

void children_in_pieces::hold() {
    // From here on schedule_child fills this private queue instead of the engine's pre-queue, so
    // children scheduled before the call are not held back. Calling it again keeps the queue and
    // what is in it.
    if (!held_) held_ = std::make_unique<item_queue>();
}

void children_in_pieces::schedule_child(trevo::node const& c) {
    item sub(parent_, c);
    sub.when(when_);
    if (!held_) return sub.move_to_pre_queue();
    // This path bypasses move_to_pre_queue, so the status is set by hand to "prequeue" while the
    // item waits in the private queue.
    move_to_container(sub, held_.get());
    sub.status("prequeue");
}

bool children_in_pieces::schedule(std::size_t children) {
    // The limit counts children looked at, not scheduled, so ones that have moved away use it up
    // too. With 5 children and a limit of 2, three calls look at 2, 2 and 1 and return false,
    // false and true. A limit of 0 makes no progress while children are left.
    for (std::size_t looked = 0; next_ < children_.size() && looked < children; ++looked) {
        trevo::node c = std::move(children_[next_++]);
        // The snapshot may be out of date by now: a child that sits under another parent, or none,
        // is put aside and not scheduled on the spot.
        if (c->parent() == element_.get())
            schedule_child(c);
        else
            away_.push_back(std::move(c));
    }
    if (next_ < children_.size()) return false;
    // Those that came back after their turn; the rest are let go of.
    for (trevo::node const& c : away_)
        if (c->parent() == element_.get()) schedule_child(c);
    // next_ keeps its value while the list becomes empty, so a further call does nothing and
    // returns true.
    away_.clear();
    children_.clear();
    return true;
}

// True means that nothing is held at the moment, not that all children have been scheduled; that
// is what schedule tells. With 250 items held and a limit of 100, three calls move 100, 100 and 50
// and return false, false and true.
bool children_in_pieces::release(std::size_t items) {
    if (!held_) return true;
    sequencer const engine = parent_.get_sequencer();
    for (std::size_t moved = 0; !held_->empty() && moved < items; ++moved) {
        // A copy of the item, not a reference into the queue, since the next step takes it out of
        // there. The loop relies on that removal to bring a new item to the front. If the engine
        // is gone, there is no pre-queue to move to and the item is simply dropped from the queue.
        item const i = held_->front();
        if (engine)
            move_to_container(i, &engine.impl().pre_queue());
        else
            i.remove_from_container();
    }
    return held_->empty();
}

void sequencer::schedule_now(trevo::node const& n) const {
    // Read once, so the children of an entry all share the same start.
    moment now = p_->time();
    if (n && n->name() == "entry")
        schedule_children(n, now);
    else
        item(*this, n, now).move_to_pre_queue();
}

namespace {

// The items of `n` below `parent` (all of them for a null item), an
// entry's children's first, ended; with a reason, the work each belongs to
// is told first that it was cut short.
void end_items(sequencer const& engine, trevo::node const& n, item const& parent, std::string const* reason) {
    if (!n || n->type() != trevo::node_types::element_node) return;
    if (n->name() == "entry") {
        // Its children first, in order. With one element below it running
        // (or none), that one alone: the order is the same, and an entry
        // of 100,000 entries is not walked.
        std::optional<std::vector<trevo::node>> const running = engine.impl().elements_with_items_within(n);
        // An empty optional means there is no short answer, and the children are walked instead. A
        // list with no elements means nothing runs below, and the walk is skipped altogether.
        if (running && running->size() <= 1) {
            if (!running->empty()) end_items(engine, running->front(), item(), reason);
        } else {
            for (trevo::node c = n->first_child(); c; c = c->next_sibling()) end_items(engine, c, item(), reason);
        }
    }
    // The items to end are gathered first and deactivated in a second loop, so the selection is
    // complete before any deactivation can change which items exist.
    std::vector<item> kept;
    for (item const& i : engine.impl().collect_items(n)) {
        if (!parent) {
            kept.push_back(i);
            continue;
        }
        // The climb starts at the item's parent, so `parent` itself is not ended. With a chain A,
        // B, C and A as `parent`, B and C are kept and A is left running.
        for (item up = i.parent(); up; up = up.parent()) {
            if (up == parent) {
                kept.push_back(i);
                break;
            }
        }
    }
    for (item const& i : kept) {
        if (reason) ::declare_failure(i, *reason);
        i.deactivate();
    }
}

} // namespace

void sequencer::deactivate(trevo::node const& n) const { end_items(*this, n, item(), nullptr); }

void sequencer::deactivate(trevo::node const& n, std::string const& reason) const {
    end_items(*this, n, item(), &reason);
}

void sequencer::deactivate_subitems(trevo::node const& n, item const& parent) const {
    end_items(*this, n, parent, nullptr);
}

bool sequencer::is_subtree_active(trevo::node const& n) const {
    if (!n) return false;
    // Tested before the node type, so a text node with items of its own counts as active. The
    // search stops at the first hit, but an idle subtree is visited in full.
    if (impl().has_items(n)) return true;
    if (n->type() == trevo::node_types::text_node) return false;
    for (trevo::node c = n->first_child(); c; c = c->next_sibling())
        if (is_subtree_active(c)) return true;
    return false;
}

std::shared_ptr<disposable_sub_handler> sequencer::publish_sub_handler(actor const& a, std::string const& name) const {
    // The entry lasts as long as the returned object: a caller that drops the result takes the
    // name out of the cache again at once. The object refers to the engine weakly and does not
    // keep it alive.
    impl().actor_cache().emplace(name, a);
    return std::make_shared<disposable_sub_handler>(get_weak_reference(), name);
}

void sequencer::write_queue_status(std::ostream& out) const {
    impl().print_short_queue_status_to_stream(out);
    out << "\n";
    impl().print_long_queue_status_to_stream(out);
}

void sequencer::set_persister(std::shared_ptr<persister> p) const { impl().set_persister(std::move(p)); }

void sequencer::persist(std::string const& path, std::string const& file) const {
    // Without a persister the request is silently dropped. The runner uses this at shutdown, when
    // it sets a null persister before it destroys the engine.
    if (auto const& p = impl().get_persister()) p->persist(path, file);
}

void sequencer::persist_now(std::string const& path, std::string const& file) const {
    if (auto const& p = impl().get_persister()) p->persist_now(path, file);
}

// -- sub-handlers ------------------------------------------------------------

disposable_sub_handler::disposable_sub_handler(weak_sequencer engine, std::string name)
    : engine_(std::move(engine)), name_(std::move(name)) {}

void disposable_sub_handler::dispose() {
    // Only the first call erases. The destructor calls this again, and by then the same name may
    // have been published anew by someone else, whose entry must stay.
    if (disposed_) return;
    disposed_ = true;
    if (sequencer engine = engine_.lock()) engine.impl().actor_cache().erase(name_);
}

disposable_sub_handler::~disposable_sub_handler() { dispose(); }

// -- free functions ----------------------------------------------------------

trevo::node fetch_handler(trevo::document const& doc, std::string const& instance) {
    // An empty instance or document gives a null node. The lookup only searches and creates
    // nothing, so callers must expect null for an unknown instance as well.
    if (instance.empty() || !doc) return trevo::node();
    trevo::node root = doc.as_node()->first_child();
    trevo::node scheduler = trevo::treeutil::find_child_element(root, "scheduler");
    return trevo::treeutil::find_child_element(scheduler, instance);
}

persister::~persister() = default;
deprecation_manager::~deprecation_manager() = default;

} // namespace tollary::schedule
