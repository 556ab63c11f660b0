/*
 * Keeps the "exists" attribute of a reference's element in step with the tree: empty while the
 * path leads somewhere, "no" otherwise, first by a lookup, then by the listener calls.
 */
#include "trevo/ref_path_listener.hpp"

#include "kerrow/core/errors.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::trevo {

ref_path_listener::ref_path_listener(weak_node target, std::string const& path)
    : path_listener_base(path), target_(std::move(target)) {
    node const ref = target_.lock();
    if (!ref) throw kerrow::bad_weak_intrusive_ptr(); // no element to keep
    bool const exists = treeutil::exists_in_memory(ref->get_document().as_node(), path);
    ref->set_attribute("exists", exists ? "" : "no");
}

// A listener may outlive its element; then nothing is marked.
void ref_path_listener::path_inserted() {
    if (node ref = target_.try_lock()) ref->set_attribute("exists", "");
}

void ref_path_listener::path_removed() {
    if (node ref = target_.try_lock()) ref->set_attribute("exists", "no");
}

} // namespace tollary::trevo
