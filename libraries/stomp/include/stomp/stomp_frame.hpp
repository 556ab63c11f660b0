#pragma once

// One STOMP frame, its wire form and the protocol-version lists of CONNECT.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tollary::plugin::stomp {

// In the alphabetical order of the command texts; named after them.
enum class stomp_command : int {
    ABORT,
    ACK,
    BEGIN,
    COMMIT,
    CONNECT,
    CONNECTED,
    DISCONNECT,
    ERROR,
    MESSAGE,
    NACK,
    RECEIPT,
    SEND,
    STOMP,
    SUBSCRIBE,
    UNSUBSCRIBE,
};

// Which side's commands a reader accepts: a client reads what servers send,
// a server what clients send.
enum class mode : int {
    client = 0,
    server = 1,
};

// The command's wire text, e.g. "SUBSCRIBE".
std::string_view command_text(stomp_command command);

using header_list = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of exactly that name.
std::optional<std::string> find_header(header_list const& headers, std::string_view name);

// A plain value. Header names and values are held decoded: the constructor
// takes what it is given as escaped text and resolves the escapes.
class stomp_frame {
public:
    stomp_frame(stomp_command command, header_list headers, std::string body);

    stomp_command command() const noexcept { return command_; }
    header_list const& headers() const noexcept { return headers_; }
    std::string const& body() const noexcept { return body_; }

    // The value of the first header of exactly that name.
    std::optional<std::string> get_header(std::string_view name) const;

private:
    stomp_command command_;
    header_list headers_;
    std::string body_;
};

// Resolves \n \N \r \R \c \C and \\ from left to right; any other backslash
// stays as it is, with what follows it.
void decode_header_text(std::string& text);

// decode_header_text on every name and value.
void decode_headers(header_list& headers);

// Escapes backslash, LF, CR and ':'.
std::string encode_header_text(std::string_view text);

// The frame's exact wire octets, ending in one NUL. Stops writing as soon as
// the stream fails after the command line or a header line.
std::ostream& operator<<(std::ostream& out, stomp_frame const& frame);

// (major, minor), ordered by major, then minor.
using version = std::pair<int, int>;

// The versions the server speaks, ascending: 1.1, 1.2.
extern std::vector<version> const supported_versions;

// Reads an accept-version value: items major.minor separated by ',', blanks
// allowed before each item and each ','. Stops at the first item that cannot
// be read; the items before it are the result.
std::vector<version> parse_accept_version(std::string_view text);

// Ascending order.
void sort_versions(std::vector<version>& versions);

// The versions of a sorted list that are also supported, sorted.
std::vector<version> intersect_versions(std::vector<version> const& sorted);

// "1.1 1.2"
std::string join_versions(std::vector<version> const& versions);

} // namespace tollary::plugin::stomp
