#include "ref_actor.hpp"

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "cuecard/playlist_functions.hpp"
#include "envref/environment_node.hpp"
#include "kerrow/time/time.hpp"
#include "parlex_feedback/hand_back.hpp"
#include "reference_cycle.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/walk_trail.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"
#include "trevo/xml/xml_io.hpp"

namespace tollary::plugin {

namespace {

using callback = std::function<void()>;
// Shared by the reference graph's call and the cancellation: whoever takes
// the callback out first decides what happens.
using callback_holder = std::shared_ptr<callback>;

std::string xml_of(trevo::node const& n) {
    std::ostringstream out;
    trevo::write_xml(n, out);
    return out.str();
}

// Only the "deprecated_behavior_for_ref" spelling lets attributes override
// values set higher up.
bool attributes_override(trevo::node const& e) { return e->name() == "deprecated_behavior_for_ref"; }

// The references a run has followed at one moment, kept on the item of
// its first one. Fan-out multiplies at one moment; what runs below it at a
// later one (a sequence's next round) counts afresh, so a show that lives
// for days under one reference never reaches the bound.
struct references_run : schedule::item_data {
    std::size_t count = 0;
    std::optional<schedule::moment> at;

    // The count of `i`'s moment, one more.
    std::size_t one_more(schedule::item const& i) {
        schedule::moment const when = i.when();
        if (at != when) {
            at = when;
            count = 0;
        }
        return ++count;
    }
};

// The count of the run `i` belongs to: the nearest reference above it
// that keeps one, else a new one on `i` (none when `i` holds another's
// data).
std::shared_ptr<references_run> count_of_run(schedule::item const& i) {
    for (schedule::item a = i.parent(); a; a = a.parent())
        if (auto found = a.get_actor_data<references_run>()) return found;
    if (i.get_actor_data_body()) return nullptr;
    auto made = std::make_shared<references_run>();
    i.set_actor_data(made);
    return made;
}

} // namespace

ref::ref(schedule::sequencer const& engine, trevo::node const& settings)
    : actor_impl(settings),
      logger_(engine.get_logger(settings)),
      tasks_(engine.get_task_serializer()),
      alive_(std::make_shared<bool>(true)),
      graph_(std::make_unique<trevo::refgraph::refgraph_service>(settings->get_document())) {
    settings->set_attribute("config", "dynamic");
}

ref::~ref() {
    // Callbacks still held by the graph or queued as tasks find this first.
    *alive_ = false;
    graph_.reset();
}

void ref::pre(schedule::item i) {
    trevo::node const e = i.element();
    if (trevo::treeutil::follow_simple_reference(e)) {
        run_reference(i);
        return;
    }

    auto completed = std::make_shared<bool>(false);
    auto holder = std::make_shared<callback>();
    *holder = [completed, i, tasks = tasks_, self = this, alive = alive_] {
        if (!*alive) return;
        *completed = true;
        kerrow::add_task(
            tasks,
            [self, alive, i] {
                if (*alive) self->run_reference(i);
            },
            "delayed ref");
    };
    graph_->when_complete(e, [holder] {
        callback taken = std::move(*holder);
        *holder = nullptr;
        if (taken) taken();
    });
    if (*completed) return;

    if (logger_->should_log(40))
        logger_->stream(40) << "Delaying ref '" << trevo::treeutil::path(e) << "' until complete.\n";
    kerrow::add_delayed_task(
        tasks_,
        [holder, logger = logger_, i, tasks = tasks_] {
            if (*holder) {
                *holder = nullptr;
                if (logger->should_log(20))
                    logger->stream(20) << "Delayed ref '" << trevo::treeutil::path(i.element())
                                       << "' canceled after failing to complete graph.\n";
            }
            // The item copy is let go in a task of its own, after this one.
            kerrow::add_task(tasks, [i] {}, "safe item delete");
        },
        "delayed ref cancellation", kerrow::timedelta::seconds(5));
}

// The line reaches the feedback of the work through the phase's own
// logging; the requesters answer the text as their error.
void ref::refuse(schedule::item const& i, std::string const& text) {
    if (logger_->should_log(20)) logger_->stream(20) << text << "\n";
    parlex::hand_back_failure(i, text);
    declare_failure(i);
}

void ref::run_reference(schedule::item const& i) {
    trevo::node const e = i.element();
    trevo::node target;
    if (has_varnode_child(e)) {
        target = resolve_environment_node(i, e);
    } else {
        target = look_up(i);
        schedule::item context = i;
        cuecard::extract_cuecard_env_to_context(e, context);
    }
    if (!target) return;
    // Once inside itself is a run of the target with other variables (the
    // video logic plays the element that called it); twice, the target
    // starts this reference again and again, and each sibling of it too:
    // the reference is left out, and the work's requesters learn why.
    if (i.times_inside(target) >= 2) {
        std::string const text = reference_cycle_text(e, target);
        refuse(i, text);
        return;
    }
    // References that fan out without leading back (two a level to the
    // next) run a number of targets that doubles with each level: the run
    // ends past the bound, told once; what it queued meanwhile ends too.
    if (auto const run = count_of_run(i); run && run->one_more(i) > schedule::walk_limits::references_run) {
        if (run->count == schedule::walk_limits::references_run + 1) {
            std::string const text = "References run more than " +
                                     std::to_string(schedule::walk_limits::references_run) +
                                     " times in one run at: " + trevo::treeutil::path(e);
            refuse(i, text);
        }
        return;
    }
    schedule::item(i, target).schedule();
}

trevo::node ref::look_up(schedule::item const& i) {
    trevo::node const e = i.element();
    bool ignore_missing = false;
    for (auto const& [name, value] : e->plain_attributes()) {
        if (name == "ignore_missing") {
            ignore_missing = value == "yes";
            continue;
        }
        if (attributes_override(e) || i.variable(name).empty()) i.set_variable(name, value);
    }

    std::string const path = i.flatten_children();
    if (path.empty()) return trevo::node();

    trevo::node target = trevo::treeutil::get_entry(e, path);
    if (!target && path.front() != '/') {
        target = trevo::treeutil::get_entry(e, "/" + path);
        if (target && logger_->should_log(30))
            logger_->stream(30) << "Path missing leading slash (/) at:" << trevo::treeutil::path(e) << ": "
                                << xml_of(e) << "\n";
    }
    if (!target) {
        std::string const fallback = e->get_attribute("fallback_ref");
        if (!fallback.empty()) target = trevo::treeutil::get_entry(e, fallback);
    }
    if (!target) {
        int const level = ignore_missing ? 95 : 20;
        if (logger_->should_log(level))
            logger_->stream(level) << "no entry named " << path << " at:\n\t" << trevo::treeutil::path(e) << ": "
                                   << xml_of(e) << "\n";
    }
    return target;
}

} // namespace tollary::plugin
