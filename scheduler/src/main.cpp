// The scheduler program: start-up, the engine run in console or service
// mode, and the orderly end on a stop signal.

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/log/logger.hpp"
#include "scheduler/application.hpp"
#include "scheduler/console_control.hpp"
#include "scheduler/single_instance.hpp"
#include "scheduler/systemd_notify.hpp"
#include "sequencer/scheduler_runner.hpp"

namespace {

using tollary::schedule::scheduler_runner;

// TOLLARY_LOCK_FILE names another single-instance lock file than the
// system's, so that tests on one machine do not meet each other.
std::vector<std::filesystem::path> lock_files() {
    if (char const* file = std::getenv("TOLLARY_LOCK_FILE"); file && *file) return {std::filesystem::path(file)};
    return tollary::single_instance_lock::default_lock_files();
}

// TOLLARY_TEST_STALL_ENGINE_SECONDS=N: a test hook that blocks the engine
// thread for N seconds, two seconds into the main loop, so that the
// watchdog's report and the stack listing of a stalled engine can be seen.
// Armed as the main loop begins: a stall during a slow initial logic would
// come before the crash-report companion that lists the stack.
void arm_test_stall(scheduler_runner& runner) {
    char const* text = std::getenv("TOLLARY_TEST_STALL_ENGINE_SECONDS");
    if (!text || !*text) return;
    char* end = nullptr;
    long const seconds = std::strtol(text, &end, 10);
    if (*end != '\0' || seconds <= 0 || seconds > 3600) return;
    runner.set_main_loop_hook([&runner, seconds] {
        runner.event_loop().add_delayed_task([seconds] { std::this_thread::sleep_for(std::chrono::seconds(seconds)); },
                                             "test stall", kerrow::timedelta::seconds(2));
    });
}

// Descriptors 0 to 2 that the program was started without are taken by
// /dev/null, write-only, before anything else is opened: otherwise the
// first file the program opens (a lock, a log) would become its standard
// input or output. The console sees a write-only descriptor 0 as no input.
void reserve_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int const taken = ::open("/dev/null", O_WRONLY);
        if (taken >= 0 && taken != fd) ::close(taken);
    }
}

// Clears the stop function before the runner it refers to goes away.
struct stop_function_guard {
    tollary::console_control& control;
    ~stop_function_guard() { control.set_stop_function(nullptr); }
};

// Threads that set no logger of their own log to the program's logger
// (its files), not only to the console; cleared before the logger goes.
struct fallback_logger_guard {
    explicit fallback_logger_guard(kerrow::logger_ptr logger) { kerrow::set_fallback_logger_context(std::move(logger)); }
    ~fallback_logger_guard() { kerrow::set_fallback_logger_context(nullptr); }
};

} // namespace

// glibc's heap set for the engine thread's latency rather than for the
// least memory held.
void tune_the_heap() {
    // Small frees go back to the heap at once, not into glibc's fast bins:
    // once the engine had let go of many items, the next large allocation
    // or free merged every fast bin in one go, 6-10 ms on the engine
    // thread. The per-thread caches still serve the small sizes.
    mallopt(M_MXFAST, 0);
    // No heap is trimmed: once a large subtree or a long event line went,
    // handing the tens of megabytes at a heap's top back to the kernel held
    // the thread whose free came last, the engine's for 5-17 ms. What is
    // freed stays for the next use; large buffers give their pages back on a
    // thread of their own (kerrow::give_back).
    mallopt(M_TRIM_THRESHOLD, -1);
    // Fixing the trim threshold fixes this one too (no longer adjusted as
    // buffers come and go): at the most the adjustment reaches, so that
    // buffers up to 32 MiB come from the heap rather than from mappings of
    // their own that every free unmaps.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

int main(int argc, char** argv) {
    tune_the_heap();
    // A write to a pipe or socket whose reader is gone fails with EPIPE
    // rather than ending the program: under `./run.sh 2>&1 | tee log` a
    // terminal's Ctrl-C ends tee first, and the end line alone would kill
    // the server before its write-back. Set before any thread exists.
    ::signal(SIGPIPE, SIG_IGN);
    reserve_standard_descriptors();
    // The standard streams get their line buffers before any other thread
    // exists, so that the signal thread's end line never meets a buffer
    // being exchanged; logging set-up later only names their logger.
    kerrow::line_logger::install_standard_stream_buffers();
    // No thread may exist before the signal thread blocks the stop signals.
    tollary::application_impl app(lock_files());
    tollary::console_control control;
    tollary::signal_thread signals(control, [&app](int s) {
        app.logger()->flush();
        tollary::terminate_by_signal(s);
    });

    if (auto code = app.start(argc, argv)) return static_cast<int>(*code);

    auto runner = std::make_unique<scheduler_runner>(app.xml_file(), app.data_directory().string(), app.logger());
    runner->enable_persisting(app.persisting());
    runner->set_pre_schedule(app.pre_schedule());
    runner->set_rounds_without_sleep(app.rounds_without_sleep());
    runner->set_deprecation(app.deprecation());
    runner->set_watchdog(app.watchdog());
    runner->set_http_client_timeout(app.http_client_timeout());
    runner->set_crashtrail_server_console(app.console_log());

    kerrow::scoped_logger_context context(app.logger());
    fallback_logger_guard fallback(app.logger());
    stop_function_guard guard{control};
    control.set_stop_function([&] {
        if (!runner->is_running()) return false;
        if (app.service()) tollary::systemd::notify_stopping("Stopping");
        runner->stop();
        return true;
    });
    control.clear_stopped_by_control_event();
    app.print_mode_header(app.service() ? "service mode" : "console mode");

    try {
        runner->initialize();
    } catch (std::exception const& e) {
        // Nothing has been written; the document stays as it is on disk.
        std::cerr << "Tollary could not start: " << e.what() << "\n";
        return tollary::exit_engine_failed;
    }
    if (app.service()) tollary::systemd::notify_ready("Running");
    arm_test_stall(*runner);

    int code = tollary::exit_normal;
    if (!control.stopped_by_control_event()) {
        try {
            runner->run();
        } catch (std::exception const& e) {
            // The document in memory is still written back below.
            std::cerr << "The engine stopped with an error: " << e.what() << "\n";
            code = tollary::exit_engine_failed;
        }
    }
    if (app.service()) tollary::systemd::notify_stopping("Stopping");
    runner->exit();
    control.set_stop_function(nullptr);
    if (!control.end_reported()) tollary::write_end_message(std::cerr, "normal");
    return code;
}
