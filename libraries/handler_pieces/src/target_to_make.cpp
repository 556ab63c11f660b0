#include "handler_pieces/target_to_make.hpp"

#include <string_view>

#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace {

namespace tu = trevo::treeutil;

// The target as `find` gives it for the whole path, else the nearest entry
// it gives for a prefix of the path, shorter and shorter, a step off its end
// each time.
template <class find_t>
target_to_make nearest(trevo::node const& base, std::string const& path, find_t const& find) {
    if (trevo::node const target = find(path)) return {target, {}};
    bool const absolute = !path.empty() && path.front() == '/';
    std::string_view prefix = path;
    while (true) {
        while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
        if (prefix.empty()) return {};
        std::size_t const slash = prefix.find_last_of('/');
        prefix = slash == std::string_view::npos ? std::string_view() : prefix.substr(0, slash + 1);
        std::string_view rest = std::string_view(path).substr(prefix.size());
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        trevo::node const existing = prefix.empty() ? (absolute ? trevo::node() : base) : find(std::string(prefix));
        if (existing) return {existing, std::string(rest)};
        if (prefix.empty() || prefix == "/") return {};
    }
}

} // namespace

target_to_make find_target_to_make(trevo::node const& base, std::string const& path) {
    return nearest(base, path, [&](std::string const& p) { return tu::get_entry(base, p); });
}

target_to_make find_target_in_memory(trevo::node const& base, std::string const& path) {
    if (!base) return {};
    return nearest(base, path, [&](std::string const& p) {
        return tu::exists_in_memory(base, p) ? tu::get_entry(base, p) : trevo::node();
    });
}

} // namespace tollary::plugin
