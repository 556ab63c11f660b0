#pragma once

// A whole engine on a document made from XML, for the entry and status
// tests: a manual clock that nothing moves, an event loop that only the
// test drives, no plug-ins, and the real reference graph of the document.
// The test runs the engine's low-priority tasks by hand (drain()). The
// document stays locked while the fixture lives.

#include <memory>
#include <string>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/watchdog.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/time/clock.hpp"
#include "sequencer/engine_core.hpp"
#include "sequencer/sequencer.hpp"
#include "test_document.hpp"
#include "trevo/refgraph/refgraph_service.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::cuecard::testing {

class test_engine {
public:
    // The document's root must hold a "scheduler" element.
    explicit test_engine(std::string const& xml) : d(xml) {
        log_target = std::make_shared<kerrow::memory_log_target>();
        logger = std::make_shared<kerrow::line_logger>("sequencer", 50);
        logger->set_log_target(log_target);
        core = std::make_shared<kerrow::asyncore>(logger, clock);
        engine = schedule::sequencer(schedule::sequencer::init_args()
                                         .timer(clock)
                                         .shared_core(core)
                                         .logger(logger)
                                         .root(d.at("/scheduler"))
                                         .initialize_plugins(false)
                                         .be_verbose(false)
                                         .watchdog(watchdog));
        graph = std::make_shared<trevo::refgraph::refgraph_service>(d.doc);
    }
    ~test_engine() {
        destroy_engine();
        graph.reset();
        watchdog->stop();
    }

    // Runs every low-priority task, also those the tasks add.
    void drain() {
        if (engine) engine.core()->flush_low_pri_tasks(true);
    }
    void destroy_engine() {
        if (engine) engine.destroy();
        engine = schedule::sequencer();
    }
    trevo::node at(std::string const& path) const { return d.at(path); }

    test_document d;
    std::shared_ptr<kerrow::manual_clock> clock = std::make_shared<kerrow::manual_clock>();
    std::shared_ptr<kerrow::watchdog_impl> watchdog =
        std::make_shared<kerrow::watchdog_impl>(kerrow::timedelta::seconds(3600));
    std::shared_ptr<kerrow::memory_log_target> log_target;
    std::shared_ptr<kerrow::line_logger> logger;
    std::shared_ptr<kerrow::asyncore> core;
    schedule::sequencer engine;
    std::shared_ptr<trevo::refgraph::refgraph_service> graph;
};

} // namespace tollary::cuecard::testing
