#include "mvcp/reply_fields.hpp"

#include "kerrow/core/utf8.hpp"
#include "kerrow/net/percent_encoding.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/relations.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::mvcp {

namespace tu = trevo::treeutil;

std::vector<std::string> split_fields(std::string const& raw) {
    std::string const line = kerrow::utf8_validate(raw) ? raw : kerrow::latin1_to_utf8(raw);
    std::vector<std::string> fields;
    std::size_t i = 0;
    std::size_t const n = line.size();
    while (i < n) {
        while (i < n && line[i] == ' ') ++i;
        if (i >= n) break;
        if (line[i] == '"') {
            // The closing quote is one followed by a blank or the end.
            std::size_t close = std::string::npos;
            for (std::size_t j = i + 1; j < n; ++j)
                if (line[j] == '"' && (j + 1 == n || line[j + 1] == ' ')) {
                    close = j;
                    break;
                }
            if (close != std::string::npos) {
                fields.push_back(line.substr(i + 1, close - i - 1));
                i = close + 1;
                continue;
            }
        }
        std::size_t const end = line.find(' ', i);
        std::size_t const stop = end == std::string::npos ? n : end;
        fields.push_back(line.substr(i, stop - i));
        i = stop;
    }
    return fields;
}

std::vector<std::vector<std::string>> split_reply_lines(std::vector<std::string> const& lines) {
    std::vector<std::vector<std::string>> out;
    out.reserve(lines.size());
    for (auto const& l : lines) out.push_back(split_fields(l));
    return out;
}

std::string encode_clip_name(std::string const& clip) { return kerrow::url_escape(clip, "#/"); }

mvcp_clip_resolver::mvcp_clip_resolver(trevo::node handler) : handler_(std::move(handler)) {
    path_ = tu::acquire_child_element_text(handler_, "cliplist_path", tu::path(handler_) + "/clips");
}

trevo::node mvcp_clip_resolver::clip_list() {
    // A list another client took out of the document is found again, as
    // on the first call: clips put into the old one would be lost with it.
    if (!clip_list_ || (!tu::is_in_main_document(clip_list_) && tu::is_in_main_document(handler_))) {
        clip_list_ = tu::acquire_entry(handler_, path_);
        clip_list_->set_attribute("backing", "transient");
    }
    return clip_list_;
}

trevo::node mvcp_clip_resolver::find_clip(std::string const& clip) {
    // The child by its entry name, not a path: a clip named ".." or "."
    // must not reach the list's parent or the list itself.
    return trevo::node(clip_list()->child(encode_clip_name(clip)));
}

} // namespace tollary::plugin::mvcp
