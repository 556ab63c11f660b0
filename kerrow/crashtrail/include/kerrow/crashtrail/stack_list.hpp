#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace kerrow::crashtrail {

// The stack of a thread could not be listed; the text says why.
class crashtrail_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The stack of one thread of another process, listed when constructed: the
// thread is stopped with ptrace for the time of the listing, then resumed.
// The caller must be allowed to trace the process (same user and a Yama
// exception from PR_SET_PTRACER, or CAP_SYS_PTRACE).
class stack_list {
public:
    // Throws crashtrail_error when `thread_id` is not a thread of
    // `process_id` or its stack cannot be read.
    stack_list(std::uint32_t thread_id, std::uint32_t process_id);

    std::uint32_t thread_id() const { return thread_id_; }
    std::uint32_t process_id() const { return process_id_; }
    // One line per frame, innermost first, without line ends.
    std::vector<std::string> const& frames() const { return frames_; }

private:
    std::uint32_t thread_id_;
    std::uint32_t process_id_;
    std::vector<std::string> frames_;
};

// Writes one line per frame, each ended by a line feed.
std::ostream& operator<<(std::ostream& out, stack_list const& list);

} // namespace kerrow::crashtrail
