/*
 * Runs a change on a document and tells the element-changed multicaster whether the entry at a
 * path was created, modified or deleted by it. Both overloads record whether the entry existed
 * before the change and leave the comparison with the state afterwards to announce. If the change
 * throws, nothing is announced.
 */
#include "element_library/element_notification.hpp"

#include "trevo/element_changed_multicaster.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/snapshot.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

namespace {

void announce(trevo::document const& doc, std::string const& path, bool existed,
              std::function<bool()> const& predicate) {
    auto const multicaster = doc->element_changed_multicaster();
    bool const exists = static_cast<bool>(tu::get_entry(doc.as_node(), path));
    // Evaluated only once there is an event to send, so a path absent both before and after
    // neither calls the predicate nor fails on an empty one.
    auto const wanted = [&] {
        if (!predicate) throw std::bad_function_call();
        return predicate();
    };
    if (existed) {
        if (!exists) {
            if (wanted()) multicaster->element_deleted(path);
        } else if (wanted()) {
            multicaster->element_modified(path);
        }
    } else if (exists && wanted()) {
        multicaster->element_created(path);
    }
}

} // namespace

void change_with_element_notification(trevo::document const& doc, std::function<std::string()> const& change,
                                      std::function<bool()> const& predicate) {
    trevo::node const root = doc->first_child();
    // The path is known only after the change has run, so the earlier state is kept as a snapshot
    // to look it up in. A document without a root counts as not having had the entry.
    trevo::const_node_data_ptr const before = root ? root->create_snapshot() : trevo::const_node_data_ptr();
    if (!change) throw std::bad_function_call();
    std::string const path = change();
    announce(doc, path, before && tu::snapshot::get_entry(before, path) != nullptr, predicate);
}

void change_with_element_notification(trevo::document const& doc, std::string const& path,
                                      std::function<void()> const& change, std::function<bool()> const& predicate) {
    if (!change) throw std::bad_function_call();
    bool const existed = doc->first_child() && tu::get_entry(doc.as_node(), path);
    change();
    announce(doc, path, existed, predicate);
}

} // namespace tollary::plugin
