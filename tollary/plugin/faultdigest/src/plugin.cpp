// The plug-in "faultdigest": in flattened text a `faultdigest` element
// stands for a list of every child of /scheduler whose status begins with
// "fail" or "error", in document order:
//
//   <errors>
//      <handler name="vserver" type="video" status="fail: no link"/>
//   </errors>
//
// Names, types and statuses are escaped for XML attributes, so a status
// holding quotes or angle brackets cannot break the list.

#include <string>

#include "kerrow/xml/escape.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

class faultdigest : public schedule::filter_impl {
public:
    faultdigest(schedule::sequencer const&, trevo::node const&) {}

    std::string flatten(schedule::item i) override {
        std::string out = "<errors>\n";
        trevo::node const scheduler = trevo::treeutil::get_entry(i.element(), "/scheduler");
        for (trevo::node_impl* c = scheduler ? scheduler->first_child() : nullptr; c; c = c->next_sibling()) {
            if (c->type() != trevo::node_types::element_node) continue;
            std::string const status = c->get_attribute("status");
            if (status.rfind("fail", 0) != 0 && status.rfind("error", 0) != 0) continue;
            out += "   <handler name=\"" + kerrow::xml_escape_text(c->get_attribute("name")) + "\" type=\"" +
                   kerrow::xml_escape_text(c->get_attribute("type")) + "\"";
            out += " status=\"" + kerrow::xml_escape_text(status) + "\"";
            out += "/>\n";
        }
        out += "</errors>\n";
        return out;
    }
};

namespace {

plugin_definition const definition = plugin_definition()
                                         .filter("faultdigest", make_filter_handler<faultdigest>("faultdigest"))
                                         .handler("faultdigest", "faultdigest")
                                         .initialize_filter("faultdigest", "faultdigest");

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
