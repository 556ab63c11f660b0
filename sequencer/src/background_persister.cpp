/*
 * Writes parts of a document to files on a background thread. A request takes a snapshot under the
 * document lock and queues it, either in a map of pending files or in a queue of immediate ones.
 * The loop empties the immediate queue on every pass, and the pending map as one batch when it is
 * due, with a pause that grows with the time the last batch took. Failed writes go back to the
 * pending map. Each queue has its own mutex, and neither is held during a write.
 */
#include "sequencer/background_persister.hpp"

#include <cstdint>
#include <filesystem>
#include <istream>
#include <stdexcept>
#include <system_error>

#include "kerrow/async/thread_name.hpp"
#include "kerrow/xml/utf8_xmlchar_checker.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/xml/persist.hpp"
#include "trevo/xml/persist_ostream.hpp"

namespace tollary::schedule {

void validate_persisted_file(std::istream& in, std::shared_ptr<kerrow::logger_base> logger) {
    // A stream that could not be opened also ends up here, because peek then returns end of file
    // as well.
    if (in.peek() == std::istream::traits_type::eof()) throw std::runtime_error("Empty file written.");
    kerrow::utf8_xmlchar_checker checker;
    std::uint64_t count = 0;
    char buffer[64 * 1024];
    for (;;) {
        in.read(buffer, sizeof buffer);
        // The last read usually comes up short and sets the fail bit, so its bytes are checked
        // before the stream's state. A file of 100,000 bytes is read as 65,536 and then 34,464.
        std::streamsize const got = in.gcount();
        for (std::streamsize i = 0; i < got; ++i) {
            ++count;
            if (!checker.check_byte(static_cast<unsigned char>(buffer[i])))
                throw std::runtime_error("Bad UTF-8 in written file.");
        }
        if (!in) break;
    }
    if (in.bad() || !in.eof()) throw std::runtime_error("Couldn't verify whole file.");
    // Every byte may be acceptable so far and the file still stop in the middle of a multi-byte
    // character.
    if (checker.incomplete()) throw std::runtime_error("Incomplete file written.");
    if (logger && logger->should_log(50))
        logger->stream(50) << "Persist completed (" << count << " bytes verified)\n";
}

// -- persist_loop ------------------------------------------------------------

persist_loop::clock::duration persist_loop::batch_delay(clock::duration took) {
    // A batch that took 2 seconds is followed by a pause of 20, one that took 7 minutes by an hour
    // instead of 70 minutes. A clock set back during the batch gives a negative time, which
    // becomes no pause.
    clock::duration const delay = took * 10;
    if (delay < clock::duration::zero()) return clock::duration::zero();
    if (delay > std::chrono::hours(1)) return std::chrono::hours(1);
    return delay;
}

// The logger must not be null, as the loop uses it without a check. An empty clock means the real
// one, and an empty writer means writing XML to the file.
persist_loop::persist_loop(kerrow::logger_ptr logger, clock_function clock, writer_function writer)
    : looping_function_with_sleep(1000), write_logger_(logger), logger_(std::move(logger)), clock_(std::move(clock)),
      writer_(std::move(writer)) {}

persist_loop::clock::time_point persist_loop::now() const { return clock_ ? clock_() : clock::now(); }

void persist_loop::persist(trevo::subtree_location location, std::string const& file) {
    std::lock_guard lock(pending_mutex_);
    // A later request for the same file replaces the waiting one, so a batch writes each file
    // once, with the latest snapshot.
    pending_[file] = std::move(location);
}

void persist_loop::persist_now(trevo::subtree_location location, std::string const& file) {
    std::lock_guard lock(immediate_mutex_);
    // Immediate requests are not merged: two for one file are both written, in the order they
    // came.
    immediate_.push_back(request{std::move(location), file});
}

std::size_t persist_loop::pending_count() const {
    std::lock_guard lock(pending_mutex_);
    return pending_.size();
}

std::size_t persist_loop::immediate_count() const {
    std::lock_guard lock(immediate_mutex_);
    return immediate_.size();
}

void persist_loop::begin(kerrow::thread::thread_handle const& self) {
    looping_function_with_sleep::begin(self);
    if (std::error_code ec = kerrow::thread::set_current_thread_background_mode(); ec && logger_->should_log(20))
        logger_->stream(20) << "Couldn't set lowest thread priority.\n  " << ec.message() << "\n";
}

void persist_loop::iterate() {
    drain_immediate();
    using seconds = std::chrono::duration<double>;
    // The two time fields have no lock, so iterate, flush and end belong on the loop's thread. A
    // negative time since the last write means that the clock was set back; without that check the
    // batch could wait until the clock caught up. The limit of 3600 seconds matches the longest
    // pause batch_delay gives. Each flush sets both fields anew from the current clock.
    clock::time_point const t = now();
    double const since = seconds(t - last_write_).count();
    double const until = seconds(next_due_ - t).count();
    if (since < 0) {
        if (logger_->should_log(20))
            logger_->stream(20) << "Bad time since last persist (negative): " << since
                                << "\n  Persisting immediately.\n";
        flush();
    } else if (until > 3600) {
        if (logger_->should_log(20))
            logger_->stream(20) << "Bad time until next persist (too large): " << until
                                << "\n  Persisting immediately.\n";
        flush();
    } else if (until <= 0) {
        flush();
    }
}

void persist_loop::end() {
    // The last writes are what the program waits for at exit: no longer
    // behind the machine's other I/O.
    if (std::error_code ec = kerrow::thread::set_current_thread_normal_mode(); ec && logger_->should_log(20))
        logger_->stream(20) << "Couldn't set exit thread priority.\n  " << ec.message() << "\n";
    // The immediate queue goes first, so that a request failing there can get another attempt in
    // the flush that follows.
    drain_immediate();
    flush();
}

void persist_loop::drain_immediate() {
    for (;;) {
        request r;
        {
            std::lock_guard lock(immediate_mutex_);
            if (immediate_.empty()) return;
            r = std::move(immediate_.front());
            immediate_.pop_front();
        }
        // The failed request moves to the pending map rather than back to this queue; otherwise a
        // file that cannot be written would keep this loop from ending.
        if (!write(r.location, r.file)) keep_for_retry(std::move(r.location), r.file);
    }
}

void persist_loop::flush() {
    std::map<std::string, trevo::subtree_location> taken;
    {
        std::lock_guard lock(pending_mutex_);
        // Swapping the map out keeps the lock short: callers can queue new requests while the
        // batch is being written, and those wait for the next one.
        taken.swap(pending_);
    }
    clock::time_point const start = now();
    for (auto& [file, location] : taken)
        if (!write(location, file)) keep_for_retry(std::move(location), file);
    last_write_ = now();
    // Failed writes count towards the time taken too. An empty batch takes next to no time, so the
    // next pass is due almost at once and new requests are not held up.
    next_due_ = last_write_ + batch_delay(last_write_ - start);
    if (std::chrono::duration<double> const delay = next_due_ - last_write_;
        delay > std::chrono::seconds(60) && logger_->should_log(40))
        logger_->stream(40) << "Will continue processing non-immediate persists in " << delay.count()
                            << " seconds.\n";
}

bool persist_loop::write(trevo::subtree_location const& location, std::string const& file) {
    if (logger_->should_log(50)) logger_->stream(50) << "Persisting TREVO path " << location.path << "\n";
    try {
        if (writer_) {
            writer_(location, file);
        } else {
            // The stream lives inside the try block, so it is already destroyed when the handler
            // below removes the partial file.
            trevo::persist_ostream out(file, write_logger_);
            out.set_validator(&validate_persisted_file);
            trevo::persist_to_xml(location, out);
        }
        return true;
    } catch (std::exception const& e) {
        // The target still holds its previous content: the stream replaces
        // it only with a complete, checked file. What was written of the
        // new one goes.
        if (!writer_) {
            std::error_code ignored;
            std::filesystem::remove(file + ".part", ignored);
        }
        if (logger_->should_log(20))
            logger_->stream(20) << "Persist to " << file << " aborted\n  " << e.what() << "\n";
        return false;
    }
}

void persist_loop::keep_for_retry(trevo::subtree_location location, std::string const& file) {
    bool kept = false;
    {
        std::lock_guard lock(pending_mutex_);
        // An entry that reached the map while flush was writing holds a later snapshot, so
        // try_emplace leaves it and drops the failed one.
        kept = pending_.try_emplace(file, std::move(location)).second;
    }
    if (kept && logger_->should_log(40)) logger_->stream(40) << "Will write " << file << " again with the next batch.\n";
}

// -- background_persister ----------------------------------------------------

background_persister::background_persister(trevo::document doc, std::shared_ptr<kerrow::logger_base> logger)
    : background_persister(std::move(doc), std::move(logger), persist_loop::clock_function(),
                           persist_loop::writer_function()) {}

// The loop is built from logger_ and the runner from loop_, so the members must stay declared in
// that order. The logger passed in must not be null.
background_persister::background_persister(trevo::document doc, std::shared_ptr<kerrow::logger_base> logger,
                                           persist_loop::clock_function clock, persist_loop::writer_function writer)
    : logger_(logger->create_sublogger("background_persister", -1)), document_(std::move(doc)),
      loop_(std::make_shared<persist_loop>(logger_, std::move(clock), std::move(writer))),
      runner_(std::make_unique<kerrow::thread::scoped_thread_loop_runner>(loop_, "persist loop")) {}

// The runner goes first, while the loop, the document and the logger still exist.
background_persister::~background_persister() { runner_.reset(); }

trevo::subtree_location background_persister::locate(std::string const& path, char const* what) {
    // The lock covers only the lookup and the snapshot; the request is queued after it is
    // released. A path that is not found gives a location with a null snapshot, which persist and
    // persist_now check before queueing.
    trevo::document_lock lock(document_);
    trevo::node n = trevo::treeutil::get_entry(document_.as_node(), path);
    if (!n) {
        if (logger_->should_log(20)) logger_->stream(20) << "Path " << path << " not found. " << what << "\n";
        return {};
    }
    return trevo::subtree_location{path, n->create_snapshot()};
}

void background_persister::persist(std::string const& path, std::string const& file) {
    trevo::subtree_location location = locate(path, "Cannot persist!");
    if (location.snapshot) loop_->persist(std::move(location), file);
}

void background_persister::persist_now(std::string const& path, std::string const& file) {
    trevo::subtree_location location = locate(path, "Cannot persist now!");
    if (location.snapshot) loop_->persist_now(std::move(location), file);
}

} // namespace tollary::schedule
