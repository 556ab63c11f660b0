/*
 * Builds an engine around an XML document and drives it from the calling thread on a manual clock.
 * The constructor captures the standard streams, makes the folders and fills the init_args;
 * start() makes the engine from them. From then on settle() runs what is due and step_to() moves
 * the clock to the next due point, and run_until and run_until_idle repeat that step. Helpers that
 * read the queues or the tree take the document lock themselves. The destructor gives the streams
 * back last, after the engine is gone.
 */
#include "sequencer/testing/plugin_test_host.hpp"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "kerrow/async/watchdog.hpp"
#include "kerrow/xml/tree_consumer.hpp"
#include "sequencer/item.hpp"
#include "sequencer/item_queue.hpp"
#include "sequencer/sequencer_impl.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"
#include "trevo/xml/xml_io.hpp"

#ifndef TOLLARY_BIN_DIR
#error "TOLLARY_BIN_DIR (the build tree's bin folder) must be defined"
#endif

namespace tollary::schedule::testing {

namespace {

// A new folder below `parent` named prefix and six random characters.
std::filesystem::path make_temp_dir(std::filesystem::path const& parent, std::string const& prefix) {
    // mkdtemp writes the chosen characters over the X's in this string's own buffer, so after the
    // call it holds the real folder name.
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "plugin_test_host: cannot make " + pattern);
    return pattern;
}

std::filesystem::path find_plugin(std::string const& name) {
    if (name.find('/') != std::string::npos) return name;
    std::filesystem::path const bin = TOLLARY_BIN_DIR;
    // The order decides when both folders have a file of that name: the one in plugin wins.
    for (char const* folder : {"plugin", "test-plugin"}) {
        std::filesystem::path file = bin / folder / (name + ".qpx");
        if (std::filesystem::exists(file)) return file;
    }
    throw std::invalid_argument("plugin_test_host: no plug-in " + name + ".qpx in " + (bin / "plugin").string() +
                                " or " + (bin / "test-plugin").string() + " (is it built? add_dependencies)");
}

} // namespace

// -- helpers -----------------------------------------------------------------

int stepping_synchronizer::wait_until(kerrow::timer& timer, kerrow::time target) {
    kerrow::time const now = timer.now();
    // Noted before the clock moves, so the pair shows the reading at which the wait began. An item
    // for 1.000 s taken at 0.990 s gives (0.990, 1.000), and the clock then advances by 10 ms. A
    // target already reached leaves the clock alone, as it must not go back.
    waits.emplace_back(now, target);
    if (now < target) clock_->advance(target - now);
    return 1;
}

// -- construction ------------------------------------------------------------

plugin_test_host::plugin_test_host(std::string const& document_xml, std::vector<std::string> const& plugins) {
    // Done ahead of the try block, so the handler below always has both old buffers to put back.
    old_clog_ = std::clog.rdbuf(&clog_);
    old_cerr_ = std::cerr.rdbuf(&cerr_);
    try {
        temp_dir_ = make_temp_dir(std::filesystem::temp_directory_path(), "plugin-host-");
        data_dir_ = temp_dir_ / "data";
        std::filesystem::create_directory(data_dir_);
        // Beside bin/plugin, so that a plug-in's $ORIGIN/.. is still the
        // build tree's bin folder with every shared library in it.
        plugin_dir_ = make_temp_dir(TOLLARY_BIN_DIR, ".plugin-host-");
        for (std::string const& name : plugins) {
            std::filesystem::path const file = find_plugin(name);
            std::filesystem::path const link = plugin_dir_ / file.filename();
            // The engine is given only this folder of links, which is what limits it to the named
            // plug-ins. The target is made absolute because a relative one would be resolved from
            // the link's folder, not from the working directory.
            std::filesystem::create_symlink(std::filesystem::absolute(file), link);
            plugin_files_.emplace_back(name, link);
        }

        doc_ = scope_.document();
        {
            trevo::document_lock lock(doc_);
            std::istringstream in(document_xml);
            try {
                trevo::load_document(doc_, in);
            } catch (std::exception const& e) {
                throw std::invalid_argument(std::string("plugin_test_host: bad document XML: ") + e.what());
            }
            trevo::node top = root();
            if (!top || top->name() != "entry")
                throw std::invalid_argument("plugin_test_host: the document's root element must be <entry>");
            trevo::node settings = trevo::treeutil::acquire_child_element(top, "scheduler");
            // Only a missing entry is filled in; one that is present but empty stays as the
            // document has it.
            if (!trevo::treeutil::get_entry(settings, "filename")) {
                std::filesystem::path const file = temp_dir_ / "document.xml";
                // The temporary stream closes at the end of the statement, so the text is written
                // out before the path enters the tree.
                std::ofstream(file) << document_xml;
                trevo::treeutil::set_simple_text(trevo::treeutil::acquire_entry(settings, "filename"), file.string());
            }
        }

        log_target_ = std::make_shared<kerrow::memory_log_target>();
        logger_ = std::make_shared<kerrow::line_logger>("sequencer", 50);
        logger_->set_log_target(log_target_);
        clock_ = std::make_shared<kerrow::manual_clock>();
        // Read before anything advances the clock: now(), at() and run_until() all count from this
        // value.
        origin_ = clock_->now();
        core_ = std::make_shared<kerrow::asyncore>(logger_, clock_);
        // Long enough that no test meets it.
        watchdog_ = std::make_shared<kerrow::watchdog_impl>(kerrow::timedelta::seconds(3600));
        trevo::document_lock lock(doc_);
        // The timer, the synchronizer and the event loop share one clock object, so a single
        // advance moves all three together. The lock is held because the settings element is
        // looked up in the tree.
        args_ = sequencer::init_args()
                    .timer(clock_)
                    .sync(std::make_shared<stepping_synchronizer>(clock_))
                    .shared_core(core_)
                    .logger(logger_)
                    .root(trevo::treeutil::find_child_element(root(), "scheduler"))
                    .watchdog(watchdog_)
                    .plugin_directory(plugin_dir_)
                    .writable_data_directory(data_dir_);
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the folders and streams
        // are restored here. An empty path means that folder was not made yet, and the error code
        // keeps a failed removal from replacing the exception under way.
        std::error_code ignored;
        if (!plugin_dir_.empty()) std::filesystem::remove_all(plugin_dir_, ignored);
        if (!temp_dir_.empty()) std::filesystem::remove_all(temp_dir_, ignored);
        // The members, capture buffers included, are destroyed once this handler rethrows;
        // std::clog and std::cerr must not point at them by then.
        std::clog.rdbuf(old_clog_);
        std::cerr.rdbuf(old_cerr_);
        throw;
    }
}

plugin_test_host::~plugin_test_host() {
    // The engine is null when start() was never called; the linked plug-ins then have no context
    // to destroy.
    if (engine_) {
        trevo::document_lock lock(doc_);
        // Last created, first destroyed, and all while the engine still exists. A null context, as
        // when create threw in start(), is passed over.
        for (auto it = linked_.rbegin(); it != linked_.rend(); ++it)
            if (it->second) it->first->destroy(it->second);
    }
    if (engine_) engine_.destroy();
    // Drops the references held by the arguments, so that they do not keep the watchdog and the
    // core alive past the resets below.
    args_ = sequencer::init_args();
    if (watchdog_) watchdog_->stop();
    watchdog_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(plugin_dir_, ignored);
    std::filesystem::remove_all(temp_dir_, ignored);
    // The engine's threads are gone; the streams can go back.
    core_.reset();
    // Flushed while the capture buffers are still in place, so that pending output ends there and
    // not on the real streams.
    std::clog.flush();
    std::cerr.flush();
    std::clog.rdbuf(old_clog_);
    std::cerr.rdbuf(old_cerr_);
}

// -- start and run -----------------------------------------------------------

void plugin_test_host::start() {
    if (engine_) throw std::logic_error("plugin_test_host: started twice");
    engine_ = sequencer(args_);
    {
        trevo::document_lock lock(doc_);
        // The linked plug-ins are created before initialisation, so what they register is known by
        // the time the handler entries are made. The context is kept for initialize and destroy.
        for (auto& [definition, context] : linked_) context = definition->create(&engine_);
    }
    engine_.lock_and_reinitialize();
    {
        trevo::document_lock lock(doc_);
        engine_.impl().ensure_initialized();
        for (auto& [definition, context] : linked_) definition->initialize(context);
    }
    std::clog << "\nRunning initial logic.\n";
    settle();
}

// Gives nothing when all queues are empty and no delayed task waits. Only the front of each queue
// is looked at, which relies on the queues being ordered by moment.
std::optional<kerrow::time> plugin_test_host::next_due() const {
    if (!engine_) return std::nullopt;
    sequencer_impl const& e = engine_.impl();
    // A plug-in's own threads (device drivers) insert items under the
    // document lock.
    trevo::document_lock lock(doc_);
    std::optional<kerrow::time> due;
    auto consider = [&](kerrow::time t) {
        if (!due || t < *due) due = t;
    };
    // The same thresholds as the run loop: pre a pre_schedule ahead, run
    // 10 ms ahead (the synchronizer covers the rest), post at the moment.
    if (!e.pre_queue().empty()) {
        // With a preschedule of 4 s, an item for 10 s is due here at 6 s, in the run queue at
        // 9.990 s and in the post queue at 10 s.
        kerrow::time t = e.pre_queue().front().when().system();
        t -= kerrow::timedelta::from_seconds(e.preschedule());
        consider(t);
    }
    if (!e.run_queue.empty()) consider(e.run_queue.front().when().system() - kerrow::timedelta::milliseconds(10));
    if (!e.post_queue.empty()) consider(e.post_queue.front().when().system());
    // The event loop answers with a time span from now, unlike the queues, which hold moments;
    // hence the addition.
    if (auto d = core_->time_to_next_delayed_task()) consider(clock_->now() + *d);
    return due;
}

bool plugin_test_host::due_now() const {
    if (!engine_) return false;
    sequencer_impl const& e = engine_.impl();
    // These have no moment of their own, so next_due cannot report them and they are asked for
    // first.
    if (e.pending_document_tasks() > 0 || e.needs_initialization()) return true;
    std::optional<kerrow::time> due = next_due();
    return due && *due <= clock_->now();
}

bool plugin_test_host::idle() const {
    // Without an engine nothing can be pending, so run_until_idle returns true at once before
    // start().
    if (!engine_) return true;
    sequencer_impl const& e = engine_.impl();
    trevo::document_lock lock(doc_);
    return e.is_idle() && e.pending_document_tasks() == 0 && !e.needs_initialization();
}

void plugin_test_host::settle() {
    if (!engine_) return;
    // A few passes at most: work that stays due here is taken after the
    // next step of the clock. A phase that waits in its place for work off
    // the loop (item::go_on_after) is waited for in real time (up to a
    // minute), so the clock never moves past it.
    auto const limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (int pass = 0;; ++pass) {
        engine_.run(false, true);
        bool const waits = phases_wait();
        // With no phase waiting, the loop ends when nothing is due or after 100 passes (0 to 99),
        // so an item that keeps planning itself for now cannot hold it. While a phase waits, the
        // pass count does not matter and only the minute does.
        if (!waits && (!due_now() || pass >= 99)) return;
        if (waits) {
            // Measured on the steady clock because the manual one stands still during this loop.
            if (std::chrono::steady_clock::now() >= limit) return;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}

bool plugin_test_host::phases_wait() const {
    if (!engine_) return false;
    trevo::document_lock lock(doc_);
    return engine_.impl().phases_wait();
}

bool plugin_test_host::settle_until(std::function<bool()> const& done, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        settle();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked once more, since the last sleep may have let the condition come true. With `rounds` 0
    // this is the only check.
    return done();
}

void plugin_test_host::settle_until_quiet(std::function<std::size_t()> const& count) {
    std::size_t seen = count();
    for (int quiet = 0; quiet < 12;) {
        settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::size_t const now = count();
        // Counts equal readings in a row. After a first count of 3, the readings 3, 5, 5 give 1,
        // 0, 1, so any arrival starts the 12 rounds afresh.
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
}

// Callers must pass a limit later than now. With the clock at 2 s and a limit of 5 s, work due at
// 3.5 s moves it to 3.5 s, no work at all moves it to 5 s, and work overdue since 1.9 s moves it
// to 2.001 s. That least step keeps the callers' loops advancing.
void plugin_test_host::step_to(kerrow::time limit) {
    kerrow::time const now = clock_->now();
    kerrow::time next = std::min(next_due().value_or(limit), limit);
    // Something is due that the loop did not take yet: a millisecond on.
    if (next <= now) next = std::min(now + kerrow::timedelta::milliseconds(1), limit);
    clock_->advance(next - now);
    settle();
}

void plugin_test_host::run_until(double seconds) {
    kerrow::time const target = origin_ + kerrow::timedelta::from_seconds(seconds);
    // Work due now goes first, as it may plan items that change the next due point. The loop
    // compares with "less than" because a run phase can move the clock itself: for a target of
    // 0.995 s, an item for 1 s is taken at 0.990 s and its wait takes the clock to 1 s.
    settle();
    while (clock_->now() < target) step_to(target);
}

bool plugin_test_host::run_until_idle(double limit_seconds) {
    // Counted from the present clock reading, while run_until counts from the start.
    kerrow::time const limit = clock_->now() + kerrow::timedelta::from_seconds(limit_seconds);
    settle();
    while (!idle()) {
        // Checked after idle(), so an engine that becomes idle exactly at the limit still gives
        // true.
        if (clock_->now() >= limit) return false;
        step_to(limit);
    }
    return true;
}

// -- clock -------------------------------------------------------------------

double plugin_test_host::now() const { return kerrow::as_seconds(clock_->now() - origin_); }

moment plugin_test_host::at(double seconds) const {
    return moment(origin_ + kerrow::timedelta::from_seconds(seconds));
}

// -- document ----------------------------------------------------------------

trevo::node plugin_test_host::root() const { return trevo::treeutil::find_child_element(doc_.as_node(), "entry"); }

// A missing entry and an empty one both give ""; exists() tells them apart.
std::string plugin_test_host::text(std::string const& path) {
    trevo::document_lock lock(doc_);
    trevo::node n = trevo::treeutil::get_entry(root(), path);
    return n ? trevo::treeutil::simple_flatten(n) : std::string();
}

std::string plugin_test_host::attribute(std::string const& path, std::string const& name) {
    trevo::document_lock lock(doc_);
    trevo::node n = trevo::treeutil::get_entry(root(), path);
    return n ? n->get_attribute(name) : std::string();
}

bool plugin_test_host::exists(std::string const& path) {
    trevo::document_lock lock(doc_);
    return static_cast<bool>(trevo::treeutil::get_entry(root(), path));
}

std::string plugin_test_host::xml(std::string const& path) {
    trevo::document_lock lock(doc_);
    std::ostringstream out;
    trevo::write_compact_xml(trevo::treeutil::get_entry(root(), path), out);
    return out.str();
}

trevo::node plugin_test_host::insert(std::string const& path, std::string const& xml) {
    trevo::document_lock lock(doc_);
    trevo::node parent = trevo::treeutil::acquire_entry(root(), path);
    trevo::node made = trevo::treeutil::xml_to_element(doc_, xml);
    if (!parent || !made) throw std::invalid_argument("plugin_test_host: cannot insert at " + path);
    // Inserting before the null node appends, so the element becomes the last child.
    parent->insert_before(made, trevo::node::null);
    return made;
}

// -- output ------------------------------------------------------------------

std::size_t plugin_test_host::log_count(std::string_view needle) const {
    // One copy is searched throughout, so lines logged meanwhile by other threads do not disturb
    // the count.
    std::string const all = log();
    // An empty needle is found at every position and would never move the search below forward.
    if (needle.empty()) return 0;
    std::size_t n = 0;
    // The search resumes behind each match, so matches do not overlap: "aa" counts twice in "aaaa"
    // and once in "aaa".
    for (std::size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) ++n;
    return n;
}

void plugin_test_host::clear_std_streams() {
    clog_.clear();
    cerr_.clear();
}

std::filesystem::path plugin_test_host::plugin_file(std::string const& name) const {
    // Compared with the name exactly as the constructor got it, so a plug-in given as a path is
    // found by that path. The result is the link in the host's folder, or an empty path for an
    // unknown name.
    for (auto const& [given, file] : plugin_files_)
        if (given == name) return file;
    return std::filesystem::path();
}

} // namespace tollary::schedule::testing
