#pragma once

// The one skeleton every small engine plug-in is written on. A plug-in
// lists its steps once, in the order it registers them, and the three entry
// points follow from that list:
//
//   namespace {
//   tollary::plugin::plugin_definition const definition =
//       tollary::plugin::plugin_definition()
//           .filter("swapeach", tollary::plugin::make_filter_handler<swapeach_filt>("swapeach_filt"))
//           .handler("swapeach", "swapeach")
//           .initialize_filter("swapeach", "swapeach");
//   }
//   TOLLARY_DEFINE_PLUGIN(definition)
//
// create_plugin allocates a plugin_instance (a copy of the engine handle),
// runs the registrations and handler declarations in list order and returns
// the instance; initialize_plugin looks the named handler up once and drops
// the result, so a construction failure shows at start-up; destroy_plugin
// removes the factories in registration order and frees the instance.

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sequencer/actor.hpp"
#include "sequencer/filter.hpp"
#include "sequencer/node_iterator.hpp"
#include "sequencer/plugin_interface.hpp"
#include "sequencer/sequencer.hpp"

namespace tollary::plugin {

// What create_plugin hands the engine: the plug-in's copy of its handle.
struct plugin_instance {
    schedule::sequencer engine;
};

// Factories that build one handler class and turn a runtime error of its
// constructor into the fixed failure text and the empty handle. Any other
// exception passes to the engine unchanged.
//
// Actors and filters are constructed from (sequencer, settings node);
// iterators from (sequencer, settings node, element node, item, logger).
template <class Actor>
schedule::sequencer::actor_factory make_actor_handler(std::string class_name) {
    return [class_name = std::move(class_name)](schedule::sequencer engine, trevo::node settings) {
        try {
            return schedule::actor(new Actor(engine, settings), settings);
        } catch (std::runtime_error const& e) {
            schedule::print_handler_creation_failure(class_name, e);
            return schedule::actor();
        }
    };
}

template <class Filter>
schedule::sequencer::filter_factory make_filter_handler(std::string class_name) {
    return [class_name = std::move(class_name)](schedule::sequencer engine, trevo::node settings) {
        try {
            return schedule::filter(new Filter(engine, settings), settings);
        } catch (std::runtime_error const& e) {
            schedule::print_handler_creation_failure(class_name, e);
            return schedule::filter();
        }
    };
}

template <class Iterator>
schedule::sequencer::iterator_factory make_iterator_handler(std::string class_name) {
    return [class_name = std::move(class_name)](schedule::sequencer engine, trevo::node settings, trevo::node element,
                                                 schedule::item it, std::shared_ptr<kerrow::logger_base> logger) {
        try {
            return schedule::node_iterator(new Iterator(engine, settings, element, it, logger));
        } catch (std::runtime_error const& e) {
            schedule::print_handler_creation_failure(class_name, e);
            return schedule::node_iterator();
        }
    };
}

// The ordered steps of one plug-in.
class plugin_definition {
public:
    plugin_definition& actor(std::string name, schedule::sequencer::actor_factory factory) {
        steps_.push_back({kind::actor, std::move(name), {}, std::move(factory), {}, {}});
        return *this;
    }
    plugin_definition& filter(std::string name, schedule::sequencer::filter_factory factory) {
        steps_.push_back({kind::filter, std::move(name), {}, {}, std::move(factory), {}});
        return *this;
    }
    plugin_definition& iterator(std::string name, schedule::sequencer::iterator_factory factory) {
        steps_.push_back({kind::iterator, std::move(name), {}, {}, {}, std::move(factory)});
        return *this;
    }
    // Declares a handler entry; an existing entry is left as it is.
    plugin_definition& handler(std::string type, std::string instance) {
        steps_.push_back({kind::handler, std::move(type), std::move(instance), {}, {}, {}});
        return *this;
    }
    // Handlers initialize_plugin looks up, in this order, so that they
    // exist (and fail, if they must) at start.
    plugin_definition& initialize_actor(std::string type, std::string instance) {
        init_.push_back({kind::actor, std::move(type), std::move(instance)});
        return *this;
    }
    plugin_definition& initialize_filter(std::string type, std::string instance) {
        init_.push_back({kind::filter, std::move(type), std::move(instance)});
        return *this;
    }

    void* create(schedule::sequencer* engine) const {
        auto* instance = new plugin_instance{*engine};
        for (auto const& s : steps_) {
            switch (s.what) {
            case kind::actor: engine->add_actor_factory(s.name, s.actor_factory); break;
            case kind::filter: engine->add_filter_factory(s.name, s.filter_factory); break;
            case kind::iterator: engine->add_iterator_factory(s.name, s.iterator_factory); break;
            case kind::handler: engine->ensure_handler(s.name, s.instance); break;
            case kind::none: break;
            }
        }
        return instance;
    }

    void initialize(void* context) const {
        auto* instance = static_cast<plugin_instance*>(context);
        if (!instance) return;
        for (auto const& l : init_) {
            if (l.what == kind::actor) (void)instance->engine.find_actor(l.type, l.instance);
            if (l.what == kind::filter) (void)instance->engine.find_filter(l.type, l.instance);
        }
    }

    void destroy(void* context) const {
        auto* instance = static_cast<plugin_instance*>(context);
        if (!instance) return;
        for (auto const& s : steps_) {
            switch (s.what) {
            case kind::actor: instance->engine.remove_actor_factory(s.name); break;
            case kind::filter: instance->engine.remove_filter_factory(s.name); break;
            case kind::iterator: instance->engine.remove_iterator_factory(s.name); break;
            case kind::handler:
            case kind::none: break;
            }
        }
        delete instance;
    }

private:
    enum class kind { none, actor, filter, iterator, handler };
    struct step {
        kind what;
        std::string name;
        std::string instance;
        schedule::sequencer::actor_factory actor_factory;
        schedule::sequencer::filter_factory filter_factory;
        schedule::sequencer::iterator_factory iterator_factory;
    };
    struct lookup {
        kind what = kind::none;
        std::string type;
        std::string instance;
    };
    std::vector<step> steps_;
    std::vector<lookup> init_;
};

} // namespace tollary::plugin

// The three entry points of a plug-in, from its plugin_definition.
#define TOLLARY_DEFINE_PLUGIN(definition)                                                      \
    extern "C" void* create_plugin(tollary::schedule::sequencer* engine) {                      \
        return (definition).create(engine);                                                     \
    }                                                                                           \
    extern "C" void initialize_plugin(void* context) { (definition).initialize(context); }      \
    extern "C" void destroy_plugin(void* context) { (definition).destroy(context); }
