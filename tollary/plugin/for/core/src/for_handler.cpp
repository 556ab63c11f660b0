#include "for/for_handler.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "envref/environment_node.hpp"
#include "for/value_pattern.hpp"
#include "handler_pieces/changes_below.hpp"
#include "kerrow/core/body.hpp"
#include "sequencer/off_loop.hpp"
#include "sequencer/phase_in_pieces.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/child_snapshot.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/xml/xml_io.hpp"

namespace tollary::plugin {

namespace {

namespace tu = trevo::treeutil;
using clock_ptr = std::shared_ptr<schedule::moment_timer const>;
using value_list = std::vector<std::string>;

// A `dir` or `in` child whose target is not there.
class bad_ref : public std::exception {
public:
    bad_ref(trevo::node child, std::string path) : child(std::move(child)), path(std::move(path)) {}
    char const* what() const noexcept override { return "for: no such entry"; }

    trevo::node child;
    std::string path;
};

void report_bad_ref(bad_ref const& missing) {
    if (missing.child->get_attribute("ignore_missing") == "yes") return;
    std::ostringstream message;
    message << "for: no entry named " << missing.path << " at:\n\t" << tu::path(missing.child) << ": ";
    trevo::write_xml(missing.child, message);
    message << "\n";
    std::clog << message.str();
}

// Handler data of a collapsed loop's holder item: when the holder is let
// go (its run and everything below it are done), the next value starts.
class item_collapse_monitor : public kerrow::body {
public:
    explicit item_collapse_monitor(std::function<void()> next) : next_(std::move(next)) {}
    ~item_collapse_monitor() override {
        try {
            if (next_) next_();
        } catch (std::exception const& e) {
            std::cerr << "for: the next value of a loop could not start: " << e.what() << "\n";
        }
    }

private:
    std::function<void()> next_;
};

// One collapsed step: value `next` (of the first `end`) runs below a holder
// item that is never queued itself. The values are shared by every step,
// not copied into each.
void collapsed_step(schedule::item const& loop, trevo::node const& body, std::string const& var, clock_ptr const& timer,
                    std::shared_ptr<value_list const> const& values, std::size_t next, std::size_t end) {
    if (!loop.is_active() || next >= end) return;
    schedule::item const holder(loop, body);
    holder.set_variable(var, (*values)[next]);
    if (next + 1 < end) {
        holder.set_actor_data(std::make_shared<item_collapse_monitor>([loop, body, var, timer, values, next, end] {
            collapsed_step(loop, body, var, timer, values, next + 1, end);
        }));
    }
    schedule::item const run(holder, body);
    schedule::moment const now = timer->now();
    if (run.when() < now) run.when(now);
    run.move_to_pre_queue();
}

// At most so many values a `range` could give (its parts added up).
std::int64_t most_values(value_pattern const& pattern) {
    if (pattern.is_everything()) return INT32_MAX;
    std::int64_t n = 0;
    for (auto const& [low, high] : pattern.ranges())
        if (high >= low) n += static_cast<std::int64_t>(high) - low + 1;
    return n;
}

// What a `range` or `dir` gives, worked out from a pattern or a snapshot
// (on the pool for a long one): the values and the lines to write.
struct found_values {
    value_list values;
    std::string errors;
};

void range_values(value_pattern const& pattern, std::size_t width, std::string const& text, found_values& out) {
    out.values = pattern.values(width, for_handler::range_limit);
    if (out.values.size() == for_handler::range_limit)
        out.errors += "for: value pattern \"" + text + "\" stopped after " + std::to_string(for_handler::range_limit) +
                      " values\n";
}

// The `dir_name` (else the entry name) of each element child of the
// target as `snapshot` holds them; its other children are reported.
void dir_values(trevo::const_node_data_ptr const& snapshot, std::string const& target_path, found_values& out) {
    for (auto const& c : snapshot->get_children()) {
        if (!c->is_parent()) {
            out.errors += "Unexpected non-element node in <for><dir> derective:\n  Node of wrong type: " +
                          (target_path == "/" ? std::string() : target_path) + "/" + c->get_entry_name() + "\n";
            continue;
        }
        std::string name = c->get_attribute_value("dir_name");
        if (name.empty()) name = c->get_entry_name();
        if (!name.empty()) out.values.push_back(std::move(name));
    }
}

// One pre of a loop, a piece at a time: the loop element's children in
// order, value children adding to the values, each body element run once
// per value collected before it. Long `range` and `dir` children are
// worked out on the pool; `in` children are flattened a few at a time,
// the children of the target as it was when the `in` was reached; when the
// target changed between two pieces the read starts again, so that the
// values are of one instant.
class loop_work {
public:
    loop_work(schedule::item const& loop, clock_ptr timer)
        : element_(loop.element()), var_(element_->get_attribute("var")),
          collapsed_(element_->get_attribute("item_collapsed_loop") == "yes"), timer_(std::move(timer)),
          values_(std::make_shared<value_list>()) {
        for (trevo::node c(element_->first_child()); c; c = trevo::node(c->next_sibling()))
            if (c->type() == trevo::node_types::element_node) children_.push_back(c);
    }

    // True once every child is done.
    bool piece(kerrow::piece& p, schedule::item const& loop) {
        std::size_t const look = std::max<std::size_t>(p.sizes().steps_per_look, 1);
        std::size_t steps = 0;
        auto const time_up = [&] { return ++steps % look == 0 && p.time_up(); };
        for (;;) {
            if (found_) {
                found_values found = std::exchange(found_, nullptr)->take();
                std::cerr << found.errors;
                if (values_->empty())
                    values_->swap(found.values);
                else
                    values_->insert(values_->end(), std::make_move_iterator(found.values.begin()),
                                    std::make_move_iterator(found.values.end()));
            }
            while (body_ && body_next_ < body_end_) {
                schedule::item const run(loop, body_);
                run.set_variable(var_, (*values_)[body_next_++]);
                run.move_to_pre_queue();
                if (time_up()) return false;
            }
            body_ = trevo::node();
            // The values of an `in` are of one instant: its target changed
            // between two pieces, the read starts again.
            if (in_ && in_changes_->changed()) restart_in(loop);
            while (in_ && in_next_ < in_->size()) {
                std::size_t const i = in_next_++;
                if (!in_->is_element(i)) {
                    values_->push_back(in_->content(i)->get_value());
                } else if (trevo::node const n = in_->live(i)) {
                    values_->push_back(loop.flatten(n));
                }
                // Started again often (a target a writer keeps changing):
                // the rest is read at once, so that the read ends.
                if (time_up() && !in_changes_->reads_at_once()) return false;
            }
            in_.reset();
            in_changes_.reset();
            if (next_child_ >= children_.size()) return true;
            trevo::node const c = children_[next_child_++];
            try {
                if (start(p, loop, c)) return false;
            } catch (bad_ref const& missing) {
                report_bad_ref(missing);
            }
            if (time_up()) return false;
        }
    }

private:
    // Child `c` begun; true when the work waits for the pool.
    bool start(kerrow::piece& p, schedule::item const& loop, trevo::node const& c) {
        std::string const name = c->name();
        if (name == "item") {
            values_->push_back(loop.flatten_children(c));
        } else if (name == "range") {
            std::size_t width = 0;
            try {
                int const pad = std::stoi(c->get_attribute("pad"));
                if (pad > 0) width = static_cast<std::size_t>(pad);
            } catch (std::exception const&) {}
            std::string const text = loop.flatten_children(c);
            value_pattern const pattern(text, std::cerr);
            return find(p, loop, most_values(pattern) <= static_cast<std::int64_t>(for_pieces.at_once),
                        [pattern, width, text](found_values& out) { range_values(pattern, width, text, out); });
        } else if (name == "dir") {
            trevo::node const target = target_of(loop, c);
            return find(p, loop, target->number_of_children() <= for_pieces.at_once,
                        [snapshot = target->create_snapshot(), path = tu::path(target)](found_values& out) {
                            dir_values(snapshot, path, out);
                        });
        } else if (name == "in") {
            in_child_ = c;
            in_mark_ = values_->size();
            in_changes_.emplace(element_->get_document());
            begin_in(target_of(loop, c));
        } else if (collapsed_) {
            collapsed_step(loop, c, var_, timer_, values_, 0, values_->size());
        } else {
            body_ = c;
            body_next_ = 0;
            body_end_ = values_->size();
        }
        return false;
    }

    void begin_in(trevo::node const& target) {
        in_.emplace(target);
        in_changes_->watch_below(target);
        in_next_ = 0;
    }
    // The `in` read again from its start, its target as its path names it
    // now.
    void restart_in(schedule::item const& loop) {
        values_->resize(in_mark_);
        in_changes_->count_restart();
        in_changes_->restart();
        in_.reset();
        try {
            begin_in(target_of(loop, in_child_));
        } catch (bad_ref const& missing) {
            report_bad_ref(missing);
        }
    }

    // Values worked out by `work`: here when `here`, else on the pool while
    // the work waits. True when it waits.
    bool find(kerrow::piece& p, schedule::item const& loop, bool here, std::function<void(found_values&)> work) {
        auto const values = [work = std::move(work)] {
            found_values found;
            work(found);
            return found;
        };
        if (here) {
            found_ = std::make_shared<schedule::off_loop_outcome<found_values>>();
            found_->value.emplace(values());
            return false;
        }
        found_ = schedule::wait_off_loop<found_values>(p, loop.get_sequencer(), "for values", values);
        return true;
    }

    trevo::node target_of(schedule::item const& loop, trevo::node const& child) const {
        if (has_varnode_child(child)) {
            trevo::node target = resolve_environment_node(loop, child);
            if (!target) throw bad_ref(child, std::string());
            return target;
        }
        std::string path = loop.flatten_children(child);
        trevo::node target = tu::get_entry(loop.element(), path);
        if (!target) throw bad_ref(child, std::move(path));
        return target;
    }

    trevo::node element_;
    std::string var_;
    bool collapsed_;
    clock_ptr timer_;
    std::vector<trevo::node> children_; // the loop element's element children at its pre
    std::size_t next_child_ = 0;
    // Shared with the collapsed steps, which read the first values only.
    std::shared_ptr<value_list> values_;
    std::shared_ptr<schedule::off_loop_outcome<found_values>> found_; // worked out, not added yet
    trevo::node body_;                    // a body under way
    std::size_t body_next_ = 0, body_end_ = 0;
    std::optional<tu::child_snapshot> in_; // an `in` under way
    std::size_t in_next_ = 0;
    trevo::node in_child_;                    // its element
    std::size_t in_mark_ = 0;                 // the values before it
    std::optional<changes_below> in_changes_; // below its target since the read began
};

} // namespace

for_handler::for_handler(schedule::sequencer const& engine, trevo::node const& settings)
    : actor_impl(settings), timer_(engine.get_timer()) {}

void for_handler::pre(schedule::item i) {
    auto work = std::make_shared<loop_work>(i, timer_);
    // The first piece now; while pieces are left the loop keeps its place
    // in the pre queue, and the items it made wait behind it.
    schedule::phase_in_pieces(
        i, {.what = "a loop's values", .sizes = &for_pieces, .hold = trevo::piece_lock(i.element()->get_document())},
        [work](kerrow::piece& p, schedule::item const& loop) {
            // The loop gone meanwhile: nothing more runs.
            return !loop || work->piece(p, loop);
        });
}

plugin_definition const& for_plugin() {
    static plugin_definition const definition = plugin_definition()
                                                    .actor("for", make_actor_handler<for_handler>("for_handler"))
                                                    .handler("for", "for")
                                                    .initialize_actor("for", "for");
    return definition;
}

} // namespace tollary::plugin
