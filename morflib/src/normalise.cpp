#include "normalise.hpp"

#include <cstring>
#include <string_view>
#include <vector>

namespace morflib {

namespace {

// The prefix a namespace declaration attribute declares, or false.
bool declared_prefix(pugi::xml_attribute attr, std::string& prefix) {
    const char* name = attr.name();
    if (std::strcmp(name, "xmlns") == 0) {
        prefix.clear();
        return true;
    }
    if (std::strncmp(name, "xmlns:", 6) == 0 && name[6] != '\0') {
        prefix = name + 6;
        return true;
    }
    return false;
}

std::string_view name_prefix(const char* name) {
    const char* colon = std::strchr(name, ':');
    return colon ? std::string_view(name, static_cast<std::size_t>(colon - name)) : std::string_view();
}

// The prefixes of an open subtree and of those finished below it, as one
// flat list: each open element's own stretch starts at `first`. A prefix is
// a view of an element or attribute name that stays (only declarations are
// removed), so that the walk allocates nothing per element.
class prefix_stretches {
public:
    using stretch = std::size_t;

    stretch open() const { return used_.size(); }
    bool has(stretch first, std::string_view prefix) const { return find(first, used_.size(), prefix) != used_.size(); }
    void add(stretch first, std::string_view prefix) {
        if (!has(first, prefix)) used_.push_back(prefix);
    }
    // Takes the prefix out of the stretch; false when it was not in it.
    bool take(stretch first, std::string_view prefix) {
        std::size_t i = find(first, used_.size(), prefix);
        if (i == used_.size()) return false;
        used_[i] = used_.back();
        used_.pop_back();
        return true;
    }
    // The finished stretch `child` joins the parent's, which ends where it begins.
    void join(stretch parent, stretch child) {
        for (std::size_t i = child; i < used_.size();) {
            if (find(parent, child, used_[i]) != child) {
                used_[i] = used_.back();
                used_.pop_back();
            } else {
                ++i;
            }
        }
    }
    std::set<std::string> all() const { return std::set<std::string>(used_.begin(), used_.end()); }

private:
    std::size_t find(std::size_t from, std::size_t to, std::string_view prefix) const {
        for (std::size_t i = from; i < to; ++i)
            if (used_[i] == prefix) return i;
        return to;
    }

    std::vector<std::string_view> used_;
};

// Steps on the element itself once its children's prefixes are in its stretch.
void finish_element(pugi::xml_node element, prefix_stretches& used, prefix_stretches::stretch first,
                    std::vector<pugi::xml_attribute>& unused) {
    used.add(first, name_prefix(element.name()));
    for (auto attr : element.attributes()) {
        if (std::strchr(attr.name(), ':') == nullptr) continue;
        auto prefix = name_prefix(attr.name());
        if (prefix != "xmlns") used.add(first, prefix);
    }
    unused.clear();
    for (auto attr : element.attributes()) {
        const char* name = attr.name();
        std::string_view prefix;
        if (std::strcmp(name, "xmlns") == 0) {
            prefix = std::string_view();
        } else if (std::strncmp(name, "xmlns:", 6) == 0 && name[6] != '\0') {
            prefix = std::string_view(name + 6);
        } else {
            continue;
        }
        if (!used.take(first, prefix)) unused.push_back(attr);
    }
    for (auto attr : unused) element.remove_attribute(attr);
}

} // namespace

std::set<std::string> collect_undeclared_prefixes(pugi::xml_node element) {
    if (element.type() != pugi::node_element) return {};
    // An explicit stack: foreign XML may nest deeper than the call stack allows.
    struct frame {
        pugi::xml_node node;
        pugi::xml_node next;
        prefix_stretches::stretch first;
    };
    prefix_stretches used;
    std::vector<pugi::xml_attribute> unused;
    std::vector<frame> stack;
    stack.push_back({element, element.first_child(), used.open()});
    for (;;) {
        frame& top = stack.back();
        if (top.next) {
            pugi::xml_node child = top.next;
            top.next = child.next_sibling();
            if (child.type() == pugi::node_element) stack.push_back({child, child.first_child(), used.open()});
            continue;
        }
        finish_element(top.node, used, top.first, unused);
        prefix_stretches::stretch const finished = top.first;
        stack.pop_back();
        if (stack.empty()) return used.all();
        used.join(stack.back().first, finished);
    }
}

void take_namespace_declarations(pugi::xml_node element, ns_scope& scope) {
    std::vector<pugi::xml_attribute> taken;
    std::string prefix;
    for (auto attr : element.attributes()) {
        if (!declared_prefix(attr, prefix)) continue;
        scope[prefix] = attr.value();
        taken.push_back(attr);
    }
    for (auto attr : taken) element.remove_attribute(attr);
}

void normalise_namespaces(pugi::xml_node element, const ns_scope& target, const ns_scope& source) {
    ns_scope working = source;
    take_namespace_declarations(element, working);
    auto needed = collect_undeclared_prefixes(element);
    for (const auto& prefix : needed) {
        if (prefix == "xml") continue;
        auto w = working.find(prefix);
        auto t = target.find(prefix);
        std::string wanted = w == working.end() ? std::string() : w->second;
        std::string present = t == target.end() ? std::string() : t->second;
        if (wanted == present) continue;
        std::string name = prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix;
        element.append_attribute(name.c_str()).set_value(wanted.c_str());
    }
}

void add_namespace_declarations(pugi::xml_document& doc, const ns_scope& scope) {
    auto root = doc.document_element();
    for (const auto& [prefix, uri] : scope) {
        std::string name = prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix;
        root.append_attribute(name.c_str()).set_value(uri.c_str());
    }
}

} // namespace morflib
