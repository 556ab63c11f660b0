/*
 * Brings a database connection up on a background thread and serves node fetches for a namespace
 * through it. The constructor reads the settings and starts start_up, which connects with retries,
 * creates the session and queue client, starts the fetch thread and then moves state_ to ready.
 * Requests that reach async_fetch earlier wait in pending_ and are handed over or marked failed,
 * depending on how start-up ends. mutex_ guards state_ and pending_ while both threads run. The
 * destructor sets stopped, joins the start-up thread and leaves the fetch thread to be joined from
 * the event loop.
 */
#include "zarn_oci/db_handler.hpp"

#include <charconv>
#include <chrono>
#include <iostream>
#include <sstream>

#include "dbapi/loaders.hpp"
#include "dbdrv/names.hpp"
#include "kerrow/async/thread_name.hpp"
#include "kerrow/os/fileutil.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/path_prefix_mapper.hpp"
#include "trevo/treeutil/handler_settings.hpp"
#include "trevo/treeutil/paths.hpp"
#include "zarn_oci/status_tasks.hpp"

namespace tollary::plugin {

namespace {

constexpr char const* failed_status = "error: Failed to load from db.";

std::string const library_hint =
    " Please verify that the Oracle OCI library has been installed and is available through the 'path' system "
    "environment. A computer restart is required after installing the Oracle Client software.";

// Gives the part after the last slash, used as the sublogger's name: "a/b" yields "b", and a
// prefix without a slash is returned whole.
std::string last_step(std::string const& prefix) {
    auto slash = prefix.rfind('/');
    return slash == std::string::npos ? prefix : prefix.substr(slash + 1);
}

// The fetch thread is joined once its pass is over, so that the event
// loop never waits for the database.
void join_fetch_thread(std::weak_ptr<kerrow::asyncore> const& loop,
                       std::shared_ptr<kerrow::thread::scoped_thread_loop_runner> const& runner,
                       std::shared_ptr<async_db_fetcher> const& fetcher) {
    if (fetcher->in_pass())
        if (auto l = loop.lock()) {
            // Looks again after 50 ms instead of blocking. The loop is held weakly so that a
            // queued task does not keep its own loop alive; runner and fetcher are held strongly
            // because the handler may already be gone.
            l->add_delayed_task([loop, runner, fetcher] { join_fetch_thread(loop, runner, fetcher); },
                                "Waiting for fetching thread in db_handler to finish.",
                                kerrow::timedelta::milliseconds(50));
            return;
        }
    // Reached when the pass is over, or when the loop no longer exists and nothing can be
    // rescheduled.
    runner->stop();
}

} // namespace

// -- namespace_handler_base -------------------------------------------------------

namespace_handler_base::namespace_handler_base(std::string prefix, trevo::node settings_node,
                                               std::shared_ptr<kerrow::asyncore> event_loop,
                                               kerrow::logger_ptr const& logger)
    : prefix_(std::move(prefix)),
      settings_node_(std::move(settings_node)),
      event_loop_(std::move(event_loop)),
      logger_(logger ? logger->create_sublogger(last_step(prefix_),
                                                trevo::treeutil::get_log_level_from_handler_settings(settings_node_))
                     : kerrow::get_logger_context()) {}

namespace_handler_base::~namespace_handler_base() = default;

void namespace_handler_base::ref_removed(std::string const& uri, trevo::node target) {
    unsigned const delay = eviction_delay();
    // A delay of 0 turns eviction off.
    if (delay == 0 || !event_loop_) return;
    trevo::document doc = target ? target->get_document() : settings_node_->get_document();
    // Captures the document and uri by value, and not this, so the task can still run after the
    // handler is destroyed.
    event_loop_->add_delayed_task([doc, uri] { delete_unreferenced_item(doc, uri); },
                                  "namespace_mgr delete unreferenced item",
                                  kerrow::timedelta::seconds(static_cast<std::int64_t>(delay)));
}

// Runs once the delay has passed, so everything is checked again under the document lock: a
// listener may have come back, or the entry may have gone, since ref_removed scheduled the task.
void delete_unreferenced_item(trevo::document const& doc, std::string const& path) {
    trevo::document_lock lock(doc);
    trevo::path_prefix_mapper const* mapper = trevo::get_path_prefix_mapper(doc);
    if (!mapper) {
        std::cerr << "No path_prefix_mapper found on this document";
        return;
    }
    if (!mapper->get_all_listeners_with_prefix(path).empty()) return;
    if (!trevo::treeutil::exists_in_memory(doc.as_node(), path)) return;
    trevo::node const entry = trevo::treeutil::get_entry(doc.as_node(), path);
    if (!entry) return;
    if (trevo::node const parent{entry->parent()}) parent->remove_child(entry);
}

// -- db_handler ------------------------------------------------------------------

db_handler::db_handler(std::string const& name_space, trevo::node const& entry,
                       std::shared_ptr<kerrow::asyncore> event_loop, std::weak_ptr<kerrow::task_serializer> serializer,
                       kerrow::logger_ptr const& logger)
    : namespace_handler_base(name_space, entry, std::move(event_loop), logger) {
    settings_ = read_handler_settings(entry);
    // Set after the settings are read, so it replaces any name_space found in the entry.
    settings_["name_space"] = name_space;
    // A hand-moved clock (tests) ends the wait between attempts at once.
    if (event_loop_)
        clock_subscription_ = event_loop_->get_clock()->on_advance([this] { wake_.notify_all(); });
    // Started last, because start_up uses settings_ and other members as soon as it runs.
    start_up_thread_ = std::thread([this, entry, serializer] { start_up(entry, serializer); });
}

// start_up works on this object, so its thread must be joined before the members are released.
// Setting stopped first lets that join finish: start_up tests the state between its steps, and the
// retry loop tests it whenever it wakes.
db_handler::~db_handler() {
    {
        std::lock_guard lock(mutex_);
        state_ = db_handler_state::stopped;
    }
    wake_.notify_all();
    if (start_up_thread_.joinable()) start_up_thread_.join();
    clock_subscription_.reset();
    if (fetch_runner_) {
        // Turned into shared ownership so that each rescheduled join task can carry the runner
        // along until the fetch thread is joined.
        std::shared_ptr<kerrow::thread::scoped_thread_loop_runner> runner(std::move(fetch_runner_));
        fetcher_->wake();
        std::weak_ptr<kerrow::asyncore> loop = event_loop_;
        if (event_loop_)
            event_loop_->add_task([loop, runner, fetcher = fetcher_] { join_fetch_thread(loop, runner, fetcher); },
                                  "Waiting for fetching thread in db_handler to finish.");
        else
            runner->stop();
    }
    pending_.clear();
    settings_.clear();
    session_factory_.reset();
    fetcher_.reset();
    queue_client_.reset();
    consumer_.reset();
}

std::string db_handler::setting(char const* key) const {
    auto it = settings_.find(key);
    return it == settings_.end() ? std::string() : it->second;
}

db_handler_state db_handler::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// Takes mutex_ through state(), so code that already holds the lock compares state_ directly.
bool db_handler::is_stopped() const { return state() == db_handler_state::stopped; }

void db_handler::log_info(std::string const& text) const {
    if (logger_->should_log(40)) logger_->write(40, text + "\n");
}

void db_handler::log_error(std::string const& text) const {
    if (logger_->should_log(20)) logger_->write(20, "Error : " + text + "\n");
}

void db_handler::post_status(trevo::node const& entry, std::string const& text) const {
    post_set_attribute(event_loop_, entry, "status", text);
}

// The state decides the outcome: stopped drops the request without a status, created and
// connecting hold it in pending_, failed marks the target at once, and ready passes it to the
// fetcher.
void db_handler::async_fetch(std::string const& uri, trevo::node target) {
    // A path inside an element ("<ns>/42/title") is served by fetching the
    // element: the fetcher reads the id from the first step.
    auto job = std::make_shared<fetch_job_impl>(fetch_job_impl{uri, target});
    std::shared_ptr<async_db_fetcher> fetcher;
    {
        std::lock_guard lock(mutex_);
        switch (state_) {
        case db_handler_state::stopped: return;
        case db_handler_state::created:
        case db_handler_state::connecting: pending_.push_back(std::move(job)); return;
        case db_handler_state::failed: break;
        case db_handler_state::ready: fetcher = fetcher_; break;
        }
    }
    if (!fetcher) {
        post_set_attribute(event_loop_, target, "status", failed_status);
        return;
    }
    // Posted before the job is queued, so "loading" is already on its way when the fetch thread
    // can first take the job up.
    post_set_attribute(event_loop_, target, "status", "loading");
    fetcher->enqueue(std::move(job));
}

// Ends start-up in the failed state and marks every held request. A stopped state is left alone,
// since shutdown takes precedence. The jobs are swapped out under the lock and their statuses
// posted after it is released.
void db_handler::fail_start_up() {
    std::vector<fetch_job> held;
    {
        std::lock_guard lock(mutex_);
        if (state_ == db_handler_state::stopped) return;
        state_ = db_handler_state::failed;
        held.swap(pending_);
    }
    for (auto const& job : held) post_set_attribute(event_loop_, job->node, "status", failed_status);
}

void db_handler::log_connecting() const {
    if (logger_->should_log(40))
        // A URI's password stays out of the log.
        logger_->write(40, "connecting to database: " + dbdrv::redacted(setting("tnsname")) + ", using " + "OCI " +
                               "implementation of components" + "\n");
}

// Runs on its own thread, in an order where later steps build on earlier ones: connecting fills in
// settings that the session, consumer and fetcher are then given. Failures caught here are logged,
// posted on entry and finished with fail_start_up.
void db_handler::start_up(trevo::node entry, std::weak_ptr<kerrow::task_serializer> serializer) {
    kerrow::thread::set_current_thread_name("db_handler [" + setting("identifier") + "]: start-up");
    (void)kerrow::thread::set_current_thread_below_normal_priority();
    {
        std::lock_guard lock(mutex_);
        // The handler may be stopped before this thread gets to run; without this test, connecting
        // would overwrite stopped.
        if (state_ == db_handler_state::stopped) return;
        state_ = db_handler_state::connecting;
    }
    verbose_ = setting("verbose") == "yes";
    {
        // The whole text must be a number: "30" sets the delay, while "30s", "-5", an empty or an
        // overflowing value leaves eviction_delay_ as it was.
        std::string const text = setting("eviction_delay");
        int delay = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), delay);
        // A negative delay is no number of seconds either.
        if (!text.empty() && error == std::errc() && end == text.data() + text.size() && delay >= 0)
            eviction_delay_ = delay;
    }
    std::string const stub_setting = setting("stub_implementation");
    // Either value skips connect_with_retry, so settings derived there, such as charset_id, are
    // not filled in. The flag is also passed to the queue client loader.
    bool const stub = stub_setting == "yes" || stub_setting == "socket";
    storeback::parse_connect_string(settings_);

    if (!stub) {
        try {
            // A dberror that escapes from here ends start-up for good, whereas attempts that
            // merely return false are repeated inside.
            connect_with_retry(entry);
        } catch (storeback::dberror const& e) {
            log_error(e.what());
            post_status(entry, std::string("error: ") + e.what());
            fail_start_up();
            return;
        }
    }
    // connect_with_retry returns the same way on success and on stop, so only the state tells them
    // apart.
    if (is_stopped()) return;

    std::shared_ptr<storeback::db_session_interface> session;
    try {
        session_factory_.reset(zarn_oci::load_storeback_for_settings(logger_, settings_));
        if (!session_factory_) {
            std::string const text = "Failed to load storeback DLL." + library_hint;
            log_error(text);
            post_status(entry, "error: " + text);
            fail_start_up();
            return;
        }
        session = session_factory_->create_session(settings_);
    } catch (std::runtime_error const& e) {
        std::string const text = std::string("Failed during db initialization.\n") + e.what();
        log_error(text);
        post_status(entry, "error: " + text);
        fail_start_up();
        return;
    }

    consumer_ = std::make_shared<message_consumer>(settings_, entry->get_document(), event_loop_, logger_, entry);
    if (is_stopped()) return;

    try {
        if (verbose_) log_info("AQ Client [subscriber: '" + setting("subscribername") + "']");
        queue_client_.reset(zarn_oci::load_queuecourier(serializer, settings_, consumer_, stub, entry));
        if (!queue_client_) {
            std::string const text = "Failed to load queuecourier DLL." + library_hint;
            log_error(text);
            post_status(entry, "error: " + text);
            fail_start_up();
            return;
        }
        if (verbose_)
            log_info("Client initialized [subscriber: '" + setting("subscribername") + "', rule: '" + setting("rule") +
                     "]");
    } catch (std::runtime_error const& e) {
        std::string const text = std::string("Failed during AQ Client initialization.\n") + e.what();
        log_error(text);
        post_status(entry, "error: " + text);
        fail_start_up();
        return;
    }
    if (is_stopped()) return;

    // Both members are set without the lock: async_fetch reads fetcher_ only in the ready state,
    // which is set under the lock below, and the destructor looks at them after joining this
    // thread.
    fetcher_ = std::make_shared<async_db_fetcher>(settings_, entry->get_document(), session, event_loop_, logger_);
    fetch_runner_ = std::make_unique<kerrow::thread::scoped_thread_loop_runner>(
        fetcher_, "db_handler [" + setting("identifier") + "]: async fetcher");
    post_status(entry, "good");
    std::lock_guard lock(mutex_);
    if (state_ == db_handler_state::stopped) return;
    state_ = db_handler_state::ready;
    // Handed over under the same lock that publishes ready, so no new request can be queued ahead
    // of those held during start-up.
    fetcher_->enqueue_all(std::move(pending_));
    pending_.clear();
}

// Repeats try_connect until it succeeds or the handler is stopped. The first attempt is made at
// once, because next_attempt starts at the current time.
void db_handler::connect_with_retry(trevo::node const& entry) {
    std::shared_ptr<kerrow::clock> const clock = event_loop_ ? event_loop_->get_clock() : kerrow::get_system_clock();
    double delay = 1.0;
    int failures = 0;
    kerrow::timedelta next_attempt = clock->monotonic();
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (state_ == db_handler_state::stopped) return;
            if (clock->monotonic() < next_attempt) {
                // The wait is bounded because the deadline is measured on the handler's clock, not
                // by the condition variable. Each wake, early or not, goes back to test the state
                // and the clock again.
                wake_.wait_for(lock, std::chrono::milliseconds(500));
                continue;
            }
        }
        log_connecting();
        if (try_connect(entry)) return;
        // Returns to the top of the loop, where the stopped state ends it without a retry message.
        if (is_stopped()) continue;
        std::ostringstream text;
        text << "error connecting, will retry in: " << delay << "seconds.\n";
        log_error(text.str());
        next_attempt = clock->monotonic() + kerrow::timedelta::from_seconds(delay);
        // The first failure leaves the delay unchanged, so the waits run 1, 1, 1.2, 1.44 seconds
        // and so on, up to 30. next_attempt is already computed, so the growth applies to the
        // following wait.
        if (failures != 0) delay *= 1.2;
        if (delay > 30) delay = 30;
        ++failures;
        post_status(entry, text.str());
    }
}

// Loads the configuration reader and completes settings_ from it; true means charset_id is known.
// Exceptions from the reader's queries are not caught here and pass up to start_up.
bool db_handler::try_connect(trevo::node const& entry) {
    // What the reader library logs goes to this handler's log.
    kerrow::scoped_logger_context context(logger_);
    std::unique_ptr<storeback::dbconfig_reader> reader;
    try {
        reader.reset(zarn_oci::load_storeconf_loader(settings_, logger_));
    } catch (std::runtime_error const& e) {
        std::string const text = std::string("Failed during db initialization.") + e.what();
        if (logger_->should_log(20)) logger_->write(20, text);
        post_status(entry, "error: " + text);
        return false;
    }
    if (!reader) {
        std::string const text = "Failed to load dbconfig_reader DLL." + library_hint;
        if (logger_->should_log(20)) logger_->write(20, text + "\n");
        post_status(entry, "error: " + text);
        // A null reader is not retried, unlike a loader that throws: the stopped state makes
        // connect_with_retry return, and start_up after it.
        std::lock_guard lock(mutex_);
        state_ = db_handler_state::stopped;
        return false;
    }
    if (is_stopped()) return false;
    std::string const identifier = setting("mq_identifier").empty() ? setting("identifier") : setting("mq_identifier");
    if (identifier == "element") {
        // make_payload_uri builds its result from these two. A parameter the reader cannot supply
        // leaves the existing setting untouched.
        for (char const* key : {"app_server", "payload_uri_template"}) {
            std::string value;
            if (reader->get_parameter(key, value)) settings_[key] = value;
        }
    }
    std::string lie;
    if (!reader->get_parameter("lie_about_db_encoding", lie)) return false;
    if (lie == "yes") {
        std::string claimed;
        if (!reader->get_parameter("claimed_db_encoding", claimed)) return false;
        // Replaced before the charset lookup below, so that charset_id matches the claimed
        // encoding.
        settings_["nls_lang"] = claimed;
    }
    if (is_stopped()) return false;
    storeback::apply_default_nls_lang(settings_);
    // Kept in the settings only: no driver here reads NLS_LANG, and each
    // handler's start-up thread setting the process environment would race
    // every other thread's getenv.
    std::string id;
    if (!reader->get_charset_id(storeback::nls_charset_part(settings_["nls_lang"]), id)) return false;
    settings_["charset_id"] = id;
    return true;
}

} // namespace tollary::plugin
