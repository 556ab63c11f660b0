#include "ref_filter.hpp"

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "envref/environment_node.hpp"
#include "nesting_guard.hpp"
#include "parlex_feedback/hand_back.hpp"
#include "reference_cycle.hpp"
#include "sequencer/walk_trail.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/xml/xml_io.hpp"

namespace tollary::plugin {

namespace {

// The error is the answer, so that no part of the text passes for the
// whole; it ends the whole walk, so it is told once.
template <class Error> [[noreturn]] void refuse(schedule::item const& i, std::string const& text) {
    parlex::hand_back_failure(i, text);
    throw Error(text);
}

} // namespace

ref_filt::ref_filt(schedule::sequencer const&, trevo::node const&) {}

std::string ref_filt::flatten(schedule::item i) {
    trevo::node const e = i.element();
    nesting_guard const guard;
    if (guard.too_deep())
        refuse<std::runtime_error>(i, "References nested deeper than " + std::to_string(nesting_guard::limit) +
                                          " at: " + trevo::treeutil::path(e));

    std::string path;
    trevo::node target;
    if (has_varnode_child(e)) {
        target = resolve_environment_node(i, e);
    } else {
        path = i.flatten_children();
        target = trevo::treeutil::get_entry(e, path);
    }
    if (target) {
        schedule::walk_step const step(schedule::walk_kind::flatten, target);
        // A target whose text is being made already.
        if (step.revisits()) refuse<reference_cycle>(i, reference_cycle_text(e, target));
        // Counted over the whole request (siblings too), so that references
        // fanning out level after level end within the bound.
        if (step.steps_in_walk() > schedule::walk_limits::references)
            refuse<schedule::walk_limit_reached>(i, "References followed more than " +
                                                        std::to_string(schedule::walk_limits::references) +
                                                        " times in one text at: " + trevo::treeutil::path(e));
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
