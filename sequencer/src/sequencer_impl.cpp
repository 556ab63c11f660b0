#include "sequencer/sequencer_impl.hpp"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "engine_settings.hpp"
#include "engine_watcher.hpp"
#include "held_places.hpp"
#include "kerrow/async/watchdog.hpp"
#include "kerrow/curl_core.hpp"
#include "kerrow/os/fileutil.hpp"
#include "kerrow/protocols/http/client.hpp"
#include "sequencer/atom_conflict_resolver.hpp"
#include "sequencer/deprecation_manager.hpp"
#include "sequencer/handler_mode.hpp"
#include "sequencer/persister.hpp"
#include "sequencer/plugin.hpp"
#include "sequencer/queue_status.hpp"
#include "sequencer/synchronizer.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/handler_settings.hpp"
#include "trevo/treeutil/insertion.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule {

namespace {

// The text up to trailing white space, which the numeric settings allow.
std::string_view trimmed_right(std::string const& text) {
    std::size_t end = text.find_last_not_of(" \t\r\n\f\v");
    return end == std::string::npos ? std::string_view() : std::string_view(text.data(), end + 1);
}

std::optional<int> parse_int(std::string const& text) {
    std::string_view v = trimmed_right(text);
    if (v.empty()) return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return value;
}

// Finite numbers only: "nan" or "inf" would stop every pre phase.
std::optional<float> parse_float(std::string const& text) {
    std::string_view v = trimmed_right(text);
    if (v.empty()) return std::nullopt;
    float value = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The console title the process set last, shared by every engine.
std::mutex title_mutex;
std::string last_title;

// The Linux form of a console title: the terminal's title sequence on
// standard error, when that is a terminal. Control bytes are left out so
// a status text cannot smuggle terminal commands.
void set_console_title(std::string const& text) {
    std::lock_guard lock(title_mutex);
    if (text == last_title) return;
    last_title = text;
    if (!isatty(STDERR_FILENO)) return;
    std::string sequence = "\033]0;";
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) sequence += c;
    sequence += '\a';
    ssize_t written = ::write(STDERR_FILENO, sequence.data(), sequence.size());
    (void)written; // nothing to do about a title that could not be set
}

} // namespace

void read_log_level_setting(kerrow::line_logger& logger, trevo::node const& settings) {
    std::optional<int> level = parse_int(get_string(item(), settings, "log_level"));
    if (!level) {
        set_string(settings, "log_level", std::to_string(logger.get_accepted_level()));
        return;
    }
    if (*level != logger.get_accepted_level()) logger.set_accepted_level(*level);
}

void read_pre_schedule_setting(float& value, trevo::node const& settings) {
    std::optional<float> read = parse_float(get_string(item(), settings, "pre_schedule"));
    if (!read) {
        std::ostringstream text;
        text << value;
        set_string(settings, "pre_schedule", text.str());
        return;
    }
    value = *read;
}

bool high_water_mark::check(int value) {
    if (value < threshold_) return false;
    std::cerr << "Warning: " << name_ << " reached " << value << " highmark\n";
    threshold_ += (value + 1) / 2;
    return true;
}

// -- construction and destruction --------------------------------------------

namespace {
// Elements with items that the element listeners' table holds without
// growing (its buckets: about a megabyte).
constexpr std::size_t element_listeners_reserved = std::size_t(1) << 17;
} // namespace

sequencer_impl::sequencer_impl(construction const& c)
    : engine_core(c.core, c.logger, c.timer), line_logger_(c.logger), sync_(c.sync), watchdog_(c.watchdog),
      preschedule_(c.preschedule), rounds_without_sleep_(c.rounds_without_sleep),
      data_directory_(c.writable_data_directory), http_client_timeout_(c.http_client_timeout),
      plugins_(std::make_unique<plugin_set>()),
      plugin_directory_(c.plugin_directory.empty() ? default_plugin_directory() : c.plugin_directory) {
    if (!line_logger_) throw std::invalid_argument("sequencer_impl: a logger is required");
    if (!sync_) sync_ = std::make_shared<linux_synchronizer>();
    if (!watchdog_) watchdog_ = std::make_shared<kerrow::watchdog_impl>();
    monotonic_clock_ = std::dynamic_pointer_cast<kerrow::clock>(get_timer()->base_timer());
    kerrow::logger_ptr logger = engine_logger();
    if (logger->should_log(95)) logger->stream(95) << "Constructing sequencer_impl.\n";
    if (!line_logger_->shared_log_target() && logger->should_log(30))
        logger->stream(30) << "Logging stream unavailable.  Restarting the log will not be possible.\n";
    watcher_ = std::make_unique<engine_watcher>(watchdog_, logger);
    atoms_ = std::make_shared<atom_conflict_resolver>(logger->create_sublogger("atoms", -1));
    curl_ = std::make_shared<kerrow::curl_core>(logger->create_sublogger("curl", -1), asio());
    http_ = std::make_shared<kerrow::protocols::http::client>(curl_);
    http_->active_connections_per_host_limit(10);
    http_->set_timeout(http_client_timeout_);
    actor_factories_.max_load_factor(1.0f);
    actor_factories_.rehash(8);
    filter_factories_.max_load_factor(1.0f);
    filter_factories_.rehash(8);
    iterator_factories_.max_load_factor(1.0f);
    iterator_factories_.rehash(8);
    // Shows of tens of thousands of items register an element each: growing
    // the table from small relinks every entry at each doubling, one insert
    // holding the loop for milliseconds once there are tens of thousands.
    element_listeners_.reserve(element_listeners_reserved);
    start_queue_status_logging();
}

sequencer_impl::~sequencer_impl() {
    // Plug-in instances go first (each keeps the engine alive, so normally
    // destroy() has dropped them already); then what is still queued for
    // the engine runs while it is whole. A task that throws is logged; the
    // others still run.
    plugins_->drop_all();
    for (;;) {
        try {
            drain_tasks();
            break;
        } catch (std::exception const& e) {
            std::cerr << "Exception in a document task while the engine ends: " << e.what() << "\n";
        } catch (...) {
            std::cerr << "Exception in a document task while the engine ends\n";
        }
    }
    // The locks below are taken on the thread that lets go of the engine
    // last, after destroy() (the plug-ins, the gateway's threads with them,
    // are gone): never under a lock_wait_stop, so the wait for the lock is
    // never given up here.
    // Waiting items leave while the engine they unregister from is whole.
    {
        trevo::document_lock lock(element() ? element()->get_document() : trevo::document(), boost::defer_lock);
        if (element()) lock.lock();
        places().let_go_of_all();
        finish_unfinished_work();
    }
    if (listening_ && element()) {
        trevo::document doc = element()->get_document();
        trevo::document_lock lock(doc);
        doc->remove_document_listener(this);
    }
    iterator_factories_.clear();
    filter_factories_.clear();
    actor_factories_.clear();
    element_listeners_.clear();
    stop_queue_status_logging();
    statistics_records_.clear();
    persister_.reset();
    data_directory_.clear();
    if (watcher_) watcher_->remove();
    watcher_.reset();
    filter_cache_.clear();
    actor_cache_.clear();
    deprecation_.reset();
    watchdog_.reset();
    sync_.reset();
    http_.reset();
    curl_.reset();
    atoms_.reset();
}

// -- accessors ---------------------------------------------------------------

std::shared_ptr<kerrow::protocols::http::client_interface> sequencer_impl::get_http_client() const { return http_; }

kerrow::logger_ptr sequencer_impl::get_logger(trevo::node const& settings) const {
    if (!settings) return engine_logger();
    return engine_logger()->create_sublogger(trevo::treeutil::name(settings),
                                             trevo::treeutil::get_log_level_from_handler_settings(settings));
}

void sequencer_impl::stop() {
    running_.store(false, std::memory_order_relaxed);
    // A loop waiting for I/O would not look at the flag before its wait ends.
    notify();
}

void sequencer_impl::read_log_level() {
    if (element()) read_log_level_setting(*line_logger_, element());
}

void sequencer_impl::read_pre_schedule() {
    if (element()) read_pre_schedule_setting(preschedule_, element());
}

std::int64_t sequencer_impl::monotonic_now() const {
    if (monotonic_clock_) return monotonic_clock_->monotonic().count();
    return get_timer()->base_timer()->now().count();
}

// -- initialisation and reset ------------------------------------------------

void sequencer_impl::reset(trevo::node const& settings) {
    needs_initialization_ = true;
    // destroy_plugin of every instance, in load order: the plug-ins take
    // their factories out before anything else is cleared.
    plugins_->drop_all();
    // Out of reach at once; a large queue's items are let go of in pieces.
    for (item_queue* q : {&pre_queue(), &run_queue, &post_queue})
        q->detach_all_items_in_pieces(asio(), trevo::piece_lock(settings->get_document()));
    // Phases waiting in their place never go on after a reset.
    places().let_go_of_all();
    get_queues_info()->store(0, 0, 0);

    // Handlers marked to survive a reinitialisation stay cached; none of
    // the others' items runs from here on, and in pieces they are
    // deactivated first and released afterwards, in name order.
    std::vector<actor> released;
    for (auto it = actor_cache_.begin(); it != actor_cache_.end();) {
        std::string const base_name = it->first.substr(0, it->first.find(';'));
        if (!it->second.can_be_reinitialized() || base_name == "sonyGeneric") {
            ++it;
            continue;
        }
        released.push_back(std::move(it->second));
        it = actor_cache_.erase(it);
    }
    if (!released.empty()) {
        auto const work = let_go_in_pieces(std::move(released), asio(), trevo::piece_lock(settings->get_document()));
        if (!work.expired()) keep_unfinished_work(work, [work] { finish_letting_go(work); });
    }
    filter_cache_.clear();

    run_document_tasks();
    flush_low_pri_tasks(true);

    if (!element()) {
        settings->get_document()->add_document_listener(this);
        listening_ = true;
    }
    reset_task_serializers(settings);

    if (trevo::node errors = trevo::treeutil::acquire_entry(settings, "/error"))
        trevo::treeutil::remove_all_children(errors);
    try {
        auto info = kerrow::fileutil::read_settings_from_ini_file("info.ini", "=");
        auto version = info.find("ProductVersion");
        set_string(settings, "version", version == info.end() ? std::string() : version->second);
    } catch (kerrow::fileutil::settings_unavailable_error const&) {
    }
    statistics_ = trevo::treeutil::acquire_child_element_text(settings, "statistics", "no") == "yes";
    very_delayed_reported_ = false;
}

void sequencer_impl::locked_reinitialize() {
    trevo::document doc = element()->get_document();
    trevo::node root = trevo::treeutil::acquire_child_element(doc.as_node(), "entry");
    reset(trevo::treeutil::acquire_child_element(root, "scheduler"));
}

void sequencer_impl::ensure_initialized() {
    if (!needs_initialization_) return;
    needs_initialization_ = false;
    sequencer engine = self();
    plugins_->set_verbose(be_verbose_);
    plugins_->load_all(engine, plugin_directory_);
    if (initialize_plugins_) plugins_->initialize_all();

    trevo::node settings = element();
    // A list first: making a handler may add entries to the settings.
    std::vector<trevo::node> children;
    for (trevo::node c = settings->first_child(); c; c = c->next_sibling()) children.push_back(c);
    bool any_disabled = false;
    kerrow::logger_ptr logger = engine_logger();
    for (trevo::node const& c : children) {
        if (!initialize_plugins_ && c->type() == trevo::node_types::element_node &&
            c->get_attribute("implicit") == "yes")
            continue;
        // One handler whose factory throws must not keep the others (or the
        // start-up logic) from being made.
        try {
            if (ensure_handler_initialization(c)) any_disabled = true;
        } catch (std::exception const& e) {
            handler_creation_failed(c, e.what());
        } catch (...) {
            handler_creation_failed(c, "unknown exception");
        }
    }
    if (any_disabled && logger->should_log(40))
        logger->stream(40) << "There are disabled handlers:\n  Use the TREVOConfig GUI to re-enable disabled "
                              "handlers.\n  To force handlers to always be enabled, set their mode\n  attribute to "
                              "\"stubborn\".\n";

    if (get_string(item(), settings, "/scheduler/filename").empty()) return;
    trevo::node init = trevo::treeutil::get_entry(settings, "/logic/init");
    if (!init) return;
    moment when = time();
    when += kerrow::timedelta::seconds(1);
    item(engine, init, when).schedule();
}

void sequencer_impl::handler_creation_failed(trevo::node const& entry, std::string const& text) {
    std::string const name = entry->get_attribute("name");
    kerrow::logger_ptr logger = engine_logger();
    if (logger->should_log(20)) logger->stream(20) << "Handler " << name << " could not be created: " << text << "\n";
    report_error("Handler failure: " + name, text);
}

bool sequencer_impl::ensure_handler_initialization(trevo::node entry) {
    if (!entry || entry->type() != trevo::node_types::element_node || entry->name() != "handler") return false;
    std::string const type = entry->get_attribute("type");
    std::string const name = entry->get_attribute("name");
    if (actor_type_exists(type) && find_actor(type, name)) return false;
    if (filter_type_exists(type) || iterator_type_exists(type)) return false;
    trevo::node handler = acquire_handler_element(type, name);
    kerrow::logger_ptr logger = engine_logger();
    if (is_handler_settings_mode_disabled(handler->get_attribute("mode"))) {
        if (logger->should_log(40)) logger->stream(40) << "Handler " << name << " is disabled.\n";
        return true;
    }
    if (logger->should_log(40))
        logger->stream(40) << "No plugin of type '" << type << "'.  Handler setting /scheduler/" << name
                           << " was ignored.\n";
    return false;
}

void sequencer_impl::release_actors() { actor_cache_.clear(); }

void sequencer_impl::release_queued_items() {
    // What the reset lets go may queue new items (a feedback writer hands its
    // node to the janitor). Left in a queue, such an item would outlive the
    // engine, whose serializer releases item data, and its data would be kept
    // forever. Data let go in one round may queue more: a few rounds.
    // The first round also lets go of what a reset left to its pieces.
    for (int round = 0; round < 8 && (round == 0 || !(is_idle() && pending_document_tasks() == 0)); ++round) {
        if (round == 0) finish_unfinished_work();
        pre_queue().detach_all_items();
        run_queue.detach_all_items();
        post_queue.detach_all_items();
        places().let_go_of_all();
        run_document_tasks();
        flush_low_pri_tasks(true);
    }
    get_queues_info()->store(0, 0, 0);
}

// -- element listeners and flattening ----------------------------------------

void sequencer_impl::add_element_listener(trevo::node const& element, item_impl* i) {
    if (!element || !i) return;
    element_listeners_[element.get()].insert(i);
    ++element_listeners_changes_;
}

void sequencer_impl::remove_element_listener(trevo::node const& element, item_impl* i) {
    auto it = element_listeners_.find(element.get());
    if (it == element_listeners_.end()) return;
    it->second.erase(i);
    if (it->second.empty()) element_listeners_.erase(it);
    ++element_listeners_changes_;
}

std::vector<item> sequencer_impl::collect_items(trevo::node const& element) const {
    std::vector<item> items;
    auto it = element_listeners_.find(element.get());
    if (it == element_listeners_.end()) return items;
    items.reserve(it->second.size());
    for (item_impl* p : it->second) {
        try {
            items.emplace_back(p);
        } catch (std::bad_weak_ptr const&) {
            // An item on its way out; it unregisters itself.
        }
    }
    return items;
}

bool sequencer_impl::has_items(trevo::node const& element) const {
    return element_listeners_.find(element.get()) != element_listeners_.end();
}

std::optional<std::vector<trevo::node>> sequencer_impl::elements_with_items_within(trevo::node const& entry) const {
    // A walk up from each element with items is a few steps; an entry of
    // many children with few running items below (a directory) is not
    // walked at all.
    if (element_listeners_.size() >= entry->number_of_children()) return std::nullopt;
    std::vector<trevo::node> found;
    for (auto const& [e, items] : element_listeners_) {
        if (e == entry.get() || e->type() != trevo::node_types::element_node) continue;
        for (trevo::node_impl* up = e->parent(); up; up = up->parent()) {
            if (up == entry.get()) {
                found.emplace_back(e);
                break;
            }
            if (up->type() != trevo::node_types::element_node || up->name() != "entry") break;
        }
    }
    return found;
}

std::optional<std::string> sequencer_impl::flatten_with_filter(item const& i) {
    trevo::node e = i.element();
    if (!e) return std::nullopt;
    filter f = find_filter(e->name(), e->get_attribute("instance"));
    if (f.is_null()) return std::nullopt;
    return f.flatten(i);
}

bool sequencer_impl::ready_with_filter(item const& context, trevo::node const& element,
                                       std::function<void()> done) {
    // The item only for an element a filter serves: most have none.
    filter f = find_filter(element->name(), element->get_attribute("instance"));
    return !f.is_null() && f.ready_ahead(item(context, element), std::move(done));
}

// -- reports -----------------------------------------------------------------

void sequencer_impl::report_error(std::string const& summary, std::string const& description) {
    kerrow::logger_ptr logger = engine_logger();
    if (logger->should_log(20)) logger->stream(20) << summary << "\n";
    std::string name;
    for (char c : summary) {
        if (c == '/')
            name += "_SLASH_";
        else
            name += c;
    }
    trevo::node settings = element();
    trevo::node errors = trevo::treeutil::get_entry(settings, "/error");
    trevo::node record = trevo::treeutil::get_entry(settings, summary.empty() ? "/error/entry" : "/error/" + name);
    // Only a child of /error is a record: a summary such as ".." must not
    // reach another part of the tree.
    if (record && (!errors || record->parent() != errors.get())) record = trevo::node();
    bool const created = !record;
    if (created) record = settings->get_document()->create_element("entry");
    if (!summary.empty()) record->set_attribute("name", name);
    set_string(record, "description", description);
    set_string(record, "summary", summary);
    if (!created) return;
    errors = trevo::treeutil::acquire_entry(settings, "/error");
    errors->insert_before(record, errors->first_child());
    set_status("error: " + summary);
}

void sequencer_impl::report_note(std::string const& text) {
    kerrow::logger_ptr logger = engine_logger();
    if (logger->should_log(40)) logger->stream(40) << "note: " << text << "\n";
    set_status("note: " + text);
}

void sequencer_impl::set_status(std::string const& text) {
    if (trevo::node settings = element()) settings->set_attribute("status", text);
    set_console_title(text);
}

void sequencer_impl::print_short_queue_status_to_stream(std::ostream& out) const {
    out << pre_queue().size() << "/" << run_queue.size() << "/" << post_queue.size() << " items";
}

void sequencer_impl::print_long_queue_status_to_stream(std::ostream& out) const {
    out << "=== Pre Queue =========================================\n"
        << pre_queue() << "=== Run Queue =========================================\n"
        << run_queue << "=== Post Queue ========================================\n"
        << post_queue << "=======================================================\n";
}

} // namespace tollary::schedule
