#pragma once

// A whole engine for the tests: built from init_args on a document, an
// event loop and a manual clock; a synchronizer that moves the clock to
// the moment it is asked to wait for (the plug-in test host's); and a
// recording handler type "recorder" registered through add_actor_factory.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.hpp"
#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/watchdog.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/time/clock.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/node_iterator.hpp"
#include "sequencer/sequencer.hpp"
#include "sequencer/sequencer_impl.hpp"
#include "sequencer/synchronizer.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/document.hpp"
#include "trevo/listener.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule::testing {

// One phase call as a recording actor saw it.
struct phase_record {
    std::string phase;
    std::string element; // the element's entry name
    double at;           // seconds on the manual clock since the test began

    friend bool operator==(phase_record const& a, phase_record const& b) {
        return a.phase == b.phase && a.element == b.element && a.at == b.at;
    }
    friend std::ostream& operator<<(std::ostream& out, phase_record const& r) {
        return out << r.phase << " " << r.element << " @" << r.at;
    }
};

// Takes an item through its three phases: pre moves it to the run queue,
// run to the post queue, post deactivates it. The item's element may ask
// for trouble: `throw` names a phase, `throw_type` "std" (the default) or
// "int"; `takes` is a span in seconds that a run lets pass on the clock.
class recording_actor : public actor_impl {
public:
    recording_actor(trevo::node config, std::vector<phase_record>* journal,
                    std::shared_ptr<kerrow::manual_clock> clock, kerrow::time origin)
        : actor_impl(std::move(config)), journal_(journal), clock_(std::move(clock)), origin_(origin) {}

    void pre(item i) override {
        record("pre", i);
        i.move_to_run_queue();
    }
    void run(item i) override {
        record("run", i);
        std::string takes = i.element()->get_attribute("takes");
        if (!takes.empty()) clock_->advance(kerrow::timedelta::from_seconds(std::stod(takes)));
        i.move_to_post_queue();
    }
    void post(item i) override {
        record("post", i);
        i.deactivate();
    }

private:
    void record(char const* phase, item const& i) {
        trevo::node e = i.element();
        journal_->push_back({phase, trevo::treeutil::name(e), kerrow::as_seconds(clock_->now() - origin_)});
        if (e->get_attribute("throw") != phase) return;
        if (e->get_attribute("throw_type") == "int") throw 42;
        throw std::runtime_error(std::string(phase) + " went wrong");
    }

    std::vector<phase_record>* journal_;
    std::shared_ptr<kerrow::manual_clock> clock_;
    kerrow::time origin_;
};

// Remembers every value written into one attribute of one element.
class attribute_recorder : public trevo::read_only_listener {
public:
    attribute_recorder(trevo::node element, std::string name) : element_(std::move(element)), name_(std::move(name)) {}
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const&,
                           std::string const& value) override {
        if (n == element_ && name == name_) values.push_back(value);
    }
    std::vector<std::string> values;

private:
    trevo::node element_;
    std::string name_;
};

// An iterator that offers nothing; enough to see which factory ran.
class empty_iterator : public node_iterator_impl {
public:
    using node_iterator_impl::node_iterator_impl;
    void reset() override {}
    bool endless() override { return false; }
    trevo::node get_next(item, node_filter&) override { return trevo::node(); }
    san_result set_as_next(std::string const&) override { return san_failed; }
};

class sequencer_fixture : public ::testing::Test {
protected:
    sequencer_fixture() {
        root = doc()->create_element("entry");
        doc()->insert_before(root, trevo::node::null);
        settings = element(root, "scheduler");
        log_target = std::make_shared<kerrow::memory_log_target>();
        logger = std::make_shared<kerrow::line_logger>("sequencer", 50);
        logger->set_log_target(log_target);
        clock = std::make_shared<kerrow::manual_clock>();
        origin = clock->now();
        core = std::make_shared<kerrow::asyncore>(logger, clock);
        sync = std::make_shared<stepping_synchronizer>(clock);
        // Long enough that no test meets it.
        watchdog = std::make_shared<kerrow::watchdog_impl>(kerrow::timedelta::seconds(3600));
        args = sequencer::init_args()
                   .timer(clock)
                   .sync(sync)
                   .shared_core(core)
                   .logger(logger)
                   .root(settings)
                   .watchdog(watchdog);
    }
    ~sequencer_fixture() override {
        if (seq) seq.destroy();
        watchdog->stop();
    }

    trevo::document& doc() { return scope_.document(); }

    // Builds the engine and registers the "recorder" handler type.
    void start() {
        seq = sequencer(args);
        seq.add_actor_factory("recorder", [this](sequencer, trevo::node config) {
            ++recorders_made;
            return actor(new recording_actor(config, &journal, clock, origin), config);
        });
    }
    sequencer_impl& engine() { return seq.impl(); }

    trevo::node element(trevo::node const& parent, std::string const& tag,
                        std::vector<std::pair<std::string, std::string>> const& attributes = {}) {
        trevo::node e = doc()->create_element(tag);
        for (auto const& [name, value] : attributes) e->set_attribute(name, value);
        if (parent) parent->insert_before(e, trevo::node::null);
        return e;
    }
    void text(trevo::node const& parent, std::string const& value) {
        parent->insert_before(doc()->create_text_node(value), trevo::node::null);
    }

    // A "recorder" element of the handler "rec" and an item for it at
    // `seconds` from the start, in the pre queue.
    item schedule_cue(std::string const& name, double seconds,
                      std::vector<std::pair<std::string, std::string>> attributes = {}) {
        seq.ensure_handler("recorder", "rec");
        return schedule_element("recorder", "rec", name, seconds, std::move(attributes));
    }
    // The same for an element `tag` of the handler `instance`.
    item schedule_element(std::string const& tag, std::string const& instance, std::string const& name, double seconds,
                          std::vector<std::pair<std::string, std::string>> attributes) {
        attributes.emplace_back("name", name);
        attributes.emplace_back("instance", instance);
        item i(seq, element(root, tag, attributes), at(seconds));
        i.schedule();
        return i;
    }
    // The journal, as "phase element".
    std::vector<std::string> phases() const {
        std::vector<std::string> seen;
        for (auto const& r : journal) seen.push_back(r.phase + " " + r.element);
        return seen;
    }

    moment at(double seconds) const { return moment(origin + kerrow::timedelta::from_seconds(seconds)); }
    double now() const { return kerrow::as_seconds(clock->now() - origin); }

    // Lets the loop do everything that is due now.
    void settle() { seq.run(false, true); }
    // Moves the clock to `seconds` in steps, letting the loop work at
    // every step.
    void advance_to(double seconds, double step = 0.001) {
        settle();
        kerrow::time const target = origin + kerrow::timedelta::from_seconds(seconds);
        kerrow::timedelta const d = kerrow::timedelta::from_seconds(step);
        while (clock->now() < target) {
            clock->advance(std::min(d, target - clock->now()));
            settle();
        }
    }

    trevo::node error_records() { return trevo::treeutil::get_entry(root, "/error"); }
    std::vector<std::string> error_summaries() {
        std::vector<std::string> summaries;
        if (trevo::node errors = error_records())
            for (trevo::node r = errors->first_child(); r; r = r->next_sibling())
                summaries.push_back(trevo::treeutil::simple_flatten(trevo::treeutil::get_entry(r, "summary")));
        return summaries;
    }
    std::size_t count_in_log(std::string const& needle) const {
        std::string const all = log_target->text();
        std::size_t n = 0;
        for (std::size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
        return n;
    }

    // Declared first: standard error and log are captured before the
    // engine's threads start and given back after they end.
    captured_output output;

private:
    trevo::scoped_document scope_;

protected:
    trevo::node root, settings;
    std::shared_ptr<kerrow::memory_log_target> log_target;
    std::shared_ptr<kerrow::line_logger> logger;
    std::shared_ptr<kerrow::manual_clock> clock;
    kerrow::time origin;
    std::shared_ptr<kerrow::asyncore> core;
    std::shared_ptr<stepping_synchronizer> sync;
    std::shared_ptr<kerrow::watchdog_impl> watchdog;
    sequencer::init_args args;
    sequencer seq;
    std::vector<phase_record> journal;
    int recorders_made = 0;
};

} // namespace tollary::schedule::testing
