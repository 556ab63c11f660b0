#pragma once

// Reading reply lines: fields, the clip list's entry names and place.

#include <string>
#include <vector>

#include "trevo/node.hpp"

namespace tollary::plugin::mvcp {

// The fields of one reply line: separated by runs of blanks (not tabs); a
// field that begins with a double quote runs to the next quote followed by
// a blank or the end, both quotes dropped (without one it is a plain
// field). A line that is not UTF-8 is read as Latin-1.
std::vector<std::string> split_fields(std::string const& line);
inline std::vector<std::string> split_reply_line(std::string const& line) { return split_fields(line); }
// Every line split, in order.
std::vector<std::vector<std::string>> split_reply_lines(std::vector<std::string> const& lines);

// The clip name as one entry name: '#', '/' and '%' percent-encoded, and
// the dots of a name that is exactly "." or "..", so that no clip name is a
// path step. The empty name stays empty: it names no entry.
std::string encode_clip_name(std::string const& clip);

// Finds the clip list element of an MVCP handler (setting `cliplist_path`,
// by default the handler's path + "/clips") and its entries. Used under the
// document lock.
class mvcp_clip_resolver {
public:
    explicit mvcp_clip_resolver(trevo::node handler);

    // Acquired on the first call (marked `backing` = "transient"), then
    // the cached element while it is in the document; acquired again once
    // it has left it (while the handler entry is there).
    trevo::node clip_list();
    trevo::node clip_list_node() { return clip_list(); }
    // The list's child named by the encoded clip name; null when none.
    trevo::node find_clip(std::string const& clip);
    // The cached element; null before the first clip_list().
    trevo::node existing_clip_list() const { return clip_list_; }
    trevo::node cached_clip_list_node() const { return clip_list_; }
    std::string const& clip_list_path() const { return path_; }

private:
    trevo::node handler_;
    std::string path_;
    trevo::node clip_list_;
};

} // namespace tollary::plugin::mvcp
