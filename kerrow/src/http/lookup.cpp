#include "kerrow/http/lookup.hpp"

#include <vector>

namespace kerrow::http {

lookup_base::~lookup_base() = default;
lookup_factory::~lookup_factory() = default;

void blocking_lookup::async_lookup(std::string const& path, request::query_map const& query, callback cb) {
    resource_ptr found;
    try {
        found = lookup(path, query);
    } catch (client_error const& e) {
        cb(nullptr, e);
        return;
    }
    cb(std::move(found), std::nullopt);
}

tree_item mk_item(lookup_base* l) { return tree_item{lookup_ptr(l), nullptr}; }
tree_item mk_item(resource* r) { return tree_item{nullptr, resource_ptr(r)}; }

tree_item lookup_factory::operator()(std::string const& type, attributes const&) {
    if (logger_)
        logger_->log(20, "Unknown resource type \"" + type + "\" in the lookup tree\n");
    return {};
}

namespace {

std::vector<std::string> segments(std::string_view path) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t const slash = path.find('/', i);
        std::size_t const end = slash == std::string_view::npos ? path.size() : slash;
        if (end > i)
            out.emplace_back(path.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

std::string join(std::vector<std::string> const& parts, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i)
        out += (i == from ? "" : "/") + parts[i];
    return out;
}

} // namespace

void mount_lookup::mount(std::string const& path, tree_item item) {
    auto const parts = segments(path);
    items_[join(parts, 0, parts.size())] = std::move(item);
}

tree_item const* mount_lookup::find(std::string const& path, std::string& rest) const {
    // The normalised path; its prefixes that end at a segment boundary are
    // tried longest first.
    std::string normal;
    for (std::size_t i = 0; i < path.size();) {
        std::size_t const slash = path.find('/', i);
        std::size_t const end = slash == std::string::npos ? path.size() : slash;
        if (end > i) {
            if (!normal.empty())
                normal += '/';
            normal.append(path, i, end - i);
        }
        i = end + 1;
    }
    std::string key;
    for (std::size_t end = normal.size();;) {
        key.assign(normal, 0, end);
        auto const it = items_.find(key);
        if (it != items_.end()) {
            rest = "/";
            if (end < normal.size()) {
                rest.append(normal, end == 0 ? 0 : end + 1);
                // A trailing "/" tells a collection from its entry: it stays.
                if (path.back() == '/')
                    rest += '/';
            }
            return &it->second;
        }
        if (end == 0)
            return nullptr;
        std::size_t const slash = normal.rfind('/', end - 1);
        end = slash == std::string::npos ? 0 : slash;
    }
}

resource_ptr mount_lookup::lookup(std::string const& path, request::query_map const& query) {
    std::string rest;
    tree_item const* item = find(path, rest);
    if (!item)
        return nullptr;
    if (item->lookup)
        return item->lookup->lookup(rest, query);
    return rest == "/" ? item->resource : nullptr;
}

void mount_lookup::async_lookup(std::string const& path, request::query_map const& query, callback cb) {
    std::string rest;
    tree_item const* item = find(path, rest);
    if (item && item->lookup) {
        // Keeps the item alive while it answers, even if the tree goes.
        lookup_ptr const target = item->lookup;
        target->async_lookup(rest, query, std::move(cb));
        return;
    }
    cb(item && rest == "/" ? item->resource : nullptr, std::nullopt);
}

} // namespace kerrow::http
