/*
 * Runs conditions and integer arithmetic that are written as child elements. An item is evaluated
 * in pre, or handed to the run queue and evaluated there. Evaluation walks the children in
 * document order, and each step reads or changes the walk's subject variable and condition flag.
 * Nested blocks get a walk of their own and share only the item's variables with the outer one.
 */
#include "env_actor.hpp"

#include <iostream>

#include "arithmetic.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace {

// One block: the children of one node, with their own subject and flag.
class block_walk {
public:
    explicit block_walk(schedule::item const& i) : item_(i) {}

    void walk(trevo::node const& parent) {
        for (trevo::node c(parent->first_child()); c; c = trevo::node(c->next_sibling())) {
            if (c->type() != trevo::node_types::element_node) {
                std::cerr << "env: Unexpected node type: name=" << c->name() << ", value=" << c->value()
                          << " Path to env: " << trevo::treeutil::path(parent) << "\n";
                continue;
            }
            step(c);
        }
    }

private:
    std::string subject_value() const { return item_.variable(subject_); }
    std::string text_of(trevo::node const& c) const { return item_.flatten_children(c); }

    void step(trevo::node const& c) {
        std::string const name = c->name();
        if (name == "def") {
            subject_ = c->get_attribute("var");
            item_.set_variable(subject_, text_of(c));
        } else if (name == "equals") {
            std::string const value = subject_value();
            flag_ = value == text_of(c);
        } else if (name == "equals_one_of") {
            // The flag starts as false, so an empty list never holds, and the loop stops at the
            // first match.
            std::string const value = subject_value();
            flag_ = false;
            for (trevo::node o(c->first_child()); o && !flag_; o = trevo::node(o->next_sibling()))
                flag_ = text_of(o) == value;
        } else if (name == "exists") {
            // The path is resolved from this element, so a relative one starts here and not at the
            // env element.
            flag_ = static_cast<bool>(trevo::treeutil::get_entry(c, text_of(c)));
        } else if (name == "contains") {
            std::string const value = subject_value();
            // Empty text is found in every value, even in that of an unset variable.
            flag_ = value.find(text_of(c)) != std::string::npos;
        } else if (name == "startswith") {
            std::string const value = subject_value();
            flag_ = value.starts_with(text_of(c));
        } else if (name == "then") {
            // The new walk begins with subject "1" and a true flag. This walk's flag stays as it
            // is, so an else after a then still sees the same condition.
            if (flag_) block_walk(item_).walk(c);
        } else if (name == "else") {
            if (!flag_) block_walk(item_).walk(c);
        } else if (auto op = arithmetic_operation_of(name)) {
            // An entry element is passed over together with its children; other unknown names
            // become items of their own.
            compute(*op, c);
        } else if (name != "entry") {
            schedule::item(item_, c).move_to_pre_queue();
        }
    }

    // On unreadable input or a zero divisor the subject variable keeps its old text.
    void compute(arithmetic_operation op, trevo::node const& c) {
        auto const left = parse_int32(subject_value());
        auto const right = left ? parse_int32(text_of(c)) : std::nullopt;
        if (!left || !right) {
            std::cerr << "bad lexical cast: source type value could not be interpreted as target\n";
            return;
        }
        arithmetic_result const r = apply(op, *left, *right);
        if (r.status == arithmetic_result::divisor_zero) {
            std::cerr << "env: Divisor is zero\n";
            return;
        }
        item_.set_variable(subject_, std::to_string(r.value));
    }

    schedule::item item_;
    std::string subject_ = "1";
    // True from the start, so a then before any condition runs.
    bool flag_ = true;
};

} // namespace

void evaluate_env_element(schedule::item const& i) {
    trevo::node const e = i.element();
    // Set before the walk, so the children can already use them.
    for (auto const& [name, value] : e->plain_attributes()) i.set_variable(name, value);
    block_walk(i).walk(e);
}

env::env(schedule::sequencer const&, trevo::node const& settings) {
    settings->set_attribute("config", "dynamic");
}

void env::pre(schedule::item i) {
    // Compared with case: "Run" is evaluated in pre.
    if (i.element()->get_attribute("phase") == "run")
        i.move_to_run_queue();
    else
        evaluate_env_element(i);
}

void env::run(schedule::item i) { evaluate_env_element(i); }

void env::post(schedule::item) {}

} // namespace tollary::plugin
