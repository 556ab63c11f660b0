#include "airbays/copy_slot.hpp"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "trevo/document.hpp"
#include "trevo/treeutil/copy.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::airbays {

namespace tu = trevo::treeutil;

namespace {

bool is_element(trevo::node const& n) { return n && n->type() == trevo::node_types::element_node; }

// One copying: what the element refers to, directly or not, and where the
// copies went.
class copier {
public:
    explicit copier(trevo::node const& top) {
        collect(top);
        find_targets();
    }

    // Copies every target into a new entry "copy_N" of the container.
    void copy_targets(trevo::node const& container) {
        trevo::document const doc = container->get_document();
        std::vector<std::pair<trevo::node, trevo::node>> made; // (copy, its original)
        std::vector<trevo::node> entries;
        int n = 0;
        for (trevo::node const& target : targets_) {
            trevo::node entry = doc->create_element("entry");
            entry->set_attribute("name", "copy_" + std::to_string(++n));
            container->insert_before(entry, trevo::node());
            copy_entries_.emplace(target, tu::path(entry));
            made.emplace_back(tu::copy(target), target);
            entries.push_back(entry);
        }
        for (std::size_t i = 0; i < made.size(); ++i) {
            rewrite(made[i].first, made[i].second);
            entries[i]->insert_before(made[i].first, trevo::node());
        }
    }

    trevo::node private_copy(trevo::node const& top) const {
        trevo::node copy = tu::copy(top);
        rewrite(copy, top);
        return copy;
    }

private:
    // Depth first from the top; a reference's target is visited before the
    // reference's own children. Each node counts once, so cycles end.
    void collect(trevo::node const& top) {
        std::set<trevo::node> visited;
        std::vector<trevo::node> pending{top};
        while (!pending.empty()) {
            trevo::node n = std::move(pending.back());
            pending.pop_back();
            if (!visited.insert(n).second || !is_element(n)) continue;
            std::vector<trevo::node> children;
            for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling()) children.emplace_back(c);
            for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
            if (n->name() != "ref") continue;
            if (trevo::node target = tu::follow_simple_reference(n)) {
                references_.push_back(n);
                pending.push_back(std::move(target));
            }
        }
    }

    // A target is copied unless it, or an ancestor of it, is one of the
    // collected references; it is then answered for by the highest such.
    void find_targets() {
        std::set<trevo::node> const reference_set(references_.begin(), references_.end());
        for (trevo::node const& reference : references_) {
            trevo::node const target = tu::follow_simple_reference(reference);
            if (!target) continue;
            trevo::node highest;
            for (trevo::node at = target; at; at = trevo::node(at->parent()))
                if (reference_set.count(at)) highest = at;
            if (highest) {
                answers_.emplace(target, highest);
            } else {
                targets_.push_back(target);
                answers_.emplace(target, target);
            }
        }
    }

    // Walks the copy beside its original, so that each reference is
    // followed where the original stands (a relative one included).
    void rewrite(trevo::node const& copy, trevo::node const& original) const {
        std::vector<std::pair<trevo::node, trevo::node>> pending{{copy, original}};
        while (!pending.empty()) {
            auto [c, o] = std::move(pending.back());
            pending.pop_back();
            if (!is_element(c) || !is_element(o)) continue;
            trevo::node_impl* cc = c->first_child();
            trevo::node_impl* oc = o->first_child();
            for (; cc && oc; cc = cc->next_sibling(), oc = oc->next_sibling())
                pending.emplace_back(trevo::node(cc), trevo::node(oc));
            if (c->name() == "ref") rewrite_reference(c, o);
        }
    }

    void rewrite_reference(trevo::node const& copy, trevo::node const& original) const {
        trevo::node const target = tu::follow_simple_reference(original);
        if (!target) return; // dangling: keeps its text
        auto const entry = copy_entries_.find(target);
        if (answers_.count(target) && entry != copy_entries_.end()) {
            tu::set_simple_text(copy, entry->second + "/" + target->get_entry_name());
            return;
        }
        // Keeps pointing at the document's element, also from the copy's
        // new place.
        std::string const text = tu::simple_flatten(original);
        if (!text.empty() && text.front() != '/') tu::set_simple_text(copy, tu::path(target));
    }

    std::vector<trevo::node> references_;
    std::vector<trevo::node> targets_; // a target once per reference to it
    std::map<trevo::node, std::string> copy_entries_; // the first copy wins
    std::map<trevo::node, trevo::node> answers_;
};

} // namespace

trevo::node copy_with_references(trevo::node const& element, trevo::node const& container) {
    copier c(element);
    c.copy_targets(container);
    return c.private_copy(element);
}

copy_slot make_copy_slot(trevo::node const& element, trevo::node const& copy_area, std::string const& channel_name) {
    trevo::document const doc = copy_area->get_document();
    trevo::node container = doc->create_element("entry");
    copy_area->insert_before(container, trevo::node());
    trevo::node copy = copy_with_references(element, container);
    copy->set_attribute("name", channel_name);
    copy->set_attribute("channel", channel_name);
    copy->set_attribute("plexo_program", channel_name);
    copy->set_attribute("loaded", "");
    copy->set_attribute("available", "");
    return {container, copy};
}

} // namespace tollary::plugin::airbays
