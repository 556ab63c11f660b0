#include "ref_filter.hpp"

#include <iostream>
#include <sstream>

#include "envref/environment_node.hpp"
#include "nesting_guard.hpp"
#include "parlex_feedback/hand_back.hpp"
#include "reference_cycle.hpp"
#include "sequencer/walk_trail.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/xml/xml_io.hpp"

namespace tollary::plugin {

ref_filt::ref_filt(schedule::sequencer const&, trevo::node const&) {}

std::string ref_filt::flatten(schedule::item i) {
    trevo::node const e = i.element();
    nesting_guard const guard;
    if (guard.too_deep()) {
        // A chain of references longer than the stack is given room for.
        std::cerr << "References nested deeper than " << nesting_guard::limit << " at:\n\t"
                  << trevo::treeutil::path(e) << "\n";
        return std::string();
    }

    std::string path;
    trevo::node target;
    if (has_varnode_child(e)) {
        target = resolve_environment_node(i, e);
    } else {
        path = i.flatten_children();
        target = trevo::treeutil::get_entry(e, path);
    }
    if (target) {
        // A target whose text is being made already: the error is the
        // answer, so that no part of it passes for the whole.
        schedule::walk_step const step(schedule::walk_kind::flatten, target);
        if (step.revisits()) {
            std::string const text = reference_cycle_text(e, target);
            parlex::hand_back_failure(i, text);
            throw reference_cycle(text);
        }
        return i.flatten_children(target);
    }

    std::string const own_default = e->get_attribute("default");
    if (!own_default.empty()) return own_default;
    std::string const entry_default = settings() ? settings()->get_attribute("default") : std::string();
    if (!entry_default.empty() || e->get_attribute("ignore_missing") == "yes") return entry_default;

    std::ostringstream message;
    message << "Reference to undefined entry '" << path << "'" << " at:\n\t" << trevo::treeutil::path(e) << ": ";
    trevo::write_xml(e, message);
    message << "\n";
    std::cerr << message.str();
    return std::string();
}

} // namespace tollary::plugin
