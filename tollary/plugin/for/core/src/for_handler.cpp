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
#include "sequencer/walk_trail.hpp"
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

void report_bad_ref(bad_ref const& missing, std::ostream& message) {
    if (missing.child->get_attribute("ignore_missing") == "yes") return;
    message << "for: no entry named " << missing.path << " at:\n\t" << tu::path(missing.child) << ": ";
    trevo::write_xml(missing.child, message);
    message << "\n";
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

bool is_value_child(std::string const& name) {
    return name == "item" || name == "range" || name == "dir" || name == "in";
}

// One pre of a loop, a piece at a time: first the reading, the loop
// element's children in order, value children adding to the values and
// each body element noted with the values collected before it; then each
// body element run once per value noted for it. Long `range` and `dir`
// children are worked out on the pool, `in` children flattened a few at a
// time. Everything the reading reads is of one instant, also through
// references and filters, wherever they lead: anything in the document
// changed between two pieces, the reading starts again (after three such
// starts it reads to its end in one piece, so that a tree that changes all
// the time does not hold the loop for ever). What it reports is written
// once, when the reading ends. Its flattens are one request: the
// references they follow add up over every child and piece of a reading.
class loop_work {
public:
    loop_work(schedule::item const& loop, clock_ptr timer)
        : element_(loop.element()), var_(element_->get_attribute("var")),
          collapsed_(element_->get_attribute("item_collapsed_loop") == "yes"), timer_(std::move(timer)),
          values_(std::make_shared<value_list>()) {
        trevo::document const doc = element_->get_document();
        reading_.emplace(doc);
        reading_->watch_below(doc.as_node());
        begin_reading();
    }
    // A reading cut short (a flatten that threw, the loop let go) still
    // tells what it found wrong.
    ~loop_work() {
        if (!reading_) return;
        std::cerr << errors_.str();
        std::clog << missing_.str();
    }
    loop_work(loop_work const&) = delete;
    loop_work& operator=(loop_work const&) = delete;

    // True once every child is done.
    bool piece(kerrow::piece& p, schedule::item const& loop) {
        std::size_t const look = std::max<std::size_t>(p.sizes().steps_per_look, 1);
        std::size_t steps = 0;
        auto const time_up = [&] { return ++steps % look == 0 && p.time_up(); };
        if (reading_ && !read(p, loop, time_up)) return false;
        return make(loop, time_up);
    }

private:
    // A body element and the number of values collected before it.
    struct body_run {
        trevo::node body;
        std::size_t end;
    };

    void begin_reading() {
        reading_->restart();
        budget_ = schedule::walk_budget();
        values_->clear();
        bodies_.clear();
        found_.reset();
        in_.reset();
        errors_.str(std::string());
        missing_.str(std::string());
        children_.clear();
        for (trevo::node c(element_->first_child()); c; c = trevo::node(c->next_sibling()))
            if (c->type() == trevo::node_types::element_node) children_.push_back(c);
        next_child_ = 0;
    }

    // True once the reading has ended.
    template <class time_up_t>
    bool read(kerrow::piece& p, schedule::item const& loop, time_up_t const& time_up) {
        schedule::walk_request const request(schedule::walk_kind::flatten, budget_);
        // A change after the last read changes none of the values.
        if (reading_->changed() && reads_more()) {
            reading_->count_restart();
            begin_reading();
        }
        // Started again often (a tree a writer keeps changing): the rest is
        // read in this piece, so that the reading ends.
        bool const at_once = reading_->reads_at_once();
        for (;;) {
            if (found_) {
                found_values found = std::exchange(found_, nullptr)->take();
                errors_ << found.errors;
                values_->insert(values_->end(), std::make_move_iterator(found.values.begin()),
                                std::make_move_iterator(found.values.end()));
            }
            while (in_ && in_next_ < in_->size()) {
                std::size_t const i = in_next_++;
                if (!in_->is_element(i)) {
                    values_->push_back(in_->content(i)->get_value());
                } else if (trevo::node const n = in_->live(i)) {
                    values_->push_back(loop.flatten(n));
                }
                if (!at_once && time_up()) return false;
            }
            in_.reset();
            if (next_child_ >= children_.size()) break;
            trevo::node const c = children_[next_child_++];
            try {
                if (start(p, loop, c, at_once)) return false;
            } catch (bad_ref const& missing) {
                report_bad_ref(missing, missing_);
            }
            if (!at_once && time_up()) return false;
        }
        reading_.reset();
        std::cerr << errors_.str();
        std::clog << missing_.str();
        return true;
    }

    // Whether the reading has more of the tree to read: an `in` under way,
    // or a value child not read yet.
    bool reads_more() const {
        if (in_ && in_next_ < in_->size()) return true;
        return std::any_of(children_.begin() + static_cast<std::ptrdiff_t>(next_child_), children_.end(),
                           [](trevo::node const& c) { return is_value_child(c->name()); });
    }

    // The items of the bodies, a budget a piece; true once all are made.
    template <class time_up_t>
    bool make(schedule::item const& loop, time_up_t const& time_up) {
        for (; made_ < bodies_.size(); ++made_, body_next_ = 0) {
            body_run const& b = bodies_[made_];
            if (collapsed_) {
                collapsed_step(loop, b.body, var_, timer_, values_, 0, b.end);
                continue;
            }
            while (body_next_ < b.end) {
                schedule::item const run(loop, b.body);
                run.set_variable(var_, (*values_)[body_next_++]);
                run.move_to_pre_queue();
                if (time_up()) return false;
            }
        }
        return true;
    }

    // Child `c` read; true when the reading waits for the pool.
    bool start(kerrow::piece& p, schedule::item const& loop, trevo::node const& c, bool at_once) {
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
            value_pattern const pattern(text, errors_);
            return find(p, loop, at_once || most_values(pattern) <= static_cast<std::int64_t>(for_pieces.at_once),
                        [pattern, width, text](found_values& out) { range_values(pattern, width, text, out); });
        } else if (name == "dir") {
            trevo::node const target = target_of(loop, c);
            return find(p, loop, at_once || target->number_of_children() <= for_pieces.at_once,
                        [snapshot = target->create_snapshot(), path = tu::path(target)](found_values& out) {
                            dir_values(snapshot, path, out);
                        });
        } else if (name == "in") {
            in_.emplace(target_of(loop, c));
            in_next_ = 0;
        } else {
            bodies_.push_back({c, values_->size()});
        }
        return false;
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
    // The reading, until it ends: anything changed in the document since it began.
    std::optional<changes_below> reading_;
    schedule::walk_budget budget_;      // what the reading's flattens followed, over all its pieces
    std::vector<trevo::node> children_; // the loop element's element children when the reading began
    std::size_t next_child_ = 0;
    // Shared with the collapsed steps, which read the first values only.
    std::shared_ptr<value_list> values_;
    std::shared_ptr<schedule::off_loop_outcome<found_values>> found_; // worked out, not added yet
    std::optional<tu::child_snapshot> in_;                            // an `in` under way
    std::size_t in_next_ = 0;
    std::ostringstream errors_, missing_; // the reading's reports, for standard error and the log stream
    std::vector<body_run> bodies_;
    std::size_t made_ = 0, body_next_ = 0; // the body under way, its next value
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
