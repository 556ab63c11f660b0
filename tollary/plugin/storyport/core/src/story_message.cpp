/*
 * Cuts the incoming byte stream into messages, and message text into fields and super records. The
 * framer alone keeps state: a half-received message waits in it between calls until a callback
 * gets the finished body. The other functions work on their arguments only, and parse_super_line
 * converts its results from Latin-1 to UTF-8 as its last step.
 */
#include "storyport/story_message.hpp"

#include "kerrow/core/utf8.hpp"
#include "kerrow/log/quote_for_log.hpp"

namespace tollary::plugin::omnibus {

// A message may span several calls, and one call may hold several messages. on_body sees body_
// itself, which is cleared right after, so the callback must copy what it keeps.
void message_framer::take(std::string_view bytes, body_handler const& on_body, drop_handler const& on_dropped) {
    static constexpr char frame_bytes[] = {stx, etx};
    std::string_view const ends(frame_bytes, 2);
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (!in_message_) {
            std::size_t const start = bytes.find(stx, at);
            if (start == std::string_view::npos) return;
            in_message_ = true;
            at = start + 1;
            continue;
        }
        std::size_t const end = bytes.find_first_of(ends, at);
        std::string_view const piece = bytes.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        size_ += piece.size();
        // Tested before appending, so body_ never outgrows the limit. The swap gives its memory
        // back, while size_ goes on counting for on_dropped.
        if (!dropping_ && body_.size() + piece.size() > max_body_size) {
            dropping_ = true;
            std::string().swap(body_);
        }
        if (!dropping_) body_.append(piece);
        if (end == std::string_view::npos) return;
        // The end of this message: its ETX, or an STX that starts another.
        if (dropping_)
            on_dropped(size_);
        else if (bytes[end] == etx)
            on_body(body_);
        // An STX inside a message opens the next one at once; the unfinished body is discarded
        // without reaching on_body.
        in_message_ = bytes[end] == stx;
        dropping_ = false;
        size_ = 0;
        body_.clear();
        at = end + 1;
    }
}

// CR or CR LF separates fields, and a lone LF stays in its field: "a\r\nb\r" gives "a", "b" and
// "", and an empty body gives one empty field.
std::vector<std::string> split_fields(std::string_view body) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < body.size(); ++i) {
        char const c = body[i];
        if (c == '\r') {
            fields.emplace_back();
            if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

namespace {

std::string trimmed(std::string_view s) {
    auto const blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// `from` must not be empty, or the loop would never end. The search resumes after the inserted
// text, so a `to` that contains `from` is not replaced again.
std::string replace_all(std::string field, std::string_view from, std::string_view to) {
    for (std::size_t at = field.find(from); at != std::string::npos; at = field.find(from, at + to.size()))
        field.replace(at, from.size(), to);
    return field;
}

} // namespace

// With "/" as the delimiter, "SUPERlower-Jane/Doe;5" gives the template "lower", the fields "Jane"
// and "Doe" and the time "5".
super_record parse_super_line(std::string_view line, std::string_view delimiters, std::string_view replacement) {
    std::size_t const s = line.find("SUPER");
    if (s == std::string_view::npos) throw bad_super_line("No SUPER found.");
    std::size_t const t = s + 5;
    std::size_t const d = line.find('-', t);
    if (d == std::string_view::npos) throw bad_super_line("No tab fields found, no '-' delimiter");
    if (d == t) throw bad_super_line("No template specified for super");
    if (d + 1 == line.size()) throw bad_super_line("No tab/SUPER fields specified");

    std::string_view const data = line.substr(d + 1);
    std::vector<std::string> fields(1);
    for (char c : data) {
        if (delimiters.find(c) != std::string_view::npos)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    std::string time;
    // Only the last field is searched: a ';' in an earlier one stays part of its text.
    if (std::size_t const semicolon = fields.back().find(';'); semicolon != std::string::npos) {
        time = trimmed(std::string_view(fields.back()).substr(semicolon + 1));
        fields.back().resize(semicolon);
    }
    // The delimiter text: the whole setting, as a field may need it.
    if (!replacement.empty())
        for (auto& f : fields) f = replace_all(std::move(f), replacement, delimiters);

    super_record record;
    record.template_name = kerrow::latin1_to_utf8(line.substr(t, d - t));
    record.fields.reserve(fields.size());
    for (auto const& f : fields) record.fields.push_back(kerrow::latin1_to_utf8(f));
    record.time = kerrow::latin1_to_utf8(time);
    return record;
}

std::string printable(std::string_view bytes) { return kerrow::escaped_for_log(bytes); }

} // namespace tollary::plugin::omnibus
