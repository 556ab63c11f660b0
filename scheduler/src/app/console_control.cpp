#include "scheduler/console_control.hpp"

#include <iostream>

#include "kerrow/async/thread_name.hpp"

namespace tollary {

std::string_view signal_reason(int signal_number) {
    switch (signal_number) {
    case SIGINT:
        return "Ctrl-C caught";
    case SIGQUIT:
        return "Ctrl-Break caught";
    case SIGHUP:
        return "Ctrl-Close caught";
    case SIGTERM:
        return "Shutdown";
    default:
        return "Unknown signal";
    }
}

std::ostream& write_end_message(std::ostream& out, std::string_view reason) {
    out << "Service end - [" << reason << "]\n";
    return out;
}

console_control::console_control() : console_control(std::cerr) {}

console_control::console_control(std::ostream& end_stream) : end_stream_(end_stream) {}

void console_control::set_stop_function(stop_function stop) {
    stop_function previous;
    {
        std::lock_guard lock(mutex_);
        previous.swap(stop_);
        stop_ = std::move(stop);
        stop_made_ = false;
    }
    // `previous` goes here, outside the lock.
}

bool console_control::handle_signal(int signal_number) {
    // The stop an earlier signal made is under way: this is the same stop
    // (a terminal's Ctrl-C reaches a server run by run.sh directly and once
    // more through run.sh). Nothing more is written, and it is never taken
    // for a signal that stopped nothing, which would end the program by the
    // signal in the middle of its write-back.
    if (stop_made_) return true;
    write_end_message(end_stream_, signal_reason(signal_number));
    end_stream_.flush();
    bool stopped = false;
    {
        std::lock_guard lock(mutex_);
        if (stop_) stopped = stop_();
        if (stopped) stop_made_ = true;
    }
    end_reported_ = true;
    if (stopped) stopped_by_control_event_ = true;
    return stopped;
}

void terminate_by_signal(int signal_number) {
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal_number);
}

sigset_t signal_thread::stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, s);
    return set;
}

signal_thread::signal_thread(console_control& control, unhandled_function unhandled)
    : control_(control), unhandled_(unhandled ? std::move(unhandled) : terminate_by_signal) {
    sigset_t set = stop_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_mask_);
    thread_ = std::thread([this] { wait_loop(); });
}

signal_thread::~signal_thread() {
    ending_ = true;
    // Any of the waited-for signals wakes the thread; aimed at it alone, it
    // reaches no other thread and no handler.
    ::pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
    ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

void signal_thread::wait_loop() {
    kerrow::thread::set_current_thread_name("signals");
    sigset_t set = stop_signals();
    for (;;) {
        int signal_number = 0;
        if (::sigwait(&set, &signal_number) != 0) continue;
        if (ending_) return;
        try {
            if (!control_.handle_signal(signal_number)) unhandled_(signal_number);
        } catch (std::exception const& e) {
            std::cerr << "Stop signal handling failed: " << e.what() << "\n";
        } catch (...) {
            std::cerr << "Stop signal handling failed\n";
        }
    }
}

} // namespace tollary
