// The plug-in "atomic". An atomic group
//
//   <atomic><in>...<duration>10</duration></in><out>...</out><receives>name</receives></atomic>
//
// runs its in block at its moment and its out block the in block's
// duration later, holding the component named by `receives` (or taken by
// `steals`, which ends only the owner's use of that one name). When a
// later group takes the component over, this group ends: its out block
// starts at once when it can finish before the taker needs the
// component, else it is cut; what has not run is cancelled. Once the out
// block is gone the group's claim is dropped, in the background.
//
// Items of one run: the group item; below it the atom item (the group's
// atom, parent of the in block); below that the out item (never queued,
// parent of the out block).

#include <memory>
#include <stdexcept>
#include <string>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/time/time.hpp"
#include "sequencer/atom_conflict_resolver.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {
namespace {

using schedule::item;
using schedule::moment;

// Starts the block's children below `parent` at its moment; gives the
// block's `duration` (the last readable one; zero without).
kerrow::timedelta run_block(item const& parent, trevo::node const& block) {
    kerrow::timedelta duration;
    for (trevo::node_impl* c = block->first_child(); c; c = c->next_sibling()) {
        if (c->type() == trevo::node_types::element_node && c->name() == "duration") {
            try {
                duration = kerrow::timedelta::from_string(parent.flatten_children(c));
            } catch (kerrow::bad_time_value const&) {
            }
            continue;
        }
        item child(parent, c);
        child.move_to_pre_queue();
    }
    return duration;
}

// Drops the group's claim once the out item is gone.
class detect_out_done : public kerrow::body {
public:
    detect_out_done(kerrow::weak_task_serializer tasks, item const& atom_item,
                    std::weak_ptr<schedule::atom_conflict_resolver> atoms)
        : tasks_(std::move(tasks)), atom_item_(atom_item), atoms_(std::move(atoms)) {}
    // The resolver is not touched from here: the release of an item may
    // come in the middle of one of its operations.
    ~detect_out_done() override {
        kerrow::add_task(
            tasks_,
            [atom_item = atom_item_.lock(), atoms = atoms_] {
                if (!atom_item) return;
                if (auto resolver = atoms.lock()) resolver->remove_dead_component(atom_item);
            },
            "cleanup atomic component");
    }

private:
    kerrow::weak_task_serializer tasks_;
    schedule::weak_item atom_item_;
    std::weak_ptr<schedule::atom_conflict_resolver> atoms_;
};

// Told when a later group takes this group's component.
class atomic_observer : public schedule::atom_observer {
public:
    atomic_observer(std::shared_ptr<schedule::moment_timer const> timer, item const& out_item,
                    kerrow::timedelta out_duration)
        : timer_(std::move(timer)), out_item_(out_item), out_duration_(out_duration) {}

    // The out block runs now when it ends by the time the taker needs the
    // component; otherwise the group is cut without it.
    void taken_over_at(moment needed) override {
        moment done = timer_->now();
        done += out_duration_;
        if (done <= needed) released();
    }

    // The out block starts now and leaves the atom, so it survives the end
    // of the group's atom item.
    void released() override {
        item out = out_item_.lock();
        if (!out) return;
        out.transpose_tree_to_moment(timer_->now());
        out.emancipate();
    }

private:
    std::shared_ptr<schedule::moment_timer const> timer_;
    schedule::weak_item out_item_;
    kerrow::timedelta out_duration_;
};

class atomic : public schedule::actor_impl {
public:
    atomic(schedule::sequencer const& engine, trevo::node const&)
        : actor_impl(trevo::node()), tasks_(engine.get_low_pri_task_serializer()),
          atoms_(engine.get_atom_conflict_resolver()), timer_(engine.get_timer()) {
        if (!atoms_) throw std::runtime_error("the engine has no atom conflict resolver");
    }

    void pre(item group) override {
        trevo::node const element = group.element();
        item atom_item(group, element);
        atoms_->prepare_atom(atom_item);

        moment in_end = atom_item.when();
        if (trevo::node in = element->child("in")) in_end += run_block(atom_item, in);

        item out_item(atom_item, element);
        out_item.when(in_end);
        out_item.set_actor_data(std::make_shared<detect_out_done>(tasks_, atom_item, atoms_));
        kerrow::timedelta const out_duration = run_block(out_item, trevo::treeutil::acquire_entry(element, "out"));

        std::string component;
        bool steals = false;
        if (trevo::node receives = element->child("receives")) {
            component = group.flatten_children(receives);
        } else if (trevo::node taken = element->child("steals")) {
            component = group.flatten_children(taken);
            steals = true;
        }
        atoms_->prepare_component(atom_item, component, group.when());

        group.set_actor_data(std::make_shared<run_phase_data>(atom_item, out_item, out_duration, steals));
        group.move_to_run_queue();
    }

    void run(item group) override {
        auto data = group.get_actor_data<run_phase_data>();
        if (!data) return;
        auto observer = std::make_shared<atomic_observer>(timer_, data->out_item, data->out_duration);
        if (data->steals)
            atoms_->steal_component(data->atom_item, observer);
        else
            atoms_->use_component(data->atom_item, observer);
        group.set_actor_data(nullptr);
    }

private:
    // What run needs of pre.
    struct run_phase_data : kerrow::body {
        run_phase_data(item a, item o, kerrow::timedelta d, bool s)
            : atom_item(std::move(a)), out_item(std::move(o)), out_duration(d), steals(s) {}
        item atom_item, out_item;
        kerrow::timedelta out_duration;
        bool steals;
    };

    kerrow::weak_task_serializer tasks_;
    std::shared_ptr<schedule::atom_conflict_resolver> atoms_;
    std::shared_ptr<schedule::moment_timer const> timer_;
};

plugin_definition const definition = plugin_definition()
                                         .actor("atomic", make_actor_handler<atomic>("atomic"))
                                         .handler("atomic", "atomic")
                                         .initialize_actor("atomic", "atomic");

} // namespace
} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
