// The actor "upgrade" carries out the subcommands below its element in
// order, in its pre phase. The one subcommand, make_runnable, turns a data
// entry into an element that can be scheduled, in the same place and with
// the same attributes and content.

#include "upgrade/upgrade.hpp"

#include <iostream>
#include <string>
#include <vector>

#include "make_runnable.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule {

namespace {
// Where a subcommand in pieces is when its end comes.
enum { running, ended_within, left };
} // namespace

// One item's subcommands, carried out one after the other.
struct upgrade::subcommands {
    item current;
    std::vector<trevo::node> commands;
    std::size_t next = 0;
    phase_end end;
};

upgrade::upgrade(sequencer const& engine, trevo::node const& settings)
    : actor_impl(settings), engine_(engine.get_weak_reference()), logger_(engine.get_logger(settings)) {}

void upgrade::pre(item i) {
    // An upgrade in pieces keeps the item's place until it is done: a later
    // item sees what the one before made.
    i.go_on_after([this, &i](phase_end end) {
        auto work = std::make_shared<subcommands>();
        work->current = i;
        work->end = std::move(end);
        for (trevo::node c = i.element()->first_child(); c; c = c->next_sibling()) work->commands.push_back(c);
        carry_out(work);
    });
}

void upgrade::carry_out(std::shared_ptr<subcommands> const& work) {
    while (work->next < work->commands.size()) {
        trevo::node const child = work->commands[work->next++];
        switch (child->type()) {
        case trevo::node_types::text_node: std::clog << "Free text in upgrade command ignored.\n"; break;
        case trevo::node_types::element_node: {
            if (child->name() != "make_runnable") {
                std::clog << "Unknown upgrade subcommand: " << child->name() << " ignored.\n";
                break;
            }
            sequencer const engine = engine_.lock();
            if (!engine) return;
            // The rest once this one is done: at once when it ended within
            // the call (a small entry), else from its end.
            auto const state = std::make_shared<int>(running);
            make_runnable_in_pieces(engine, child, work->current.flatten_children(child), logger_,
                                    kerrow::owned_by(std::weak_ptr<char const>(life_)),
                                    [this, work, state](std::exception_ptr const& error) {
                                        // A subcommand that failed fails the pre: those after it are left.
                                        if (error) return work->end(error);
                                        if (*state == running)
                                            *state = ended_within;
                                        else
                                            carry_out(work);
                                    });
            if (*state == running) {
                *state = left;
                return;
            }
            break;
        }
        default: break;
        }
    }
    work->end();
}

} // namespace tollary::schedule
