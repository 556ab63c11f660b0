#include "sequencer/node_filter.hpp"

#include <exception>
#include <iostream>
#include <ostream>
#include <typeinfo>

#include "item_access.hpp"
#include "kerrow/time/time.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule {

// -- use_time ------------------------------------------------------------------

namespace {
bool earlier(use_time const& a, use_time const& b) noexcept { return a.when.system() < b.when.system(); }
} // namespace

bool operator<(use_time const& a, use_time const& b) noexcept {
    return !a.infinite && (b.infinite || earlier(a, b));
}

bool operator>(use_time const& a, use_time const& b) noexcept {
    return a.infinite || (!b.infinite && earlier(b, a));
}

bool operator<=(use_time const& a, use_time const& b) noexcept { return !(a > b); }

bool operator>=(use_time const& a, use_time const& b) noexcept {
    if (a.infinite) return true;
    if (b.infinite) return false;
    return !earlier(a, b);
}

std::ostream& operator<<(std::ostream& out, use_time const& t) {
    if (t.infinite) return out << "never";
    return out << t.when;
}

// -- the base ------------------------------------------------------------------

namespace {
std::string class_name_without_namespaces(node_filter_impl const& f) {
    try {
        std::string name = class_name_of(typeid(f));
        std::size_t colon = name.rfind(':');
        return colon == std::string::npos ? name : name.substr(colon + 1);
    } catch (std::exception const& e) {
        return e.what();
    }
}
} // namespace

node_filter_impl::~node_filter_impl() = default;

use_window node_filter_impl::next_use(item i, trevo::node n, moment m) {
    if (use_node(std::move(i), std::move(n), m)) return {use_time(m), use_time::infinity()};
    return {use_time::infinity(), use_time(m)};
}

void node_filter_impl::add_child(node_filter const& child) {
    if (!child.is_null()) children.push_back(child);
}

void node_filter_impl::add_child(node_filter const& child, std::uint64_t max) {
    if (children.size() >= max) {
        throw child_not_accepted_error("The filter '" + class_name_without_namespaces(*this) + "' has '" +
                                       std::to_string(children.size()) + "' child nodes, can contain max '" +
                                       std::to_string(max) + "' children.");
    }
    children.push_back(child);
}

// -- the built-in filters --------------------------------------------------------

namespace {

trevo::node child_named(trevo::node const& n, char const* name) {
    return n ? trevo::node(n->child(name)) : trevo::node();
}

std::string flattened(item const& i, trevo::node const& n) {
    if (!n) return {};
    return i ? i.flatten_children(n) : trevo::treeutil::simple_flatten(n);
}

} // namespace

class always : public node_filter_impl {
public:
    bool use_node(item, trevo::node, moment) override { return true; }
    void add_child(node_filter const& child) override { node_filter_impl::add_child(child, 0); }
};

class never : public node_filter_impl {
public:
    bool use_node(item, trevo::node, moment) override { return false; }
    void add_child(node_filter const& child) override { node_filter_impl::add_child(child, 0); }
};

class has_attribute : public node_filter_impl {
public:
    explicit has_attribute(trevo::node const& n) : name_(child_named(n, "name")), value_(child_named(n, "value")) {}
    bool use_node(item i, trevo::node n, moment) override {
        std::string const value = n ? n->get_attribute(flattened(i, name_)) : std::string();
        return value_ ? value == flattened(i, value_) : !value.empty();
    }
    void add_child(node_filter const& child) override { node_filter_impl::add_child(child, 0); }

private:
    trevo::node name_, value_;
};

class has_context : public node_filter_impl {
public:
    explicit has_context(trevo::node const& n) : name_(child_named(n, "name")), value_(child_named(n, "value")) {}
    bool use_node(item i, trevo::node, moment) override {
        std::string const value = i.variable(flattened(i, name_));
        return value_ ? value == flattened(i, value_) : !value.empty();
    }
    void add_child(node_filter const& child) override { node_filter_impl::add_child(child, 0); }

private:
    trevo::node name_, value_;
};

class is_element_type : public node_filter_impl {
public:
    explicit is_element_type(trevo::node const& n) : name_(child_named(n, "name")) {}
    bool use_node(item i, trevo::node n, moment) override { return n && n->name() == flattened(i, name_); }
    void add_child(node_filter const& child) override { node_filter_impl::add_child(child, 0); }

private:
    trevo::node name_;
};

class path_value_is : public node_filter_impl {
public:
    explicit path_value_is(trevo::node const& n)
        : element_(n), path_(child_named(n, "path")), value_(child_named(n, "value")) {}
    bool use_node(item i, trevo::node n, moment) override {
        if (!path_) {
            std::cerr << "path_value_is filter: No path specified.\n";
            return false;
        }
        std::string const path = flattened(i, path_);
        trevo::node found = trevo::treeutil::get_entry(n, path);
        if (!found) {
            std::cerr << "path_value_is filter: No node at path " << path << "\n";
            return false;
        }
        if (!value_) {
            std::cerr << "path_value_is filter: No value specified.\n";
            return false;
        }
        return trevo::treeutil::get_text_content(found) == flattened(i, value_);
    }

private:
    trevo::node element_, path_, value_;
};

class ref_node_filter : public node_filter_impl {
public:
    explicit ref_node_filter(trevo::node const& n) : element_(n) {}
    bool use_node(item i, trevo::node n, moment m) override {
        return get_referred_filter().use_node(std::move(i), std::move(n), std::move(m));
    }
    use_window next_use(item i, trevo::node n, moment m) override {
        return get_referred_filter().next_use(std::move(i), std::move(n), std::move(m));
    }

private:
    // A failed resolution is tried again at the next evaluation.
    node_filter get_referred_filter() {
        if (!referred_.is_null()) return referred_;
        trevo::node first = element_ ? trevo::node(element_->first_child()) : trevo::node();
        if (!first || first->type() != trevo::node_types::text_node) {
            std::cerr << "node filter has non-text child\n";
            return node_filter(new never);
        }
        std::string const path = first->value();
        trevo::node found = trevo::treeutil::get_entry(element_->get_document().as_node(), path);
        if (!found) {
            std::cerr << "node filter ref-ed path not found: \"" << path << "\"\n";
            return node_filter(new never);
        }
        referred_ = create_child_filter_for_node(found);
        return referred_;
    }

    trevo::node element_;
    node_filter referred_;
};

class or_node : public node_filter_impl {
public:
    bool use_node(item i, trevo::node n, moment m) override {
        for (node_filter const& c : children)
            if (c.use_node(i, n, m)) return true;
        return false;
    }
    use_window next_use(item i, trevo::node n, moment m) override {
        use_window result{use_time::infinity(), use_time(m)};
        for (node_filter const& c : children) {
            use_window w = c.next_use(i, n, m);
            if (!w.first.infinite && (result.first.infinite || result.first > w.first)) result.first = w.first;
            if (!result.second.infinite && (w.second.infinite || w.second > result.second)) result.second = w.second;
        }
        return result;
    }
};

class and_node : public node_filter_impl {
public:
    bool use_node(item i, trevo::node n, moment m) override {
        for (node_filter const& c : children)
            if (!c.use_node(i, n, m)) return false;
        return true;
    }
    use_window next_use(item i, trevo::node n, moment m) override {
        use_window result{use_time(m), use_time::infinity()};
        for (node_filter const& c : children) {
            use_window w = c.next_use(i, n, m);
            if (!result.first.infinite && (w.first.infinite || w.first > result.first)) result.first = w.first;
            if (!w.second.infinite && (result.second.infinite || result.second > w.second)) result.second = w.second;
        }
        return result;
    }
};

class not_node : public node_filter_impl {
public:
    bool use_node(item i, trevo::node n, moment m) override {
        return !children.empty() && !children.front().use_node(std::move(i), std::move(n), std::move(m));
    }
    use_window next_use(item i, trevo::node n, moment m) override {
        if (children.empty()) return {use_time::infinity(), use_time(m)};
        use_window w = children.front().next_use(std::move(i), std::move(n), std::move(m));
        return {w.second, w.first};
    }
    void add_child(node_filter const& child) override { node_filter_impl::add_child(child, 1); }
};

// -- building --------------------------------------------------------------------

namespace {

std::shared_ptr<node_filter_impl> make_filter(trevo::node const& n) {
    if (n->type() != trevo::node_types::element_node) return nullptr;
    std::string const name = n->name();
    if (name == "always") return std::make_shared<always>();
    if (name == "never") return std::make_shared<never>();
    if (name == "has_attribute") return std::make_shared<has_attribute>(n);
    if (name == "has_context") return std::make_shared<has_context>(n);
    if (name == "is_element_type") return std::make_shared<is_element_type>(n);
    if (name == "path_value_is") return std::make_shared<path_value_is>(n);
    if (name == "ref") return std::make_shared<ref_node_filter>(n);
    if (name == "or") return std::make_shared<or_node>();
    if (name == "and") return std::make_shared<and_node>();
    if (name == "not") return std::make_shared<not_node>();
    return nullptr;
}

} // namespace

node_filter create_child_filter_for_node(trevo::node const& n) {
    if (!n) return node_filter();
    std::shared_ptr<node_filter_impl> made = make_filter(n);
    if (!made) return node_filter();
    for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling()) {
        node_filter child = create_child_filter_for_node(c);
        if (child.is_null()) continue;
        try {
            made->add_child(child);
        } catch (child_not_accepted_error const& e) {
            std::clog << "Filter type '" << n->name()
                      << "' did not accept the child, giving the following error: " << e.what() << "\n";
        }
    }
    return node_filter(std::move(made));
}

node_filter::node_filter(trevo::node const& element) : p_(create_child_filter(element).p_) {}

node_filter node_filter::create_child_filter(trevo::node const& element) const {
    if (!element) return node_filter(new always);
    trevo::node root = element;
    if (element->name() != "use_child_if") {
        root = element->type() == trevo::node_types::element_node ? trevo::node(element->child("use_child_if"))
                                                                   : trevo::node();
        if (!root) return node_filter(new always);
    }
    if (root->name() != "use_child_if") {
        // An entry named use_child_if whose tag is another.
        std::cerr << "Invalid root node for filter: '" << root->name() << "'. Must be '"
                  << "use_child_if" << "'.\n";
        return node_filter(new never);
    }
    std::uint64_t const count = root->number_of_children();
    if (count == 1) {
        node_filter f = create_child_filter_for_node(root->first_child());
        return f.is_null() ? node_filter(new never) : f;
    }
    if (count > 1)
        std::cerr << "The specified filter is invalid; Supports 1 child." << "Has '" << count << "'\n";
    return node_filter(new never);
}

bool node_filter::use_node(item i, trevo::node n, moment m) const {
    return !p_ || p_->use_node(std::move(i), std::move(n), std::move(m));
}

use_window node_filter::next_use(item i, trevo::node n, moment m) const {
    if (!p_) return {use_time(m), use_time::infinity()};
    return p_->next_use(std::move(i), std::move(n), std::move(m));
}

std::string node_filter::get_filter_class_name() const {
    return p_ ? class_name_without_namespaces(*p_) : "null";
}

node_filter both_filters(node_filter const& a, node_filter const& b) {
    auto both = std::make_shared<and_node>();
    both->node_filter_impl::add_child(a);
    both->node_filter_impl::add_child(b);
    return node_filter(std::move(both));
}

} // namespace tollary::schedule
