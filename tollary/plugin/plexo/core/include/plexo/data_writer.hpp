#pragma once

// The DataPool data of an element body: a "data" child as flat dotted
// assignments, a "dataobject" child as nested objects in braces, written to
// the item's scene with "*FUNCTION*DataPool*Data SET ". References in the
// data are followed within the request's budget: past it the writer throws
// trevo::treeutil::walk_bound_reached, and the item fails with nothing sent.

#include "plexo/builder.hpp"
#include "plexo/directives.hpp"

#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/walk_budget.hpp"

#include <string>

namespace tollary::plugin::plexocmd {

// Two double quotes, the value as it is, two double quotes.
std::string quote_data_value(std::string const& value);
// "name=" and the quoted value, ";\n"; empty for an empty name.
std::string data_assignment(std::string const& name, std::string const& value);
std::string data_set_command(std::string const& payload, std::string const& scene_path);

class data_writer {
public:
    data_writer(plexo_directives& directives, kerrow::logger_ptr logger, trevo::treeutil::walk_budget& budget)
        : directives_(&directives), logger_(std::move(logger)), budget_(&budget) {}

    void add_data_command(scene_locator const& locator, schedule::item const& item, trevo::node const& element);
    // `first`: the first child of the "dataobject" element, possibly null.
    void add_dataobject_command(scene_locator const& locator, schedule::item const& item, trevo::node const& first);

    std::string data_payload(schedule::item const& item, trevo::node const& node, std::string const& name);
    std::string dataobject_fields(schedule::item const& item, trevo::node const& first, bool top);

private:
    plexo_directives* directives_;
    kerrow::logger_ptr logger_;
    trevo::treeutil::walk_budget* budget_;
};

} // namespace tollary::plugin::plexocmd
