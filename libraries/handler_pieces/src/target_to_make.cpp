#include "handler_pieces/target_to_make.hpp"

#include <string_view>

#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

target_to_make find_target_to_make(trevo::node const& base, std::string const& path) {
    namespace tu = trevo::treeutil;
    if (trevo::node const target = tu::get_entry(base, path)) return {target, {}};
    bool const absolute = !path.empty() && path.front() == '/';
    // Shorter and shorter prefixes of the path, a step off its end each time.
    std::string_view prefix = path;
    while (true) {
        while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
        if (prefix.empty()) return {};
        std::size_t const slash = prefix.find_last_of('/');
        prefix = slash == std::string_view::npos ? std::string_view() : prefix.substr(0, slash + 1);
        std::string_view step_start = std::string_view(path).substr(prefix.size());
        while (!step_start.empty() && step_start.front() == '/') step_start.remove_prefix(1);
        trevo::node const existing =
            prefix.empty() ? (absolute ? trevo::node() : base) : tu::get_entry(base, std::string(prefix));
        if (existing) return {existing, std::string(step_start)};
        if (prefix.empty() || prefix == "/") return {};
    }
}

} // namespace tollary::plugin
