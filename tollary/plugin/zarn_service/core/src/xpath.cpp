#include "zarn_feed/xpath.hpp"

namespace tollary::plugin::util::xpath {

using adaptor = PugiXmlAdaptor;

namespace detail {

class position_impl {
public:
    virtual ~position_impl() = default;
    virtual std::unique_ptr<position_impl> clone() const = 0;
    virtual void advance() = 0;
    // Null at the end.
    virtual node_context const* get() const = 0;
    virtual bool equals(position_impl const& other) const = 0;
};

namespace {

// The single position of a root range; advancing empties it.
class root_position final : public position_impl {
public:
    explicit root_position(std::shared_ptr<node_context> context) : context_(std::move(context)) {}
    std::unique_ptr<position_impl> clone() const override { return std::make_unique<root_position>(context_); }
    void advance() override { context_.reset(); }
    node_context const* get() const override { return context_.get(); }
    bool equals(position_impl const& other) const override {
        auto* o = dynamic_cast<root_position const*>(&other);
        return o && o->context_ == context_;
    }

private:
    std::shared_ptr<node_context> context_;
};

// Visits, for each node of a parent range in the parent's order, all of
// its children in document order. No state: the end.
class child_position {
public:
    child_position() = default;
    child_position(position begin, position end)
        : state_(std::make_unique<state>(state{std::move(begin), std::move(end), node_context()})) {
        descend();
    }
    child_position(child_position const& other)
        : state_(other.state_ ? std::make_unique<state>(*other.state_) : nullptr) {}
    child_position& operator=(child_position const& other) {
        if (this != &other) state_ = other.state_ ? std::make_unique<state>(*other.state_) : nullptr;
        return *this;
    }
    child_position(child_position&&) noexcept = default;
    child_position& operator=(child_position&&) noexcept = default;

    node_context const* get() const { return state_ ? &state_->context : nullptr; }

    void advance() {
        if (!state_) return;
        auto& context = state_->context;
        if (!adaptor::empty(context.node())) {
            auto next = adaptor::next_sibling(context.node());
            if (!adaptor::empty(next)) {
                context.pop_declarations();
                context.move_to(next);
                context.push_declarations(next);
                return;
            }
        }
        ++state_->parent_current;
        descend();
    }

    friend bool operator==(child_position const& a, child_position const& b) {
        if (!a.state_ || !b.state_) return !a.state_ && !b.state_;
        return a.state_->context.node() == b.state_->context.node() &&
               a.state_->parent_current == b.state_->parent_current && a.state_->parent_end == b.state_->parent_end;
    }

private:
    struct state {
        position parent_current;
        position parent_end;
        // Of the current child; this position's own copy.
        node_context context;
    };

    // To the first child of the parent's current node, passing over
    // parents without children; the end when the parent range is done.
    void descend() {
        for (;;) {
            if (state_->parent_current == state_->parent_end) {
                state_.reset();
                return;
            }
            node_context context = *state_->parent_current;
            auto first = adaptor::empty(context.node()) ? pugi::xml_node() : adaptor::first_child(context.node());
            if (adaptor::empty(first)) {
                ++state_->parent_current;
                continue;
            }
            context.move_to(first);
            context.push_declarations(first);
            state_->context = std::move(context);
            return;
        }
    }

    std::unique_ptr<state> state_;
};

// The children of a range whose name matches; equal when their child
// positions are (names are not compared).
class step_position final : public position_impl {
public:
    step_position(std::string name, child_position current, child_position end)
        : name_(std::move(name)), current_(std::move(current)), end_(std::move(end)) {
        skip();
    }
    std::unique_ptr<position_impl> clone() const override { return std::make_unique<step_position>(*this); }
    void advance() override {
        current_.advance();
        skip();
    }
    node_context const* get() const override { return current_.get(); }
    bool equals(position_impl const& other) const override {
        auto* o = dynamic_cast<step_position const*>(&other);
        return o && o->current_ == current_;
    }

private:
    void skip() {
        while (!(current_ == end_) && !local_name_matches(name_, *current_.get())) current_.advance();
    }

    std::string name_;
    child_position current_;
    child_position end_;
};

} // namespace
} // namespace detail

position::position() = default;
position::position(std::unique_ptr<detail::position_impl> impl) : impl_(std::move(impl)) {}
position::position(position const& other) : impl_(other.impl_ ? other.impl_->clone() : nullptr) {}
position& position::operator=(position const& other) {
    if (this != &other) impl_ = other.impl_ ? other.impl_->clone() : nullptr;
    return *this;
}
position::position(position&&) noexcept = default;
position& position::operator=(position&&) noexcept = default;
position::~position() = default;

node_context const& position::operator*() const { return *impl_->get(); }

position& position::operator++() {
    if (impl_) impl_->advance();
    return *this;
}

bool operator==(position const& a, position const& b) {
    if (!a.impl_ || !b.impl_) return !a.impl_ && !b.impl_;
    return a.impl_->equals(*b.impl_);
}

node_range root_range(std::shared_ptr<node_context> context) {
    return node_range(position(std::make_unique<detail::root_position>(std::move(context))),
                      position(std::make_unique<detail::root_position>(nullptr)));
}

node_range query(node_context context) { return root_range(std::make_shared<node_context>(std::move(context))); }

node_range child_step(node_range const& range, std::string name) {
    detail::child_position begin(range.begin(), range.end());
    detail::child_position end;
    position first(std::make_unique<detail::step_position>(name, std::move(begin), end));
    position last(std::make_unique<detail::step_position>(std::move(name), end, end));
    return node_range(std::move(first), std::move(last));
}

bool local_name_matches(std::string_view name, node_context const& context) {
    std::string_view own = adaptor::empty(context.node()) ? std::string_view() : adaptor::name(context.node());
    auto colon = own.find(':');
    if (colon != std::string_view::npos) own.remove_prefix(colon + 1);
    return own == name;
}

std::string first_text(node_range const& range) {
    if (range.empty()) return std::string();
    return std::string(adaptor::child_value((*range.begin()).node()));
}

} // namespace tollary::plugin::util::xpath
