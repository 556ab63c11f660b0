#pragma once

// The story protocol's text forms: STX/ETX framing of message bodies on
// the line, the CR-separated fields of a body and the SUPER lines of an
// add or update. Bodies and lines are ISO-8859-1 bytes; what comes out
// of a SUPER line is UTF-8.

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tollary::plugin::omnibus {

inline constexpr char stx = 0x02;
inline constexpr char etx = 0x03;

// Cuts message bodies out of the line's bytes as they arrive: a body is
// the bytes between an STX and the next ETX (a later STX restarts it;
// bytes outside a frame, an ETX without an STX among them, are passed
// over). An unfinished message is kept from its STX for the bytes still to
// come, however the line splits them, up to max_body_size bytes: a longer
// one is dropped, and when its end (its ETX, or an STX that restarts)
// arrives it is reported with its size; what follows is read as usual.
class message_framer {
public:
    static constexpr std::size_t max_body_size = std::size_t(1) << 20;

    using body_handler = std::function<void(std::string_view body)>;
    using drop_handler = std::function<void(std::size_t body_size)>;

    // Hands every body completed by `bytes` to `on_body`, in order, and
    // the size of every dropped one to `on_dropped`, when its end is seen.
    void take(std::string_view bytes, body_handler const& on_body, drop_handler const& on_dropped);
    // Bytes of the unfinished message held for the next bytes (its STX
    // not counted); 0 while a too long one is being passed over.
    std::size_t held() const noexcept { return body_.size(); }

private:
    std::string body_;
    bool in_message_ = false;
    bool dropping_ = false;
    std::size_t size_ = 0; // of the unfinished message, kept or not
};

// The fields of a body: every LF right after a CR is dropped, then the
// text is split at each CR (empty fields count, a final CR gives a final
// empty field).
std::vector<std::string> split_fields(std::string_view body);

// One SUPER line: the template, the data fields and the time (maybe empty).
struct super_record {
    std::string template_name;
    std::vector<std::string> fields;
    std::string time;

    friend bool operator==(super_record const&, super_record const&) = default;
};

// Why a SUPER line was refused: "No SUPER found.", "No tab fields found,
// no '-' delimiter", "No template specified for super" or "No tab/SUPER
// fields specified".
class bad_super_line : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads one SUPER line: text before the first "SUPER" is ignored, the
// template runs to the first "-" after it, the data after it is split at
// every character of `delimiters` (empty fields count); a ";" in the last
// field starts the time (trimmed of blanks, tabs and line ends). A
// non-empty `replacement` stands for the delimiter text inside a field.
// `delimiters` and `replacement` are ISO-8859-1 like the line.
super_record parse_super_line(std::string_view line, std::string_view delimiters, std::string_view replacement);

// The line as log lines show received bytes (kerrow::escaped_for_log):
// printable ASCII as it is, every other byte escaped, so no byte of the
// peer's can end or move a log line.
std::string printable(std::string_view bytes);

} // namespace tollary::plugin::omnibus
