#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "kerrow/async/thread_loop.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/persister.hpp"
#include "trevo/document.hpp"
#include "trevo/xml/subtree_location.hpp"

namespace tollary::schedule {

// The check a written document file must pass before it replaces the old
// one: not empty, valid UTF-8 of XML characters, not ending inside a
// character. Throws std::runtime_error ("Empty file written.", "Bad UTF-8
// in written file.", "Incomplete file written.", "Couldn't verify whole
// file."); logs "Persist completed (N bytes verified)" at level 50.
void validate_persisted_file(std::istream& in, std::shared_ptr<kerrow::logger_base> logger);

// The body of the "persist loop" thread: writes snapshots to files.
// Immediate requests are written at the next pass in the order queued;
// batched ones are kept per file (the latest wins) and written together,
// in file-name order, when due: about once a second while writing is
// quick, otherwise ten times as long as the last batch took (at most an
// hour), measured on a monotonic clock to the microsecond. A write that fails is logged and tried again with the next batch,
// unless a newer request for the file came in meanwhile.
//
// persist and persist_now may be called from any thread; the other
// operations belong to the loop's thread.
class persist_loop : public kerrow::thread::looping_function_with_sleep {
public:
    using clock = std::chrono::steady_clock;
    // The time the loop reads (clock::now by default).
    using clock_function = std::function<clock::time_point()>;
    // Writes one request; throws std::exception to fail it. The default
    // goes through trevo::persist_ostream with validate_persisted_file.
    using writer_function = std::function<void(trevo::subtree_location const& location, std::string const& file)>;

    explicit persist_loop(kerrow::logger_ptr logger, clock_function clock = clock_function(),
                          writer_function writer = writer_function());

    // Any thread.
    void persist(trevo::subtree_location location, std::string const& file);
    void persist_now(trevo::subtree_location location, std::string const& file);

    // Enters background mode.
    void begin(kerrow::thread::thread_handle const& self) override;
    // The immediate queue, then the batch when it is due.
    void iterate() override;
    // Leaves background mode and writes everything still queued or pending.
    void end() override;
    // Writes every pending batched request now and sets the next due time.
    void flush();
    // The wait after a batch that took `took`: ten times as long, never
    // negative, at most an hour.
    static clock::duration batch_delay(clock::duration took);

    clock::time_point last_write_time() const noexcept { return last_write_; }
    clock::time_point next_due_time() const noexcept { return next_due_; }
    std::size_t pending_count() const;
    std::size_t immediate_count() const;

private:
    struct request {
        trevo::subtree_location location;
        std::string file;
    };

    void drain_immediate();
    // False when the write failed (it was logged).
    bool write(trevo::subtree_location const& location, std::string const& file);
    // A failed request waits for the next batch unless a newer one is there.
    void keep_for_retry(trevo::subtree_location location, std::string const& file);
    clock::time_point now() const;

    mutable std::mutex immediate_mutex_;
    std::deque<request> immediate_;
    mutable std::mutex pending_mutex_;
    std::map<std::string, trevo::subtree_location> pending_;
    clock::time_point last_write_{};
    clock::time_point next_due_{};
    kerrow::logger_ptr write_logger_;
    kerrow::logger_ptr logger_;
    clock_function clock_;
    writer_function writer_;
};

// The engine's persister: takes a snapshot of the subtree at a path (under
// the document lock, which it takes itself when the caller has not) and
// hands it to a persist_loop on its own thread "persist loop". Destruction
// stops the thread after it has written everything still queued or
// pending.
class background_persister : public persister {
public:
    background_persister(trevo::document doc, std::shared_ptr<kerrow::logger_base> logger);
    // With the loop's clock and writer (for tests).
    background_persister(trevo::document doc, std::shared_ptr<kerrow::logger_base> logger,
                         persist_loop::clock_function clock, persist_loop::writer_function writer);
    ~background_persister() override;
    background_persister(background_persister const&) = delete;
    background_persister& operator=(background_persister const&) = delete;

    // Paths are resolved from the document node: "/" is the whole document.
    void persist(std::string const& path, std::string const& file) override;
    void persist_now(std::string const& path, std::string const& file) override;

private:
    // The location of the path, or an empty snapshot after logging why not.
    trevo::subtree_location locate(std::string const& path, char const* what);

    kerrow::logger_ptr logger_;
    trevo::document document_;
    std::shared_ptr<persist_loop> loop_;
    std::unique_ptr<kerrow::thread::scoped_thread_loop_runner> runner_; // last: joined first
};

} // namespace tollary::schedule
