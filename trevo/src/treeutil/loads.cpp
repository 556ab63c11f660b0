#include "loads.hpp"

#include <array>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <system_error>

#include "kerrow/log/logger.hpp"
#include "kerrow/os/fileutil.hpp"
#include "services.hpp"

namespace tollary::trevo::treeutil {

namespace {

// Child paths whose tree-file load started and has not produced content.
// Lookups on different documents may run on different threads at once,
// each under its own document lock only, so the set has its own mutex
// (never held while a file is read or the tree changes).
class tried_paths {
public:
    // False when the path was already there.
    bool insert(std::string const& p) {
        std::lock_guard<std::mutex> guard(mutex_);
        return paths_.insert(p).second;
    }
    void erase(std::string const& p) {
        std::lock_guard<std::mutex> guard(mutex_);
        paths_.erase(p);
    }

private:
    std::mutex mutex_;
    std::set<std::string> paths_;
};

tried_paths& tried() {
    static tried_paths set;
    return set;
}

std::filesystem::path const& product_directory() {
    static std::filesystem::path const dir = kerrow::find_tollary_directory();
    return dir;
}

bool file_found(std::filesystem::path const& p) {
    std::error_code ec;
    auto const status = std::filesystem::status(p, ec);
    return !ec && status.type() != std::filesystem::file_type::not_found;
}

// The file of a "backing" attribute, empty when it names none. On Linux
// file:///abs/path names /abs/path: the "/" after the scheme's "//" stays.
std::string backing_file_of(node const& n) {
    static constexpr std::string_view scheme = "file:///";
    std::string const backing = n->get_attribute("backing");
    if (backing.size() <= scheme.size() || backing.compare(0, scheme.size(), scheme) != 0) return std::string();
    return backing.substr(scheme.size() - 1);
}

} // namespace

namespace detail {

bool in_tree_file_area(std::string_view child_path) {
    static constexpr std::array<std::string_view, 5> areas{"/logic", "/transitions", "/config", "/system", "/state"};
    for (std::string_view area : areas)
        if (child_path.substr(0, area.size()) == area) return true;
    return false;
}

node load_tree_file(node const& current, std::string const& step, std::string const& child_path) {
    if (!in_tree_file_area(child_path)) return node::null;
    // Without a parser nothing is tried, so the path is still tried once
    // the XML layer is there.
    tree_file_parser const parse = detail::installed_tree_file_parser();
    if (!parse) return node::null;
    if (!tried().insert(child_path)) return node::null;
    try {
        std::filesystem::path const relative = "tree" + child_path + ".xml";
        std::filesystem::path file = kerrow::fileutil::exe_directory() / relative;
        if (!file_found(file)) file = product_directory() / relative;
        std::string const content = kerrow::fileutil::read_entire_file(file);
        if (content.empty()) return node::null;
        node loaded = parse(current->get_document(), content);
        tried().erase(child_path);
        if (!loaded) {
            std::cerr << "Error: Invalid file contents.\n";
            return node::null;
        }
        loaded->set_attribute("name", step);
        current->insert_before(loaded, node::null);
        return loaded;
    } catch (std::filesystem::filesystem_error const&) {
        return node::null;
    } catch (kerrow::fileutil::IO_Error const&) {
        return node::null;
    }
}

node load_backing_file(node& current, std::string const& step) {
    if (current->type() != node_types::element_node) return node::null;
    // A backing element with children holds its content already (as the
    // persister sees it too); reading the file again would throw away what
    // changed since it was last written and detach every node below.
    if (current->first_child()) return node::null;
    std::string const file = backing_file_of(current);
    if (file.empty()) return node::null;
    backing_file_reader const read = detail::installed_backing_file_reader();
    if (!read) return node::null;
    node loaded = read(file, current->get_document(), kerrow::get_logger_context());
    if (!loaded) return node::null;
    loaded->set_attribute("persisted_from_trevo_path", "");
    if (node parent = node(current->parent())) {
        node next(current->next_sibling());
        parent->remove_child(current);
        parent->insert_before(loaded, next);
    }
    // The walk goes on in the loaded content, also where it creates the
    // missing rest of the path.
    current = loaded;
    return node(loaded->child(step));
}

} // namespace detail

} // namespace tollary::trevo::treeutil
