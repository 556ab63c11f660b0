/*
 * Lists the stack of one thread in another process through libdwfl. The constructor checks the ids
 * against /proc, opens a Dwfl session, reports the modules mapped into the process, attaches and
 * then walks the frames, in that order, since the unwinder needs both the modules and the
 * attachment. For each frame libdwfl calls back on_frame, which has describe_frame build the text
 * and appends it straight to the object's frame list.
 */
#include "kerrow/crashtrail/stack_list.hpp"

#include <elfutils/libdwfl.h>

#include <cxxabi.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

namespace kerrow::crashtrail {

namespace {

// Past this the stack is taken as runaway recursion or a corrupt unwind.
constexpr std::size_t max_frames = 256;

// Reads libdwfl's most recent error, so it has to be called before another libdwfl call can
// replace that error.
std::string dwfl_error_text() {
    char const* text = dwfl_errmsg(-1);
    return text && *text ? text : "unknown error";
}

// A name that is not a mangled C++ one, such as "main", gives a nonzero status and comes back
// unchanged. The demangler allocates its result with malloc, hence std::free.
std::string demangle(char const* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                      &std::free);
    return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

bool path_exists(std::string const& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

struct dwfl_deleter {
    void operator()(Dwfl* dwfl) const { dwfl_end(dwfl); }
};

// Passed to on_frame as its void pointer; both members are borrowed from the running constructor.
struct unwind_state {
    Dwfl* dwfl;
    std::vector<std::string>* frames;
};

std::string describe_frame(Dwfl* dwfl, std::size_t index, Dwarf_Addr pc, bool is_activation) {
    // A return address points after the call; look up the call itself.
    Dwarf_Addr lookup = is_activation || pc == 0 ? pc : pc - 1;
    char head[64];
    // The index is padded to three places so that the addresses line up.
    std::snprintf(head, sizeof head, "#%-3zu 0x%016" PRIx64, index, static_cast<std::uint64_t>(pc));
    std::string line = head;

    Dwfl_Module* module = dwfl_addrmodule(dwfl, lookup);
    if (!module) return line + " in ??";

    GElf_Off offset = 0;
    GElf_Sym sym;
    char const* symbol = dwfl_module_addrinfo(module, lookup, &offset, &sym, nullptr, nullptr, nullptr);
    if (symbol) {
        char off[32];
        // The symbol offset was found for the lookup address, so the byte taken off is added back:
        // with pc 0x1010 in a symbol at 0x1000, lookup is 0x100f, offset 0xf, and the text shows
        // +0x10.
        std::snprintf(off, sizeof off, "+0x%" PRIx64, static_cast<std::uint64_t>(offset + (pc - lookup)));
        line += " in " + demangle(symbol) + off;
    } else {
        line += " in ??";
    }

    char const* module_name = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (module_name && *module_name) line += std::string(" (") + module_name + ")";

    if (Dwfl_Line* source = dwfl_module_getsrc(module, lookup)) {
        int line_number = 0;
        char const* file = dwfl_lineinfo(source, nullptr, &line_number, nullptr, nullptr, nullptr);
        if (file) line += std::string(" at ") + file + ":" + std::to_string(line_number);
    }
    return line;
}

// The list's size before the push is the frame's index. The 256th frame is still stored, then the
// walk stops; that gives a positive result, not -1, so the constructor keeps the truncated list.
int on_frame(Dwfl_Frame* frame, void* arg) {
    auto* state = static_cast<unwind_state*>(arg);
    Dwarf_Addr pc = 0;
    bool is_activation = false;
    if (!dwfl_frame_pc(frame, &pc, &is_activation)) return DWARF_CB_ABORT;
    state->frames->push_back(describe_frame(state->dwfl, state->frames->size(), pc, is_activation));
    return state->frames->size() >= max_frames ? DWARF_CB_ABORT : DWARF_CB_OK;
}

} // namespace

stack_list::stack_list(std::uint32_t thread_id, std::uint32_t process_id)
    : thread_id_(thread_id), process_id_(process_id) {
    std::string const what =
        "cannot list thread " + std::to_string(thread_id) + " of process " + std::to_string(process_id) + ": ";

    // libdw would attach to any thread id it is given; only threads of the
    // target process may be listed.
    std::string const proc = "/proc/" + std::to_string(process_id);
    if (process_id == 0 || !path_exists(proc)) throw crashtrail_error(what + "no such process");
    if (thread_id == 0 || !path_exists(proc + "/task/" + std::to_string(thread_id)))
        throw crashtrail_error(what + "no such thread in the process");

    // Static because the callbacks hold its address; null selects libdwfl's default debuginfo
    // search path.
    static char* debuginfo_path = nullptr;
    static Dwfl_Callbacks const callbacks = {
        dwfl_linux_proc_find_elf,
        dwfl_standard_find_debuginfo,
        nullptr,
        &debuginfo_path,
    };

    std::unique_ptr<Dwfl, dwfl_deleter> dwfl(dwfl_begin(&callbacks));
    if (!dwfl) throw crashtrail_error(what + dwfl_error_text());

    dwfl_report_begin(dwfl.get());
    int const reported = dwfl_linux_proc_report(dwfl.get(), static_cast<pid_t>(process_id));
    if (dwfl_report_end(dwfl.get(), nullptr, nullptr) != 0) throw crashtrail_error(what + dwfl_error_text());
    // Here and for the attach below, a negative result is libdwfl's own error and a positive one
    // is an errno value.
    if (reported < 0) throw crashtrail_error(what + dwfl_error_text());
    if (reported > 0) throw crashtrail_error(what + std::strerror(reported));

    // False tells libdwfl that the thread is not already stopped by ptrace, so it does the
    // stopping itself.
    int const attached = dwfl_linux_proc_attach(dwfl.get(), static_cast<pid_t>(process_id), false);
    if (attached < 0) throw crashtrail_error(what + dwfl_error_text());
    if (attached > 0) throw crashtrail_error(what + std::strerror(attached));

    unwind_state state{dwfl.get(), &frames_};
    int const result = dwfl_getthread_frames(dwfl.get(), static_cast<pid_t>(thread_id), on_frame, &state);
    // Some unwinders report the end of the stack as an error; that is only a
    // failure when not a single frame came out.
    if (result == -1 && frames_.empty()) throw crashtrail_error(what + dwfl_error_text());
}

std::ostream& operator<<(std::ostream& out, stack_list const& list) {
    for (auto const& frame : list.frames()) out << frame << '\n';
    return out;
}

} // namespace kerrow::crashtrail
