#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string_view>
#include <thread>

namespace tollary {

// The reason an end line gives for a stop signal: SIGINT "Ctrl-C caught",
// SIGQUIT "Ctrl-Break caught", SIGHUP "Ctrl-Close caught" (the terminal went
// away), SIGTERM "Shutdown" (also the service manager's stop); any other
// number "Unknown signal".
std::string_view signal_reason(int signal_number);

// Writes "Service end - [", the reason and "]\n"; returns `out`.
std::ostream& write_end_message(std::ostream& out, std::string_view reason);

// What a stop signal does to the program. The stop function is set by the
// mode that runs the engine: it stops the runner when it runs and answers
// whether it did (for example
//   [&runner] { if (!runner.is_running()) return false; runner.stop(); return true; }).
class console_control {
public:
    using stop_function = std::function<bool()>;

    // End lines go to `end_stream` (std::cerr unless told otherwise).
    console_control();
    explicit console_control(std::ostream& end_stream);

    // Replaces the stop function; an empty one means nothing can be stopped.
    // Once it returns, the previous function is not running and will not be
    // called again, so it may then refer to a runner that is going away.
    void set_stop_function(stop_function stop);

    // One stop signal: writes the end line with the signal's reason, calls the
    // stop function, marks the end as reported, and when something was
    // stopped also marks the stop as made by a control event. Answers
    // whether something was stopped. Once the stop function has stopped
    // something, a further signal is the same stop (true, with no line and
    // no call) until the stop function is replaced or the mark cleared.
    bool handle_signal(int signal_number);

    // An end line was written by handle_signal; the mode then writes no
    // "normal" one.
    bool end_reported() const { return end_reported_.load(); }
    bool stopped_by_control_event() const { return stopped_by_control_event_.load(); }
    void clear_stopped_by_control_event() {
        stopped_by_control_event_ = false;
        stop_made_ = false;
    }

private:
    std::ostream& end_stream_;
    std::mutex mutex_; // held while the stop function is replaced or called
    stop_function stop_;
    std::atomic<bool> end_reported_{false};
    std::atomic<bool> stopped_by_control_event_{false};
    // The stop function stopped something: later signals are that stop.
    std::atomic<bool> stop_made_{false};
};

// Ends the process the way the signal would have without a handler: restores
// the default action and raises it on the calling thread.
void terminate_by_signal(int signal_number);

// The thread that takes the stop signals SIGINT, SIGTERM, SIGHUP and SIGQUIT
// with sigwait and hands them to a console_control. When a signal stopped
// nothing (no engine running yet, or any more), `unhandled` gets it; by
// default that ends the process as the signal's default action would.
//
// The constructor blocks the four signals in the calling thread, and threads
// inherit the mask: construct it before any other thread exists, or a thread
// created earlier may take a signal with its default action.
class signal_thread {
public:
    using unhandled_function = std::function<void(int)>;

    explicit signal_thread(console_control& control, unhandled_function unhandled = terminate_by_signal);
    // Ends the thread and gives the constructing thread its old mask back
    // (destroy it on the thread that made it).
    ~signal_thread();
    signal_thread(signal_thread const&) = delete;
    signal_thread& operator=(signal_thread const&) = delete;

    // The waiting thread, for pthread_kill.
    pthread_t native_handle() { return thread_.native_handle(); }
    static sigset_t stop_signals();

private:
    void wait_loop();

    console_control& control_;
    unhandled_function unhandled_;
    sigset_t previous_mask_;
    std::atomic<bool> ending_{false};
    std::thread thread_;
};

} // namespace tollary
