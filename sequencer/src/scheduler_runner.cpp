#include "sequencer/scheduler_runner.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <system_error>

#include "crashtrail/client.hpp"
#include "crashtrail/port_setting.hpp"
#include "crashtrail/server_process.hpp"
#include "kerrow/os/fileutil.hpp"
#include "sequencer/background_persister.hpp"
#include "sequencer/deprecation_managers.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/path_prefix_listener.hpp"
#include "trevo/path_prefix_mapper.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/xml/persist.hpp"

namespace tollary::schedule {

namespace {

// The pre-schedule as the tree shows it: 7 significant digits, shortest
// form ("5", "0.25").
std::string pre_schedule_text(float seconds) {
    std::ostringstream out;
    out << std::setprecision(7) << seconds;
    return out.str();
}

// Something is at the path (a file, a folder, a link, readable or not).
bool something_at(std::string const& path) {
    std::error_code ec;
    auto const status = std::filesystem::symlink_status(path, ec);
    return !ec && status.type() != std::filesystem::file_type::not_found;
}

} // namespace

// The document and what is tied to it: the path-prefix listener (a
// document listener), the document itself and the registration of the
// dispose callback that disconnects the listener.
struct scheduler_runner::document_record {
    trevo::path_prefix_listener listener;
    trevo::scoped_document scoped;
    std::shared_ptr<trevo::dispose_ret> dispose_handle;

    document_record() {
        trevo::document& doc = scoped.document();
        doc->set_component("path_prefix_mapper", std::make_shared<trevo::path_prefix_mapper>());
        doc->add_document_listener(&listener);
        trevo::document_impl* const d = doc.get();
        dispose_handle = doc->add_dispose_callback([this, d] {
            d->remove_document_listener(&listener);
            dispose_handle.reset();
        });
    }
    // The listener leaves the document before it is disposed (unless a
    // dispose did that already); then the registration, the document and
    // the listener go. On the thread that runs the runner (exit, a failed
    // start), after the engine and its threads are gone: never under a
    // lock_wait_stop, so the wait for the lock is never given up here.
    ~document_record() {
        if (dispose_handle) {
            trevo::document& doc = scoped.document();
            trevo::document_lock lock(doc);
            doc->remove_document_listener(&listener);
        }
        dispose_handle.reset();
    }
};

scheduler_runner::scheduler_runner(std::string xml_file, std::string data_directory,
                                   std::shared_ptr<kerrow::line_logger> logger)
    : core_(logger->create_sublogger("asyncore", -1)), xml_file_(std::move(xml_file)),
      data_directory_(std::move(data_directory)), logger_(std::move(logger)),
      http_client_timeout_(kerrow::time::from_seconds(100)),
      crashtrail_program_(crashtrail::default_crashtrail_server_program()),
      stop_requested_(std::make_shared<std::atomic<bool>>(false)) {}

scheduler_runner::~scheduler_runner() {
    // Without exit: the engine goes (plug-in instances hold it, so only a
    // destroy ends it), but no final copy of the document is written.
    std::lock_guard lock(engine_mutex_);
    if (!engine_) return;
    try {
        engine_.set_persister(nullptr);
        engine_.destroy();
    } catch (std::exception const& e) {
        std::cerr << "Failed to destroy the engine: " << e.what() << "\n";
    }
}

int scheduler_runner::crashtrail_server_pid() const noexcept { return companion_ ? companion_->pid() : 0; }

bool scheduler_runner::is_running() const {
    std::lock_guard lock(engine_mutex_);
    return static_cast<bool>(engine_);
}

sequencer scheduler_runner::engine() const {
    std::lock_guard lock(engine_mutex_);
    return engine_;
}

trevo::document scheduler_runner::get_document() const {
    return record_ ? record_->scoped.document() : trevo::document();
}

void scheduler_runner::initialize() {
    if (logger_->should_log(95)) logger_->write(95, "Initializing sequencer\n");
    if (!watchdog_) watchdog_ = std::make_shared<kerrow::watchdog_impl>();
    create_document();
    create_sequencer();
}

void scheduler_runner::lock_document_file() {
    // The file is the data: two processes writing it back in turn would
    // each throw away what the other changed. The lock lives in a file of
    // its own, since every write replaces the document's file.
    std::string const lock_file = xml_file_ + ".lock";
    document_lock_ = std::make_unique<kerrow::exclusive_file_lock>(lock_file);
    if (document_lock_->try_lock()) return;
    std::string reason;
    if (document_lock_->error() == EWOULDBLOCK) {
        auto const holder = kerrow::flock_holder(lock_file);
        reason = "it is in use by " + (holder ? "process " + std::to_string(*holder) : std::string("another process")) +
                 " (lock file " + lock_file + ")";
    } else {
        reason = "its lock file " + lock_file + " cannot be taken (" + std::strerror(document_lock_->error()) + ")";
    }
    document_lock_.reset();
    persisting_ = false;
    if (logger_->should_log(20))
        logger_->write(20, "The document " + xml_file_ + " is not written back by this process: " + reason + ".\n");
}

void scheduler_runner::create_document() {
    persister_.reset();
    if (persisting_) lock_document_file();
    record_ = std::make_unique<document_record>();
    trevo::document doc = get_document();
    if (persisting_) persister_ = std::make_shared<background_persister>(doc, logger_);
    try {
        trevo::document_lock lock(doc);
        trevo::node root = trevo::read_and_backup(xml_file_, doc, logger_, persisting_);
        doc.as_node()->insert_before(root, trevo::node::null);
    } catch (std::runtime_error const& e) {
        // Starting on an empty document is only right when there is nothing
        // to lose: at exit it would replace the file, and its old content
        // would go to ".1".
        if (something_at(xml_file_) || something_at(xml_file_ + ".1") || something_at(xml_file_ + ".2")) {
            persister_.reset();
            record_.reset();
            throw document_unreadable_error(std::string(e.what()) + "\nThe document " + xml_file_ +
                                            " is there but neither it nor its copies " + xml_file_ + ".1 and " +
                                            xml_file_ + ".2 could be read. Not starting; the files are left as "
                                                        "they are.");
        }
        std::cerr << e.what() << "\n";
    }
}

void scheduler_runner::create_sequencer() {
    trevo::document doc = get_document();
    trevo::document_lock lock(doc);
    trevo::node root = trevo::treeutil::acquire_child_element(doc.as_node(), "entry");
    set_string(root, "/scheduler/filename", xml_file_);
    set_string(root, "/scheduler/pre_schedule", pre_schedule_text(pre_schedule_));
    set_string(root, "/scheduler/hostname", kerrow::hostname());

    std::filesystem::path const data_directory(data_directory_);
    trevo::node settings = trevo::treeutil::acquire_child_element(root, "scheduler");
    sequencer::init_args const args = sequencer::init_args()
                                          .shared_core(core_.get_shared_ptr())
                                          .logger(logger_)
                                          .root(settings)
                                          .watchdog(watchdog_)
                                          .preschedule(pre_schedule_)
                                          .rounds_without_sleep(rounds_without_sleep_ > INT_MAX
                                                                    ? INT_MAX
                                                                    : static_cast<int>(rounds_without_sleep_))
                                          .writable_data_directory(data_directory)
                                          .http_client_timeout(http_client_timeout_);
    sequencer engine(plugin_directory_.empty() ? args : args.plugin_directory(plugin_directory_));
    engine.set_deprecation_manager(make_deprecation_manager(deprecation_, logger_));
    if (persisting_) engine.set_persister(persister_);
    std::lock_guard guard(engine_mutex_);
    engine_ = std::move(engine);
}

void scheduler_runner::run() {
    sequencer engine = this->engine();
    if (!engine || stop_requested_->load()) return;
    // The named start-up event that other programs could wait for has no
    // counterpart here; a service manager learns of the start from the
    // program's readiness notification.
    engine.lock_and_reinitialize();
    std::clog << "\nRunning initial logic.\n" << std::flush;
    engine.run(true, false);
    if (stop_requested_->load()) return;
    create_crashtrail_server_process();
    if (logger_->should_log(95)) logger_->write(95, "Running sequencer\n");
    if (stop_requested_->load()) return;
    if (main_loop_hook_) main_loop_hook_();
    engine.run(false, false);
}

void scheduler_runner::stop() {
    if (logger_->should_log(95)) logger_->write(95, "Stopping sequencer\n");
    stop_requested_->store(true);
    std::lock_guard lock(engine_mutex_);
    if (!engine_) return;
    engine_.stop();
    // run() may be just about to start a loop, which raises the engine's run
    // flag again: a task on the event loop, which only a running loop
    // drives, stops it from inside.
    core_.add_task(
        [flag = stop_requested_, weak = engine_.get_weak_reference()] {
            if (!flag->load()) return;
            if (sequencer e = weak.lock()) e.stop();
        },
        "stop sequencer");
}

void scheduler_runner::exit() {
    if (watchdog_) watchdog_->stop();
    if (sequencer engine = this->engine()) {
        engine.set_persister(nullptr);
        engine.destroy();
    }
    sequencer last;
    {
        std::lock_guard lock(engine_mutex_);
        last = std::move(engine_);
    }
    last = sequencer(); // the engine goes here, outside the lock

    if (persisting_ && persister_ && record_) {
        if (logger_->should_log(95)) logger_->write(95, "Persisting document\n");
        trevo::document doc = get_document();
        trevo::document_lock lock(doc);
        persister_->persist("/", xml_file_);
        // Its thread writes everything pending before it ends; it reads only
        // snapshots, so waiting for it under the lock cannot block it.
        persister_.reset();
    }
    persister_.reset();
    record_.reset();
    document_lock_.reset();
}

void scheduler_runner::create_crashtrail_server_process() {
    if (logger_->should_log(50)) logger_->write(50, "Starting the crashtrail_server process ... \n");
    trevo::document doc = get_document();
    trevo::document_lock lock(doc);
    trevo::node settings = trevo::treeutil::get_entry(doc.as_node(), "/scheduler");
    if (!settings) return;
    std::string const text = get_string(item(), settings, "crashtrail_server_port");
    crashtrail::crashtrail_port_choice const choice = crashtrail::read_crashtrail_server_port(text, *logger_);
    if (choice.fell_back) set_string(settings, "crashtrail_server_port", std::to_string(choice.port));
    try {
        // From this thread: the companion is ended when the thread that
        // started it ends, and this one lives as long as the process.
        auto companion = std::make_unique<crashtrail::crashtrail_server_process>(
            crashtrail::start_crashtrail_server_process(crashtrail_program_, choice.port, crashtrail_console_));
        companion_ = std::move(companion);
        crashtrail::create_crashtrail_client_instance(choice.port, logger_);
    } catch (crashtrail::crashtrail_server_process_error const& e) {
        if (logger_->should_log(30)) logger_->write(30, std::string(e.what()) + "\n");
    }
}

} // namespace tollary::schedule
