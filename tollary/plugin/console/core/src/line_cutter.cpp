/*
 * Gathers partial reads in pending_ until an LF or the end of input completes the line, and keeps
 * only a byte count once the line is too long.
 */
#include "console/line_cutter.hpp"

namespace tollary::plugin {

void line_cutter::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t const lf = bytes.find('\n');
        std::string_view const part = bytes.substr(0, lf);
        if (overflow_ == 0 && pending_.size() + part.size() <= longest + 1) {
            // +1: a CR that the LF will drop.
            pending_.append(part);
        } else {
            overflow_ += pending_.size() + part.size();
            pending_.clear();
        }
        if (lf == std::string_view::npos) return;
        complete();
        bytes.remove_prefix(lf + 1);
    }
}

void line_cutter::finish() {
    if (!pending_.empty() || overflow_ > 0) complete();
}

void line_cutter::complete() {
    if (overflow_ == 0 && !pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    std::size_t const length = overflow_ > 0 ? overflow_ : pending_.size();
    std::string line;
    // Both fields are reset before a sink runs, so the next line starts empty.
    line.swap(pending_);
    overflow_ = 0;
    // 4095 pending bytes ending in CR are 4094 by now and pass; without the CR they are refused.
    if (length > longest) {
        if (on_refused_) on_refused_(length);
        return;
    }
    if (on_line_) on_line_(line);
}

} // namespace tollary::plugin
