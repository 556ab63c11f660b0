#include "kerrow/async/thread_name.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kerrow::thread {

std::string kernel_thread_name(std::string_view name) {
    constexpr std::size_t limit = 15;
    if (name.size() <= limit) return std::string(name);
    std::size_t cut = limit;
    // Step back over continuation bytes so the cut falls between characters.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
    std::string kept = kernel_thread_name(name);
    ::pthread_setname_np(::pthread_self(), kept.c_str());
}

std::string get_current_thread_name() {
    char buf[64] = {};
    if (::pthread_getname_np(::pthread_self(), buf, sizeof buf) != 0) return std::string();
    return buf;
}

namespace {

// ioprio_set(IOPRIO_WHO_PROCESS, tid, value) for the calling thread; glibc has no wrapper.
constexpr int ioprio_who_process = 1;
constexpr int ioprio_class_shift = 13;
constexpr int ioprio_class_best_effort = 2;
constexpr int ioprio_lowest_best_effort_level = 7;

// How far background mode raises the nice value: a thread one step below
// the others still gets most of a fair share on a busy CPU.
constexpr int background_nice_step = 1;

int set_own_io_priority(int value) {
    return static_cast<int>(::syscall(SYS_ioprio_set, ioprio_who_process, static_cast<int>(::gettid()), value));
}

// On Linux the nice value belongs to the thread: PRIO_PROCESS with a
// thread id changes that thread alone. Never above 19.
std::error_code raise_own_nice_value(int step) {
    id_t const tid = static_cast<id_t>(::gettid());
    errno = 0;
    int const now = ::getpriority(PRIO_PROCESS, tid);
    if (now == -1 && errno != 0) return std::error_code(errno, std::generic_category());
    int const wanted = now + step > 19 ? 19 : now + step;
    if (::setpriority(PRIO_PROCESS, tid, wanted) != 0) return std::error_code(errno, std::generic_category());
    return {};
}

} // namespace

std::error_code set_current_thread_background_mode() {
    std::error_code first;
    // SCHED_BATCH keeps the thread from preempting others when it wakes;
    // its share of a busy CPU is still its nice value's. SCHED_IDLE would
    // get almost none of it (a 0.12 s write took 5.4 s at a load of 44).
    sched_param param{};
    param.sched_priority = 0;
    // pid 0 is the calling thread; the policy change keeps its nice value.
    if (::sched_setscheduler(0, SCHED_BATCH, &param) != 0) first = std::error_code(errno, std::generic_category());
    if (std::error_code ec = raise_own_nice_value(background_nice_step); ec && !first) first = ec;
    if (set_own_io_priority(ioprio_class_best_effort << ioprio_class_shift | ioprio_lowest_best_effort_level) != 0 &&
        !first)
        first = std::error_code(errno, std::generic_category());
    return first;
}

std::error_code set_current_thread_below_normal_priority() { return raise_own_nice_value(1); }

std::error_code set_current_thread_normal_mode() {
    std::error_code first;
    sched_param param{};
    param.sched_priority = 0;
    if (::sched_setscheduler(0, SCHED_OTHER, &param) != 0) first = std::error_code(errno, std::generic_category());
    // Class "none": the I/O priority follows the nice value again.
    if (set_own_io_priority(0) != 0 && !first) first = std::error_code(errno, std::generic_category());
    return first;
}

namespace {

// The kernel's struct sched_attr, first version (48 bytes): its header
// clashes with glibc's sched_param, and glibc 2.36 wraps neither call.
struct sched_attr {
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime;
    std::uint64_t sched_deadline;
    std::uint64_t sched_period;
};

int get_attr(sched_attr& attr) {
    attr = sched_attr{};
    return static_cast<int>(::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0));
}

} // namespace

std::error_code set_current_thread_slice(std::chrono::nanoseconds slice) {
    sched_attr attr;
    if (get_attr(attr) != 0) return std::error_code(errno, std::generic_category());
    if (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH) return {};
    // The nice value read above goes back unchanged; only the slice moves.
    attr.size = sizeof attr;
    attr.sched_flags = 0;
    attr.sched_runtime = static_cast<std::uint64_t>(slice.count() > 0 ? slice.count() : 0);
    if (::syscall(SYS_sched_setattr, 0, &attr, 0) != 0) return std::error_code(errno, std::generic_category());
    return {};
}

std::chrono::nanoseconds current_thread_slice() {
    sched_attr attr;
    if (get_attr(attr) != 0) return std::chrono::nanoseconds::zero();
    if (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH) return std::chrono::nanoseconds::zero();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(attr.sched_runtime));
}

} // namespace kerrow::thread
