#pragma once

// A real engine with phantomclock loaded, a reader element under /show and
// samples fed straight into the handler's stream at chosen moments.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "element_library/video_element.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "timecode_reader/timecode_reader.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::testing {

using schedule::testing::plugin_test_host;

inline std::string reader_document(std::string const& settings) {
    return R"(<entry><scheduler><handler type="phantomclock" name="phantomclock">)" + settings +
           R"(</handler></scheduler><logic><entry name="per_child"><testplug name="logic_run"/></entry></logic><show/></entry>)";
}

struct reader_fixture : ::testing::Test {
    std::optional<plugin_test_host> host;

    void start(std::string const& settings = "") {
        host.reset();
        host.emplace(reader_document(settings), std::vector<std::string>{"phantomclock", "testplug"});
        host->start();
        host->run_until_idle();
    }
    void SetUp() override { start(); }

    timecode_reader& reader() {
        schedule::actor const a = host->engine().find_actor("phantomclock", "phantomclock");
        auto* r = dynamic_cast<timecode_reader*>(&a.impl());
        if (!r) throw std::logic_error("phantomclock is not a timecode reader");
        return *r;
    }
    // The reader element below /show, scheduled now; runs its pre.
    trevo::node add_reader(std::string const& xml) {
        trevo::node element = host->insert("/show", xml);
        host->with_document([&](trevo::node) {
            schedule::item(host->engine(), element, host->at(host->now())).schedule();
            return 0;
        });
        host->run_until_idle();
        return element;
    }
    // One sample taken now on the engine clock.
    void sample(std::string const& text) {
        host->with_document([&](trevo::node) {
            auto const stream = reader().stream().lock();
            stream->add_sample(parse_time_code(text, stream->frames_per_second()), text, host->at(host->now()));
            return 0;
        });
        host->run_until_idle();
    }
    int count(std::string const& path, std::string const& phase) {
        std::string const v = host->attribute(path, phase);
        return v.empty() ? 0 : std::stoi(v);
    }
    // Seconds between an attribute's engine time and the start.
    double at_of(std::string const& path, std::string const& attribute) {
        return std::stod(host->attribute(path, attribute)) - kerrow::as_seconds(host->origin() - kerrow::time::zero);
    }
};

} // namespace tollary::plugin::testing
