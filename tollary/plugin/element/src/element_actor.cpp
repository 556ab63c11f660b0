/*
 * Handles an item by scheduling the logic at /logic/element/run below it, with item variables that
 * describe the element. An item in a playlist entry is handled at once; for others the references
 * below the element have to be resolved first. During that wait a completion callback and a five
 * second timeout share one function, and whichever comes first empties it. The take itself runs as
 * a task and checks a shared flag, since the handler may be gone by then.
 */
#include "element_actor.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cuecard/cuecard.hpp"
#include "cuecard/playlist_functions.hpp"
#include "kerrow/time/time.hpp"
#include "missing_references.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/insertion.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace {

char const* const run_logic_path = "/logic/element/run";
char const* const temp_element_path = "/temp/xmlprotocolelement";

using completion = std::function<void()>;

} // namespace

// Climbs through the parent items as long as their elements are named ref, and answers true at the
// first element with a cuecard. A parent that is missing, has no element or has another name ends
// the climb.
bool in_cuecard_entry(schedule::item i) {
    for (;;) {
        if (cuecard::get_cuecard(i.element())) return true;
        i = i.parent();
        if (!i || !i.element() || i.element()->name() != "ref") return false;
    }
}

element::element(schedule::sequencer const& engine, trevo::node const& settings)
    : actor_impl(settings),
      logger_(engine.get_logger(settings)),
      tasks_(engine.get_task_serializer()),
      graph_(std::make_unique<trevo::refgraph::refgraph_service>(settings->get_document())),
      alive_(std::make_shared<bool>(true)) {
    trevo::node const ignored = trevo::treeutil::acquire_child_element(settings, "ignored_attributes_as_context");
    for (char const* name : {"command", "scene"}) {
        trevo::treeutil::acquire_child_element(ignored, name);
        ignored_attributes_.insert(name);
    }
    // Children configured in the settings extend the defaults; the set absorbs the two names added
    // above.
    for (trevo::node_impl* c = ignored->first_child(); c; c = c->next_sibling())
        if (c->type() == trevo::node_types::element_node) ignored_attributes_.insert(c->name());
    good();
}

// The flag goes false before the graph is released, so a take task still queued does not use the
// dead pointer.
element::~element() {
    *alive_ = false;
    graph_.reset();
}

void element::pre(schedule::item i) {
    if (in_cuecard_entry(i))
        run_command(i);
    else
        delay_until_complete(i);
}

// The comparison is exact: any other command attribute leads to take(), where the attribute is
// ignored.
void element::run_command(schedule::item const& i) {
    if (i.element()->get_attribute("command") == "create,load") {
        copy_to_temp_element(i);
        run_create_load(i);
    } else {
        take(i);
    }
}

void element::take(schedule::item const& i) {
    trevo::node const e = i.element();
    // Set before the attributes are copied: copying skips variables that have a value, so an
    // attribute named directory or element cannot replace these paths.
    i.set_variable("directory", trevo::treeutil::path(trevo::node(e->parent())));
    i.set_variable("element", trevo::treeutil::path(e));
    copy_attributes_to_context(i);
    schedule::item context = i;
    cuecard::extract_cuecard_env_to_context(e, context);
    // Tested last, because profile may come from the attributes or from the cuecard environment. A
    // plexo_program already given is kept.
    if (!i.variable("profile").empty() && i.variable("plexo_program").empty())
        i.set_variable("plexo_program", "plexo_program");
    run_element_logic(i);
}

void element::copy_attributes_to_context(schedule::item const& i) const {
    for (auto const& [name, value] : i.element()->plain_attributes()) {
        // An empty variable counts as unset: title="T" sets title if the item has none, while
        // scene="s" is skipped as ignored.
        if (ignored_attributes_.count(name) || !i.variable(name).empty()) continue;
        i.set_variable(name, value);
    }
}

void element::run_element_logic(schedule::item const& i) {
    if (i.variable("command").empty()) i.set_variable("command", "take");
    trevo::node const logic = trevo::treeutil::get_entry(i.element(), run_logic_path);
    if (logic) {
        // Made with i as its parent, which is how the logic can read the variables set on i.
        schedule::item(i, logic).schedule();
        return;
    }
    if (logger_->should_log(20))
        logger_->stream(20) << "<" << schedule::get_string(i, "__protocol_transport_label__") << "> "
                            << "Logic path not found '" << run_logic_path << "'. Command aborted\n";
}

void element::copy_to_temp_element(schedule::item const& i) {
    trevo::node const e = i.element();
    trevo::node const temp = trevo::treeutil::acquire_entry(e, temp_element_path);
    if (!temp) return;
    // Copies first: the element may itself lie in the scratch entry.
    trevo::document const doc = temp->get_document();
    std::vector<trevo::node> copies;
    for (trevo::node_impl* c = e->first_child(); c; c = c->next_sibling())
        copies.push_back(doc->import_node(trevo::node(c)));
    trevo::treeutil::remove_all_children(temp);
    for (trevo::node const& copy : copies) temp->insert_before(copy, trevo::node::null);
}

void element::run_create_load(schedule::item const& i) {
    // Points the logic at the copy. The attributes and the directory are not passed on here.
    i.set_variable("element", temp_element_path);
    i.set_variable("command", "cue");
    i.set_variable("show", schedule::get_string(i, "/state/use_show"));
    i.set_variable("profile", schedule::get_string(i, "/logic/runxml_commands/use_profile"));
    if (trevo::node const logic = trevo::treeutil::get_entry(i.element(), run_logic_path))
        schedule::item(i, logic).schedule();
}

void element::delay_until_complete(schedule::item const& i) {
    trevo::node const e = i.element();
    // Becomes true if when_complete calls back before it returns, as it does when nothing is
    // missing; then no timeout is set up.
    auto completed = std::make_shared<bool>(false);
    // Completion and cancellation both take the function out; the first
    // one to do so decides.
    auto pending = std::make_shared<completion>();
    *pending = [completed, i, tasks = tasks_, self = this, alive = alive_] {
        *completed = true;
        kerrow::add_task(
            tasks,
            [self, alive, i] {
                if (*alive) self->run_command(i);
            },
            "delayed take");
    };
    // The slot is cleared before the call, so the timeout finds it empty and a repeated completion
    // does nothing.
    graph_->when_complete(e, [pending] {
        completion taken = std::move(*pending);
        *pending = nullptr;
        if (taken) taken();
    });
    if (*completed) return;

    if (logger_->should_log(40))
        logger_->stream(40) << "Delaying element '" << trevo::treeutil::path(e) << "' until complete.\n";
    // Captures the logger and the serializer instead of the handler, so it does not depend on the
    // handler still existing.
    kerrow::add_delayed_task(
        tasks_,
        [pending, logger = logger_, i, tasks = tasks_] {
            if (!*pending) return;
            *pending = nullptr;
            trevo::node const e = i.element();
            if (logger->should_log(20)) {
                logger->stream(20) << "Delayed element '" << trevo::treeutil::path(e)
                                   << "' canceled after failing to complete graph.\n";
                std::string paths;
                for (std::string const& p : missing_references(e)) paths += (paths.empty() ? "" : ", ") + p;
                logger->stream(20) << "The following references are still not " << "retrieved: " << paths << "\n";
            }
            // The empty task carries a copy of the item, which leaves its release to the
            // serializer's queue.
            kerrow::add_task(tasks, [i] {}, "safe item delete");
        },
        "delayed take cancellation", kerrow::timedelta::seconds(5));
}

} // namespace tollary::plugin
