/*
 * Carries an input change from a listener thread into the document tree and the sequencer.
 * report_input_change takes the document lock, builds the trigger name, runs the named and the
 * default trigger and then writes the line's level. The stop flag ties the threads together: it is
 * looked at once the lock is held, and it also ends a listener's wait early. The engine is held
 * weakly and locked anew for each trigger, so a change that comes when it is gone schedules
 * nothing.
 */
#include "gpi/gpi_driver_base.hpp"

#include "kerrow/core/error_text.hpp"
#include "sequencer/item.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/insertion.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

gpi_driver_base::gpi_driver_base(schedule::sequencer const& engine, trevo::node const& entry)
    : logger_(engine.get_logger(entry)), engine_(engine.get_weak_reference()), entry_(entry) {
    tu::acquire_child_element(entry_, "in_lines");
    tu::acquire_child_element(entry_, "out_lines");
    // Levels left from an earlier driver on this entry would otherwise stand until each line
    // changes again.
    clear_line_status();
}

gpi_driver_base::~gpi_driver_base() = default;

void gpi_driver_base::set_offset(int offset) { offset_ = offset; }

void gpi_driver_base::stop() {
    stop_.store(true);
    // Taken after the flag is set, so a listener that has just found the flag clear is already
    // waiting when the notify comes; without the lock it could miss it and sleep its full span.
    std::lock_guard lock(sleep_mutex_);
    sleep_cv_.notify_all();
}

void gpi_driver_base::sleep_unless_stopped(std::chrono::microseconds span) {
    std::unique_lock lock(sleep_mutex_);
    // The predicate returns at once when the stop came before the wait, and goes back to waiting
    // after a spurious wake-up.
    sleep_cv_.wait_for(lock, span, [this] { return stop_.load(); });
}

void gpi_driver_base::log(int level, std::string const& text) const {
    if (logger_ && logger_->should_log(level)) logger_->write(level, text);
}

std::string gpi_driver_base::display_name() const { return "[" + entry_->get_attribute("name") + "]"; }

void gpi_driver_base::event_failed(std::string const& what, std::exception_ptr const& error) const {
    log(20, "GPI handler could not handle " + what + ": " + kerrow::error_text(error) + "\n");
}

void gpi_driver_base::report_input_change(int line, int level) {
    trevo::document_lock lock(entry_->get_document());
    // Must follow the lock: checked earlier, a stop could come between the check and the change of
    // the tree.
    if (stopping()) return;
    int const n = line + offset_;
    std::string const name = std::string("D") + (level == 1 ? "H" : "L") + std::to_string(n);
    log(80, "GPI handler line " + std::to_string(line) + " - " + name + "\n");
    // Both triggers share one event, so a throw from the named trigger also skips the default one;
    // the line status below is an event of its own and is still written.
    serve_event("the input change " + name, [&] {
        run_trigger(name);
        run_default_trigger(name);
    });
    serve_event("the line status of " + name, [&] { set_input_status(n, level == 1); });
}

void gpi_driver_base::run_trigger(std::string const& name) {
    std::string const full = tu::acquire_child_element_text(entry_, "baseentry", "/sys/gpi") + "/" + name;
    // The entry's own trigger wins over the shared one: for "DH3" the path below `baseentry`,
    // "/sys/gpi/DH3" by default, is tried only when the entry has none.
    trevo::node target = tu::get_entry(entry_, name);
    if (!target) target = tu::get_entry(entry_, full);
    if (!target) {
        log(95, "Could not find any of nodes: " + tu::path(entry_) + "/" + name + ", " + full + "\n");
        return;
    }
    log(80, "Running schedule_now on " + full + ".\n");
    schedule::sequencer const engine = engine_.lock();
    if (!engine) return;
    engine.schedule_now(target);
}

void gpi_driver_base::run_default_trigger(std::string const& name) {
    std::string const default_path = tu::acquire_child_element_text(entry_, "baseentry", "/sys/gpi") + "/default";
    // The name is taken apart by position: "DH12" gives level "H" and pin "12". The size checks
    // keep substr from throwing on a name that is too short.
    std::string const level = name.size() > 1 ? name.substr(1, 1) : std::string();
    std::string const pin = name.size() > 2 ? name.substr(2) : std::string();
    trevo::node target = tu::find_child_element(entry_, "default");
    if (!target) target = tu::get_entry(entry_, default_path);
    if (!target) {
        log(95, "Could not find any of nodes: " + tu::path(entry_) + "/default, " + default_path + "\n");
        return;
    }
    log(80, "Running schedule_now on " + default_path + ".\n");
    schedule::sequencer const engine = engine_.lock();
    if (!engine) return;
    // Unlike run_trigger, this needs an item of its own to carry the variables, and they are set
    // before it is scheduled so that the logic finds them.
    schedule::item context = engine.create_context(target);
    context.set_variable("__protocol_transport_label__", entry_->get_attribute("name"));
    context.set_variable("level", level);
    context.set_variable("pin", pin);
    context.schedule();
}

void gpi_driver_base::set_status(std::string const& list, int line, bool high) {
    std::string const prefix = tu::acquire_child_element_text(entry_, "statusentry", "");
    // The prefix is joined without a separator, so a `statusentry` naming a parent has to end in
    // "/": "a/" gives "a/linestatus/in".
    trevo::node status = tu::acquire_entry(entry_, prefix + list);
    if (!status) return;
    std::string const name = "line-" + std::to_string(line);
    trevo::node n = tu::acquire_child_element(status, name);
    tu::set_simple_text(n, high ? "HIGH" : "LOW");
}

void gpi_driver_base::set_input_status(int line, bool high) { set_status("linestatus/in", line, high); }
void gpi_driver_base::set_output_status(int line, bool high) { set_status("linestatus/out", line, high); }

void gpi_driver_base::clear_line_status() {
    for (char const* path : {"linestatus/in", "linestatus/out"}) {
        // Looks up without creating, and without the `statusentry` prefix, so levels written below
        // such a prefix are kept.
        trevo::node n = tu::get_entry(entry_, path);
        if (n) tu::remove_all_children(n);
    }
}

void gpi_driver_base::report_listener_end(std::string const& text) {
    trevo::document_lock lock(entry_->get_document());
    // A listener that ends because of stop() is no error, so the entry's `status` is left alone
    // then.
    if (stopping()) return;
    entry_->set_attribute("status", "error: " + text);
}

} // namespace tollary::plugin
