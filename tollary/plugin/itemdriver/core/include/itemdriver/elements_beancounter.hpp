#pragma once

// Beancounters count the runs of an itemdriver's elements in an attribute
// of each element and retire an element whose runs reached its own `ttl`
// (moved into a pool, made inactive or deleted, as its `ttl_action` says).
// The filter they give the play loop holds back elements whose remaining
// runs are taken by runs handed to the player and not finished yet.
// Engine thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment.hpp"
#include "sequencer/node_filter.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class elements_beancounter {
public:
    virtual ~elements_beancounter();
    // The play loop is about to hand the element to the player.
    virtual void element_planned(trevo::node const& n) = 0;
    // The player gave the element back unplayed.
    virtual void element_dropped(trevo::node const& n) = 0;
    // The player reports the element finished.
    virtual void element_ran(trevo::node const& n) = 0;
    // For the play loop's iterator; every node by default.
    virtual schedule::node_filter filter();
    // The itemdriver stopped: what was handed over and not reported will
    // never be. Nothing by default.
    virtual void forget_planned_runs();
};

namespace ebt {

// The planned-run table and the filter over it.
class knows_runs_and_ttl : public schedule::node_filter_impl {
public:
    explicit knows_runs_and_ttl(kerrow::logger_ptr logger);
    ~knows_runs_and_ttl() override;

    // Without ttl handling, or for a `ttl` of 0: true. Otherwise true when
    // the runs reached the ttl and nothing is planned, else whether runs
    // and planned runs together stay below the ttl.
    bool use_node(schedule::item i, trevo::node n, schedule::moment m) override;

    // Runs handed over and not yet reported; an entry only while at least 1.
    std::map<trevo::node, std::int32_t> planned_runs;
    bool ttl_enabled = false;
    kerrow::logger_ptr logger;
    std::string runs_attribute;
};

// A count attribute of an element: base 10, 32 bits, an optional sign;
// empty or missing reads as 0, anything else as 0 after a level-20 line
// "Element "<name>" has non-numeric "<attribute>" attribute: <value>".
std::int32_t read_count_attribute(trevo::node const& n, std::string const& attribute,
                                  kerrow::logger_ptr const& logger);

} // namespace ebt

// The beancounter of the setting element `ticker`: children
// `runs_attribute` (required), `ttl` (switches time-to-live handling on)
// holding `enabled_attribute` and `pool` (an absolute tree path).
class elements_beancounter_ticker : public elements_beancounter {
public:
    // std::logic_error "Missing runs_attribute setting." without one.
    elements_beancounter_ticker(kerrow::logger_ptr logger, trevo::node const& settings);
    ~elements_beancounter_ticker() override;

    void element_planned(trevo::node const& n) override;
    void element_dropped(trevo::node const& n) override;
    void element_ran(trevo::node const& n) override;
    schedule::node_filter filter() override;
    void forget_planned_runs() override;

private:
    void decrement_planned(trevo::node const& n);
    void apply_ttl_action(trevo::node const& n);

    std::shared_ptr<ebt::knows_runs_and_ttl> runs_filter_;
    kerrow::logger_ptr logger_;
    std::string runs_attribute_;
    std::string enabled_attribute_;
    trevo::node pool_;
};

// The beancounter called `name` ("ticker") with that settings element, or
// null when there is none of that name. Construction errors pass.
std::shared_ptr<elements_beancounter> make_elements_beancounter(std::string const& name, trevo::node const& settings,
                                                                kerrow::logger_ptr const& logger);

} // namespace tollary::plugin
