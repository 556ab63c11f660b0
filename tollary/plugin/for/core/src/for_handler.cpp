#include "for/for_handler.hpp"

#include <deque>
#include <exception>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "envref/environment_node.hpp"
#include "for/value_pattern.hpp"
#include "kerrow/core/body.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/xml/xml_io.hpp"

namespace tollary::plugin {

namespace {

using clock_ptr = std::shared_ptr<schedule::moment_timer const>;

// A `dir` or `in` child whose target is not there.
class bad_ref : public std::exception {
public:
    bad_ref(trevo::node child, std::string path) : child(std::move(child)), path(std::move(path)) {}
    char const* what() const noexcept override { return "for: no such entry"; }

    trevo::node child;
    std::string path;
};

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

// One collapsed step: the first queued value runs below a holder item that
// is never queued itself.
void collapsed_step(schedule::item const& loop, trevo::node const& body, std::string const& var,
                    clock_ptr const& timer, std::deque<std::string> values) {
    if (!loop.is_active() || values.empty()) return;
    std::string const value = std::move(values.front());
    values.pop_front();

    schedule::item const holder(loop, body);
    holder.set_variable(var, value);
    if (!values.empty()) {
        holder.set_actor_data(std::make_shared<item_collapse_monitor>(
            [loop, body, var, timer, rest = std::move(values)] { collapsed_step(loop, body, var, timer, rest); }));
    }
    schedule::item const run(holder, body);
    schedule::moment const now = timer->now();
    if (run.when() < now) run.when(now);
    run.move_to_pre_queue();
}

// What one pre collects while it walks the loop element.
struct loop_state {
    schedule::item loop;
    std::string var;
    std::vector<std::string> values;
    clock_ptr timer;

    trevo::node target_of(trevo::node const& child) const {
        if (has_varnode_child(child)) {
            trevo::node target = resolve_environment_node(loop, child);
            if (!target) throw bad_ref(child, std::string());
            return target;
        }
        std::string path = loop.flatten_children(child);
        trevo::node target = trevo::treeutil::get_entry(loop.element(), path);
        if (!target) throw bad_ref(child, std::move(path));
        return target;
    }

    void add_dir(trevo::node const& child) {
        trevo::node const target = target_of(child);
        for (trevo::node c(target->first_child()); c; c = trevo::node(c->next_sibling())) {
            if (c->type() != trevo::node_types::element_node) {
                std::cerr << "Unexpected non-element node in <for><dir> derective:\n  Node of wrong type: " << c
                          << "\n";
                continue;
            }
            std::string name = c->get_attribute("dir_name");
            if (name.empty()) name = c->get_attribute("name");
            if (!name.empty()) values.push_back(std::move(name));
        }
    }

    void add_in(trevo::node const& child) {
        trevo::node const target = target_of(child);
        for (trevo::node c(target->first_child()); c; c = trevo::node(c->next_sibling()))
            values.push_back(loop.flatten(c));
    }

    void add_range(trevo::node const& child) {
        std::size_t width = 0;
        try {
            int const pad = std::stoi(child->get_attribute("pad"));
            if (pad > 0) width = static_cast<std::size_t>(pad);
        } catch (std::exception const&) {
        }
        std::string const text = loop.flatten_children(child);
        value_pattern const pattern(text, std::cerr);
        std::vector<std::string> more = pattern.values(width, for_handler::range_limit);
        if (more.size() == for_handler::range_limit)
            std::cerr << "for: value pattern \"" << text << "\" stopped after " << for_handler::range_limit
                      << " values\n";
        values.insert(values.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }

    void run_body(trevo::node const& body) const {
        if (loop.element()->get_attribute("item_collapsed_loop") != "yes") {
            for (std::string const& value : values) {
                schedule::item const run(loop, body);
                run.set_variable(var, value);
                run.move_to_pre_queue();
            }
            return;
        }
        collapsed_step(loop, body, var, timer, std::deque<std::string>(values.begin(), values.end()));
    }
};

void report_bad_ref(bad_ref const& missing) {
    if (missing.child->get_attribute("ignore_missing") == "yes") return;
    std::ostringstream message;
    message << "for: no entry named " << missing.path << " at:\n\t" << trevo::treeutil::path(missing.child) << ": ";
    trevo::write_xml(missing.child, message);
    message << "\n";
    std::clog << message.str();
}

} // namespace

for_handler::for_handler(schedule::sequencer const& engine, trevo::node const& settings)
    : actor_impl(settings), timer_(engine.get_timer()) {}

void for_handler::pre(schedule::item i) {
    trevo::node const e = i.element();
    loop_state state{i, e->get_attribute("var"), {}, timer_};
    for (trevo::node c(e->first_child()); c; c = trevo::node(c->next_sibling())) {
        if (c->type() != trevo::node_types::element_node) continue;
        std::string const name = c->name();
        try {
            if (name == "item")
                state.values.push_back(i.flatten_children(c));
            else if (name == "range")
                state.add_range(c);
            else if (name == "dir")
                state.add_dir(c);
            else if (name == "in")
                state.add_in(c);
            else
                state.run_body(c);
        } catch (bad_ref const& missing) {
            report_bad_ref(missing);
        }
    }
}

} // namespace tollary::plugin
