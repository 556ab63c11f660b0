#include "trevo/xml/persist_ostream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <system_error>

#include "kerrow/log/logger.hpp"

namespace tollary::trevo {

namespace fs = std::filesystem;

ostream_factory::~ostream_factory() = default;

void ostream_factory::do_close(std::string const&) {}

namespace {

constexpr std::size_t write_buffer_size = 64 * 1024;

// The caller saves errno first: building the text may change it.
[[noreturn]] void throw_system_error(int err, std::string const& what) {
    throw std::system_error(err, std::generic_category(), what);
}

// The ".part" file being written. Our own descriptor, so that the file can
// be synced to disk before it replaces anything, and so that it is closed
// on exec in child processes.
class part_file_stream : public std::ostream {
public:
    part_file_stream(int fd, std::string name)
        : std::ostream(nullptr), buf_(fd, std::ios::out | std::ios::binary, write_buffer_size),
          name_(std::move(name)) {
        rdbuf(&buf_);
        // Every failed write throws (a std::runtime_error), as does a
        // failed flush in finish.
        exceptions(std::ios::badbit | std::ios::failbit | std::ios::eofbit);
    }

    // Flushes, syncs the data to disk and closes the file.
    void finish() {
        if (!buf_.is_open()) return;
        flush();
        if (::fsync(buf_.fd()) != 0) {
            int const err = errno;
            throw_system_error(err, "Could not sync " + name_ + " to disk");
        }
        if (!buf_.close()) {
            int const err = errno;
            throw_system_error(err, "Could not close " + name_);
        }
    }

private:
    __gnu_cxx::stdio_filebuf<char> buf_;
    std::string name_;
};

bool is_regular_file(std::string const& file) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(file, ec));
}

// Moves a to b when a is a regular file (b is replaced in one step); when a
// does not exist, nothing happens.
void move_file(std::string const& a, std::string const& b) {
    if (!is_regular_file(a)) return;
    fs::rename(a, b);
}

// Makes the renames in the file's folder durable.
void sync_directory_of(std::string const& file) {
    fs::path dir = fs::path(file).parent_path();
    if (dir.empty()) dir = ".";
    int const fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        int const err = errno;
        throw_system_error(err, "Could not open the folder " + dir.string() + " to sync it");
    }
    int const rc = ::fsync(fd);
    int const err = errno;
    ::close(fd);
    if (rc != 0) throw_system_error(err, "Could not sync the folder " + dir.string() + " to disk");
}

// A target as error texts show it: a zero byte would end the text early.
std::string shown(std::string const& target) {
    std::string out;
    for (char c : target) {
        if (c == '\0')
            out += "\\0";
        else
            out += c;
    }
    return out;
}

} // namespace

persist_ostream::persist_ostream(std::string const& default_target, std::shared_ptr<kerrow::logger_base> logger)
    : default_target(default_target), logger(logger ? std::move(logger) : kerrow::get_logger_context()) {}

persist_ostream::~persist_ostream() = default;

void persist_ostream::set_validator(validator_type const& v) { validator = v; }

std::string persist_ostream::get_filename(std::string const& target) const {
    static std::string const scheme = "file://";
    std::string file;
    if (target.empty()) {
        file = default_target;
    } else if (target.compare(0, scheme.size(), scheme) == 0) {
        // file:///abs/path names /abs/path: the path keeps its leading "/".
        file = target.substr(scheme.size());
        if (file.empty() || file.front() != '/')
            throw trevo_io_error("Unusable target: " + shown(target) + " (it names no absolute file path)");
    } else {
        throw trevo_io_error("Unknown target: " + shown(target));
    }
    // A name that cannot take a ".part" companion beside it, or whose
    // zero byte would cut it short in the system calls.
    fs::path const name = fs::path(file).filename();
    if (name.empty() || name == "." || name == ".." || file.find('\0') != std::string::npos)
        throw trevo_io_error("Unusable target: " + shown(target.empty() ? "\"" + file + "\"" : target) +
                             " (it names no file)");
    return file;
}

std::shared_ptr<std::ostream> persist_ostream::do_open(std::string const& target) {
    std::string const f = get_filename(target);
    std::string const part = f + ".part";
    // A fresh file each time: it gets the process's default permissions
    // (umask), whatever a file left from an earlier failed write had.
    if (::unlink(part.c_str()) != 0 && errno != ENOENT) {
        int const err = errno;
        throw_system_error(err, "Could not remove " + part);
    }
    int const fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        int const err = errno;
        throw_system_error(err, "Could not create " + part);
    }
    auto stream = std::make_shared<part_file_stream>(fd, part);
    streams[target] = stream;
    return stream;
}

void persist_ostream::validate_file(std::string const& part_file) const {
    if (!validator) return;
    std::ifstream in(part_file, std::ios::binary);
    if (!in) throw trevo_io_error("Could not open " + part_file + " to check it");
    validator(in, logger);
}

void persist_ostream::do_close(std::string const& target) {
    auto it = streams.find(target);
    if (it == streams.end()) throw trevo_io_error("Target was not opened: " + shown(target));
    std::shared_ptr<std::ostream> stream = std::move(it->second);
    streams.erase(it);

    std::string const f = get_filename(target);
    std::string const part = f + ".part";
    if (logger->should_log(50)) logger->stream(50) << "Writing file " << f << "\n";
    try {
        // Durable before it can replace anything: a crash after the
        // renames must not find a file whose data never reached the disk.
        if (auto* file = dynamic_cast<part_file_stream*>(stream.get())) file->finish();
        validate_file(part);
        move_file(f, f + ".1");
        fs::rename(part, f); // a vanished .part is a failure, not nothing to do
        sync_directory_of(f);
    } catch (std::runtime_error const& e) {
        std::error_code ec;
        fs::remove(part, ec);
        throw trevo_io_error("Failed to write file " + f + "\n  " + e.what());
    }
}

} // namespace tollary::trevo
