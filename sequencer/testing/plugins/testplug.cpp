// The plug-in of the engine's own tests, written the way every plug-in is:
// three entry points, a context holding a copy of the engine handle, one
// actor factory "testplug" and its implicit handler entry.
//
// The actor takes an item through pre, run and post and records each phase
// on the item's element: the attributes `pre`, `run` and `post` count the
// calls, `last_pre`, `last_run`, `last_post` hold the engine clock (seconds
// since the epoch, three decimals). With `every` (seconds) and `times`
// the item is planned again `every` seconds later until it has run
// `times` times; `hold="yes"` leaves it active after its post (for as
// long as someone holds the item). The
// plug-in's own life is counted on /testplug: `created`, `initialized`,
// `destroyed`, and `queued_at_destroy` is the number of queued items the
// last destroy_plugin saw. An entry with `fail_construction="yes"` makes the factory
// fail the way plug-ins report it.

#include <cstdio>
#include <stdexcept>
#include <string>

#include "kerrow/time/time.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/engine_core.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment.hpp"
#include "sequencer/plugin_interface.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testplug {

namespace {

struct plugin_context {
    sequencer engine;
};

int count_of(trevo::node const& n, std::string const& name) {
    std::string const v = n->get_attribute(name);
    return v.empty() ? 0 : std::stoi(v);
}

void count(trevo::node const& n, std::string const& name) { n->set_attribute(name, std::to_string(count_of(n, name) + 1)); }

// The plug-in's own journal, /testplug.
void count_life(sequencer const& engine, std::string const& what) {
    if (trevo::node journal = trevo::treeutil::acquire_entry(engine.element(), "/testplug")) count(journal, what);
}

std::string seconds_text(kerrow::time t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(t.count()) / 1e9);
    return text;
}

class testplug_actor : public actor_impl {
public:
    testplug_actor(sequencer const& engine, trevo::node const& settings)
        : actor_impl(settings), engine_(engine.get_weak_reference()), logger_(engine.get_logger(settings)) {
        if (settings->get_attribute("fail_construction") == "yes")
            throw std::runtime_error("told to fail by " + trevo::treeutil::path(settings));
    }

    void pre(item i) override {
        record(i, "pre");
        i.move_to_run_queue();
    }
    // `say="text"` logs the text at level 20 in the run phase.
    void run(item i) override {
        record(i, "run");
        std::string const say = i.element()->get_attribute("say");
        if (!say.empty() && logger_->should_log(20)) logger_->stream(20) << say << "\n";
        i.move_to_post_queue();
    }
    void post(item i) override {
        record(i, "post");
        trevo::node e = i.element();
        std::string const every = e->get_attribute("every");
        if (!every.empty() && count_of(e, "run") < count_of(e, "times")) {
            moment next = i.when();
            next += kerrow::timedelta::from_seconds(std::stod(every));
            i.when(next);
            i.move_to_pre_queue();
            return;
        }
        if (e->get_attribute("hold") != "yes") i.deactivate();
    }

private:
    void record(item const& i, std::string const& phase) {
        trevo::node e = i.element();
        count(e, phase);
        if (sequencer engine = engine_.lock()) e->set_attribute("last_" + phase, seconds_text(engine.get_timer()->now().system()));
    }

    weak_sequencer engine_;
    kerrow::logger_ptr logger_;
};

actor make_handler(sequencer engine, trevo::node settings) {
    try {
        return actor(new testplug_actor(engine, settings), settings);
    } catch (std::runtime_error const& e) {
        print_handler_creation_failure("tollary::schedule::testplug::testplug_actor", e);
        return actor();
    }
}

} // namespace

} // namespace tollary::schedule::testplug

using tollary::schedule::testplug::plugin_context;

extern "C" void* create_plugin(tollary::schedule::sequencer* engine) {
    auto* context = new plugin_context{*engine};
    engine->add_actor_factory("testplug", tollary::schedule::testplug::make_handler);
    engine->ensure_handler("testplug", "testplug");
    tollary::schedule::testplug::count_life(*engine, "created");
    return context;
}

extern "C" void initialize_plugin(void* p) {
    auto* context = static_cast<plugin_context*>(p);
    tollary::schedule::testplug::count_life(context->engine, "initialized");
    context->engine.find_actor("testplug", "testplug");
}

extern "C" void destroy_plugin(void* p) {
    if (!p) return;
    auto* context = static_cast<plugin_context*>(p);
    context->engine.remove_actor_factory("testplug");
    tollary::schedule::testplug::count_life(context->engine, "destroyed");
    tollary::schedule::engine_core const& core = *context->engine.core();
    std::size_t const queued = core.pre_queue().size() + core.run_queue.size() + core.post_queue.size();
    tollary::trevo::treeutil::acquire_entry(context->engine.element(), "/testplug")
        ->set_attribute("queued_at_destroy", std::to_string(queued));
    delete context;
}
