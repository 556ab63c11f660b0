#pragma once

// A small engine for the tests: the engine core with handler lookup from a
// map, counted element registrations and an optional filter, on a
// document, an event loop and a manual clock.

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/testing/captured_stream.hpp"
#include "kerrow/time/clock.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/engine_core.hpp"
#include "sequencer/item.hpp"
#include "sequencer/item_impl.hpp"
#include "sequencer/item_queue.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"

namespace tollary::schedule::testing {

class test_engine : public engine_core {
public:
    test_engine(std::shared_ptr<kerrow::asyncore> core, kerrow::logger_ptr logger,
                std::shared_ptr<kerrow::timer> timer, trevo::node settings)
        : engine_core(std::move(core), std::move(logger), std::move(timer)) {
        reset_task_serializers(settings);
    }
    ~test_engine() override { drain_tasks(); }

    actor find_actor(std::string type, std::string instance) override {
        lookups.emplace_back(type, instance);
        auto it = actors.find(instance.empty() ? type : instance);
        return it == actors.end() ? actor() : it->second;
    }
    void add_element_listener(trevo::node const& element, item_impl*) override { ++listening[element.get()]; }
    void remove_element_listener(trevo::node const& element, item_impl*) override { --listening[element.get()]; }
    std::optional<std::string> flatten_with_filter(item const& i) override {
        if (filter) return filter(i);
        return std::nullopt;
    }

    using engine_core::drain_tasks;
    using engine_core::reset_task_serializers;
    using engine_core::start_queue_status_logging;

    std::map<std::string, actor> actors;
    std::vector<std::pair<std::string, std::string>> lookups;
    std::map<trevo::node_impl*, int> listening;
    std::function<std::optional<std::string>(item const&)> filter;
};

// Collects what goes to std::cerr and std::clog while it lives; engine
// threads (queue status, watchdog) may write to them meanwhile.
class captured_output {
public:
    std::string err() const { return err_.text(); }
    std::string log() const { return log_.text(); }
    void clear() {
        err_.clear();
        log_.clear();
    }

private:
    kerrow::testing::scoped_capture err_{std::cerr}, log_{std::clog};
};

// A document with the root "entry" and its "scheduler" settings element,
// a manual clock and an engine on an event loop driven by the test.
class engine_fixture : public ::testing::Test {
protected:
    engine_fixture() {
        root = doc()->create_element("entry");
        doc()->insert_before(root, trevo::node::null);
        settings = add(root, "scheduler");
        log_target = std::make_shared<kerrow::memory_log_target>();
        logger = std::make_shared<kerrow::line_logger>("sequencer", 50);
        logger->set_log_target(log_target);
        clock = std::make_shared<kerrow::manual_clock>();
        core = std::make_shared<kerrow::asyncore>(logger, clock);
        engine = std::make_shared<test_engine>(core, logger, clock, settings);
        seq = sequencer(engine);
    }
    ~engine_fixture() override {
        seq = sequencer();
        engine.reset();
    }

    trevo::document& doc() { return scope_.document(); }

    // A new element under `parent` with the given attributes.
    trevo::node add(trevo::node const& parent, std::string const& tag,
                    std::vector<std::pair<std::string, std::string>> const& attributes = {}) {
        trevo::node e = doc()->create_element(tag);
        for (auto const& [name, value] : attributes) e->set_attribute(name, value);
        if (parent) parent->insert_before(e, trevo::node::null);
        return e;
    }
    trevo::node add_text(trevo::node const& parent, std::string const& text) {
        trevo::node t = doc()->create_text_node(text);
        parent->insert_before(t, trevo::node::null);
        return t;
    }

    moment at(double seconds_from_start) const {
        return moment(start_time() + kerrow::timedelta::from_seconds(seconds_from_start));
    }
    kerrow::time start_time() const { return kerrow::time::from_seconds(1704067200); }

    // Runs what the event loop has ready.
    void run_ready() {
        while (core->process(kerrow::timedelta::zero())) {
        }
    }

private:
    trevo::scoped_document scope_;

protected:
    trevo::node root, settings;
    std::shared_ptr<kerrow::memory_log_target> log_target;
    std::shared_ptr<kerrow::line_logger> logger;
    std::shared_ptr<kerrow::manual_clock> clock;
    std::shared_ptr<kerrow::asyncore> core;
    std::shared_ptr<test_engine> engine;
    sequencer seq;
};

inline std::map<std::string, std::string> as_map(stringmap const& m) { return {m.begin(), m.end()}; }

// The serials of the items in queue order.
inline std::vector<std::int32_t> serials_in(item_queue& q) {
    std::vector<item> taken;
    std::vector<std::int32_t> serials;
    while (!q.empty()) {
        item i = q.front();
        serials.push_back(i->serial());
        i.remove_from_container();
        taken.push_back(i);
    }
    return serials;
}

} // namespace tollary::schedule::testing
