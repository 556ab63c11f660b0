/*
 * Writes the `updated` attribute of elements whose creation or change is announced on a document's
 * multicaster. ensure() registers an updater there and keeps the registration in the_tracker; each
 * announced path then passes through stamp(). Disposing the document resets the_tracker, whose
 * destructor removes the listener, and the next ensure() can bind another document. the_tracker
 * has no lock of its own, so callers must keep to the thread and lock that ensure() asks for.
 */
#include "element_change_tracker.hpp"

#include "kerrow/log/logger.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {
namespace {

// The process's tracker; emptied by the dispose callback of its document.
std::shared_ptr<element_change_tracker> the_tracker;

void log(int level, std::string const& text) {
    kerrow::logger_ptr logger = kerrow::get_logger_context();
    if (logger && logger->should_log(level)) logger->write(level, text);
}

} // namespace

// The node is looked up anew for each event, and a path that no longer leads to one is skipped
// silently.
void updated_attribute_updater::stamp(std::string const& path) {
    trevo::node const n = trevo::treeutil::get_entry(doc_.as_node(), path);
    if (n) trevo::treeutil::update_updated_attribute(n, "");
}

void updated_attribute_updater::element_created(std::string const& path) {
    log(95, "Receive element_created event for " + path + "." + " Proceed to update the timestamp.\n");
    stamp(path);
}

void updated_attribute_updater::element_modified(std::string const& path) {
    log(95, "Receive element_modified event for " + path + "." + " Proceed to update the timestamp.\n");
    stamp(path);
}

void updated_attribute_updater::element_deleted(std::string const& path) {
    log(95, "Receive element_deleted event for " + path + "." + " Cannot update the timestamp since " +
                "the element has been deleted.\n");
}

element_change_tracker::~element_change_tracker() {
    if (listener_registration_) listener_registration_->dispose();
    log(95, "The element_change_tracker is being destroyed.\n");
}

bool element_change_tracker::exists() { return the_tracker != nullptr; }

void element_change_tracker::ensure(trevo::document const& doc) {
    // While a tracker exists the given document is not looked at, even if it is a different one.
    if (the_tracker) {
        log(95, std::string("The element_change_tracker is already exists. ") + "Use the existing one.\n");
        return;
    }
    log(95, std::string("Creating a new element_change_tracker ") + "and bind it to the current document.\n");
    std::shared_ptr<trevo::dispose_ret> on_dispose = doc->add_dispose_callback([] { the_tracker.reset(); });
    auto listener = doc->element_changed_multicaster()->add_listener(std::make_shared<updated_attribute_updater>(doc));
    the_tracker = std::make_shared<element_change_tracker>(std::move(on_dispose), std::move(listener));
}

} // namespace tollary::plugin
