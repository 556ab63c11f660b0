/*
 * Holds a set of attributes at chosen values on one node and blanks them when the setter goes. A
 * value is recorded in managed_ first and then written, at once or, in deferred mode, by a
 * serializer task; changes made by others come in through attribute_changed, which puts the
 * recorded value back. The node is held weakly, so writes for a node that is gone are dropped.
 */
#include "cuecard/attribute_setter.hpp"

#include <vector>

namespace tollary::cuecard {

namespace {

void write_if_alive(trevo::weak_node const& target, std::string const& name, std::string const& value) {
    if (trevo::node n = target.try_lock()) n->set_attribute(name, value);
}

} // namespace

attribute_setter::attribute_setter(trevo::node const& target) : target_(target) {
    if (target) target->add_listener(this);
}

attribute_setter::attribute_setter(trevo::node const& target, kerrow::weak_task_serializer serializer)
    : target_(target), deferred_(true), serializer_(std::move(serializer)) {
    if (target) target->add_listener(this);
}

attribute_setter::attribute_setter(attribute_setter const& other)
    : trevo::listener_default_impl(other), target_(other.target_), deferred_(other.deferred_),
      serializer_(other.serializer_), managed_(other.managed_) {}

attribute_setter& attribute_setter::operator=(attribute_setter const& other) {
    target_ = other.target_;
    deferred_ = other.deferred_;
    serializer_ = other.serializer_;
    managed_ = other.managed_;
    return *this;
}

attribute_setter::~attribute_setter() {
    trevo::node const n = target_.try_lock();
    if (!n) return;
    // Listening ends before the blanking; otherwise attribute_changed would answer each "" by
    // writing the managed value back.
    n->remove_listener(this);
    if (!deferred_) {
        for (auto const& [name, value] : managed_) n->set_attribute(name, "");
        return;
    }
    // The task may run after this object is gone, so it gets its own list of names and a weak node
    // and touches no member.
    auto names = std::make_shared<std::vector<std::string>>();
    for (auto const& [name, value] : managed_) names->push_back(name);
    kerrow::add_task(
        serializer_,
        [target = target_, names] {
            if (trevo::node n = target.try_lock())
                for (auto const& name : *names) n->set_attribute(name, "");
        },
        "Resetting cuecard attributes");
}

void attribute_setter::set_attribute(std::string const& name, std::string const& value) {
    managed_[name] = value;
    trevo::node const n = target_.try_lock();
    if (!n) return;
    if (!deferred_) {
        n->set_attribute(name, value);
        return;
    }
    kerrow::add_task(
        serializer_, [target = target_, name, value] { write_if_alive(target, name, value); },
        "Setting cuecard attribute");
}

void attribute_setter::attribute_changed(trevo::node const& n, std::string const& name, std::string const&,
                                         std::string const& new_value) {
    auto it = managed_.find(name);
    // Equality ends the exchange: if "loaded" is managed as "40.00" and somebody writes "7", the
    // restoring write of "40.00" matches here when it is reported and causes no further write.
    if (it == managed_.end() || it->second == new_value) return;
    if (!deferred_) {
        n->set_attribute(name, it->second);
        return;
    }
    kerrow::add_task(
        serializer_, [target = trevo::weak_node(n), name, value = it->second] { write_if_alive(target, name, value); },
        "Restoring cuecard attribute");
}

} // namespace tollary::cuecard
