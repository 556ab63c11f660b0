/*
 * Writes items as text for logs and error output: one line for a single item, or the whole chain
 * of ancestors with their variables.
 */
#include <boost/core/demangle.hpp>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

#include "item_access.hpp"
#include "kerrow/log/quote_for_log.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule {

namespace {

using access = item_access;

} // namespace

void write_escaped_text(std::ostream& out, std::string const& value) { kerrow::write_escaped_for_log(out, value); }

std::string class_name_of(std::type_info const& type) { return boost::core::demangle(type.name()); }

void write_item_line(std::ostream& out, item_impl const& p) {
    auto const& f = access::of(p);
    trevo::node const& e = f.element_node;
    out << trevo::treeutil::path(e);
    std::string label = e ? e->name() : std::string();
    if (f.actor_data) label = class_name_of(typeid(*f.actor_data));
    // The class of the data replaces the element's name as label, and a label that only repeats
    // the name is left out. An item with two sub-items ends in {2}.
    if (!label.empty() && label != trevo::treeutil::name(e)) out << " (" << label << ")";
    out << " " << f.item_moment;
    if (!f.child_items.empty()) out << " {" << f.child_items.size() << "}";
}

std::ostream& operator<<(std::ostream& out, item const& i) {
    if (!i) return out << "(null item)";
    write_item_line(out, *i.impl());
    return out;
}

void write_item_stack(std::ostream& out, item const& i) {
    if (!i) {
        out << "(null item)";
        return;
    }
    std::vector<item> chain;
    for (item a = i; a; a = access::of(a).parent_item) chain.push_back(a);
    // Looking up a variable copies an inherited value into the asking item, so the same pair can
    // stand at several levels. With lang=en at the root, en below it and fr below that, only the
    // root's en and the fr are written.
    std::set<std::pair<std::string, std::string>> written;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        write_item_line(out, *it->impl());
        out << "\n";
        for (auto const& variable : access::of(*it).variable_map) {
            if (!written.insert(variable).second) continue;
            out << "    " << variable.first << "=\"";
            write_escaped_text(out, variable.second);
            out << "\"\n";
        }
    }
}

} // namespace tollary::schedule
