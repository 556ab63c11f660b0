#include "kerrow/os/fileutil.hpp"

#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

namespace kerrow {

namespace fileutil {

std::filesystem::path exe_directory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
}

std::string read_entire_file(std::filesystem::path const& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw IO_Error("Can't open file " + file.string() + ": " + std::strerror(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw IO_Error("Can't read file " + file.string() + ": " + std::strerror(errno));
    return ss.str();
}

void create_directories_for_file(std::filesystem::path const& file) {
    std::filesystem::path const folder = file.parent_path();
    if (folder.empty()) return;
    std::filesystem::path partial;
    for (auto const& part : folder) {
        partial /= part;
        if (part.empty() || part == "/") continue;
        if (::mkdir(partial.c_str(), 0775) == 0) continue;
        int const error = errno;
        struct stat st{};
        if (error == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        throw std::filesystem::filesystem_error("cannot create directories", partial,
                                                std::error_code(error == EEXIST ? ENOTDIR : error,
                                                                std::generic_category()));
    }
}

write_result write_text_file(std::filesystem::path const& file, std::string_view text, bool append) {
    int const flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
    int const fd = ::open(file.c_str(), flags, 0664);
    if (fd < 0) return {write_result::outcome::not_opened, errno};
    // Non-blocking only for the open; a reader that is there gets the text.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int error = 0;
    char const* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t const n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error != 0) return {write_result::outcome::not_written, error};
    return {};
}

} // namespace fileutil

std::filesystem::path find_tollary_directory() {
    if (char const* home = std::getenv("TOLLARY_HOME"); home && *home) return home;
    return fileutil::exe_directory();
}

std::string username() {
    if (passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
    if (char const* u = std::getenv("USER")) return u;
    return std::to_string(geteuid());
}

namespace {
std::mutex hostname_mutex;
std::string hostname_override;
} // namespace

void set_hostname_override(std::string name) {
    std::lock_guard lock(hostname_mutex);
    hostname_override = std::move(name);
}

std::string hostname() {
    {
        std::lock_guard lock(hostname_mutex);
        if (!hostname_override.empty()) return hostname_override;
    }
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    return buf;
}

bool putenv(std::string const& name, std::string const& value) {
    if (name.empty() || name.find('=') != std::string::npos) return false;
    if (char const* now = std::getenv(name.c_str()); now && value == now) return true;
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::string osname() {
    utsname u{};
    if (uname(&u) != 0) return "Linux";
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

namespace {
std::mutex type_mutex;
std::string type_name = "Console";
} // namespace

std::string process_type() {
    std::lock_guard lock(type_mutex);
    return type_name;
}

void set_process_type(std::string type) {
    std::lock_guard lock(type_mutex);
    type_name = std::move(type);
}

unsigned number_of_processors() {
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

std::uint64_t total_physical_memory() {
    struct sysinfo si{};
    if (sysinfo(&si) != 0) return 0;
    return static_cast<std::uint64_t>(si.totalram) * si.mem_unit;
}

std::uint64_t available_physical_memory() {
    // MemAvailable counts reclaimable caches, as users expect "available".
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    std::string unit;
    while (in >> key >> kb >> unit)
        if (key == "MemAvailable:") return kb * 1024;
    struct sysinfo si{};
    if (sysinfo(&si) != 0) return 0;
    return static_cast<std::uint64_t>(si.freeram) * si.mem_unit;
}

} // namespace kerrow
