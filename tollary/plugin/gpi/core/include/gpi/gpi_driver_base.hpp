#pragma once

// Base of the GPI drivers. The actor calls set_offset, listen (on its
// listener thread), set_relay (engine thread, document lock held) and
// stop (engine thread, document lock held). A listener's change of the
// tree looks at the stop under the document lock, so it is wholly before
// the stop or never made: whatever point the stop finds the listener at,
// nothing it reads after the stop, or had read and not yet reported,
// reaches the tree. The shared operations turn an input change into
// tree logic: the trigger "DH<n>" or "DL<n>" (the entry's own child, else
// below `baseentry`), the `default` trigger as an item with the variables
// level, pin and __protocol_transport_label__, and the line's level in
// `linestatus/in` (below the `statusentry` prefix).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "kerrow/log/logger.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class gpi_driver_base {
public:
    // Keeps the entry; makes `in_lines` and `out_lines` (empty) and clears
    // the entry's own line status. Engine thread, document lock held.
    gpi_driver_base(schedule::sequencer const& engine, trevo::node const& entry);
    virtual ~gpi_driver_base();
    gpi_driver_base(gpi_driver_base const&) = delete;
    gpi_driver_base& operator=(gpi_driver_base const&) = delete;

    virtual void set_offset(int offset);
    // The listener thread's body; returns soon after stop().
    virtual void listen() = 0;
    virtual void stop();
    virtual void set_relay(int value, bool high) = 0;
    // For a box whose relays are the bits of one output register that
    // set_relay sends whole (value: the register): how many relays it
    // has. 0 (the default): set_relay takes one relay and its level.
    virtual int register_relays() const { return 0; }

    // Listener thread; takes the document lock, and does nothing once
    // stopped. `line` counts from 0 without the offset, `level` 0 or 1.
    // What the triggers throw fails this change alone (serve_event); the
    // line's level is written all the same.
    void report_input_change(int line, int level);
    // One event of the listener (an input change, a frame, an initial
    // status): whatever its work throws is logged once at level 20 ("GPI
    // handler could not handle WHAT: REASON"), and the listener goes on
    // with the next event. True when the work ended without a throw.
    template <class Work>
    bool serve_event(std::string const& what, Work&& work) {
        try {
            std::forward<Work>(work)();
            return true;
        } catch (...) {
            event_failed(what, std::current_exception());
            return false;
        }
    }
    void run_trigger(std::string const& name);
    void run_default_trigger(std::string const& name);
    // Document lock held by the caller (or the engine thread).
    void set_input_status(int line, bool high);
    void set_output_status(int line, bool high);
    std::string display_name() const;
    void clear_line_status();

    trevo::node const& entry() const noexcept { return entry_; }
    kerrow::logger_ptr const& logger() const noexcept { return logger_; }
    int offset() const noexcept { return offset_; }
    bool stopping() const noexcept { return stop_.load(); }
    std::atomic<bool> const& stop_flag() const noexcept { return stop_; }
    schedule::weak_sequencer engine() const { return engine_; }
    void log(int level, std::string const& text) const;
    // Sets `status` to "error: " + text under the document lock (unless
    // stopped by then): the listener ended while nobody asked it to.
    void report_listener_end(std::string const& text);

protected:
    // Waits `span` or until stop(), whichever comes first.
    void sleep_unless_stopped(std::chrono::microseconds span);

    // Keeps error reports of the two threads apart.
    std::mutex report_mutex_;

private:
    void set_status(std::string const& list, int line, bool high);
    void event_failed(std::string const& what, std::exception_ptr const& error) const;

    kerrow::logger_ptr logger_;
    schedule::weak_sequencer engine_;
    trevo::node entry_;
    int offset_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex sleep_mutex_;
    std::condition_variable sleep_cv_;
};

} // namespace tollary::plugin
