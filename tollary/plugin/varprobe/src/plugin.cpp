// The probe of the logic handlers' tests. Its actor "varprobe" records on
// the item's element what each item saw:
//   pre, run, post  the number of calls of each phase;
//   seen            per pre, "{name=value,...}" for the names listed in the
//                   element's attribute `vars` (comma-separated), read with
//                   the item's variable lookup;
//   pre_at, run_at  per phase, the engine clock in seconds since the epoch
//                   (three decimals) followed by a blank;
//   when            per pre, the item's moment, the same way;
//   seen_env        per pre, "{name=entry,...}" for the environment nodes
//                   named in `env_nodes` (comma-separated): the entry name
//                   of the node the item holds under that name (empty for
//                   none);
//   seen_env_xml    per pre, the compact XML of the environment node named
//                   in `env_xml` (empty for none).
// The item runs at its moment; with `hold` (seconds) it stays active that
// much longer (in the post queue) before it is released, so a deactivation
// meanwhile shows as a missing post.
// Its filter "varprobe" gives the element's attribute `text` and counts
// the calls in `flattened`.

#include <cstdio>
#include <sstream>
#include <string>

#include "kerrow/time/time.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "trevo/node.hpp"
#include "trevo/xml/xml_io.hpp"

namespace {

using namespace tollary;

int count_of(trevo::node const& n, std::string const& name) {
    std::string const v = n->get_attribute(name);
    return v.empty() ? 0 : std::stoi(v);
}

void count(trevo::node const& n, std::string const& name) { n->set_attribute(name, std::to_string(count_of(n, name) + 1)); }

void append(trevo::node const& n, std::string const& name, std::string const& text) {
    n->set_attribute(name, n->get_attribute(name) + text);
}

std::string seconds_text(kerrow::time t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ", static_cast<double>(t.count()) / 1e9);
    return text;
}

// "{name=entry name,...}" for the item's environment nodes of those names.
std::string env_seen(schedule::item const& i, std::string const& names) {
    std::string seen = "{";
    std::size_t start = 0;
    while (start <= names.size()) {
        std::size_t end = names.find(',', start);
        if (end == std::string::npos) end = names.size();
        std::string const name = names.substr(start, end - start);
        trevo::node const n = i.env_node_ref(name);
        if (seen.size() > 1) seen += ',';
        seen += name + "=" + (n ? n->get_entry_name() : std::string());
        start = end + 1;
    }
    return seen + "}";
}

class probe_actor : public schedule::actor_impl {
public:
    probe_actor(schedule::sequencer const& engine, trevo::node const& settings)
        : actor_impl(settings), timer_(engine.get_timer()) {}

    void pre(schedule::item i) override {
        trevo::node const e = i.element();
        count(e, "pre");
        append(e, "pre_at", seconds_text(timer_->now().system()));
        append(e, "when", seconds_text(i.when().system()));
        std::string seen = "{";
        std::string const names = e->get_attribute("vars");
        std::size_t start = 0;
        while (start <= names.size() && !names.empty()) {
            std::size_t end = names.find(',', start);
            if (end == std::string::npos) end = names.size();
            std::string const name = names.substr(start, end - start);
            if (seen.size() > 1) seen += ',';
            seen += name + "=" + i.variable(name);
            start = end + 1;
        }
        append(e, "seen", seen + "}");
        std::string const env_names = e->get_attribute("env_nodes");
        if (!env_names.empty()) append(e, "seen_env", env_seen(i, env_names));
        if (std::string const xml_of = e->get_attribute("env_xml"); !xml_of.empty()) {
            std::ostringstream xml;
            if (trevo::node const n = i.env_node_ref(xml_of)) trevo::write_compact_xml(n, xml);
            append(e, "seen_env_xml", xml.str());
        }
        i.move_to_run_queue();
    }

    void run(schedule::item i) override {
        trevo::node const e = i.element();
        count(e, "run");
        append(e, "run_at", seconds_text(timer_->now().system()));
        std::string const hold = e->get_attribute("hold");
        if (hold.empty()) return;
        schedule::moment later = i.when();
        later += kerrow::timedelta::from_seconds(std::stod(hold));
        i.when(later);
        i.move_to_post_queue();
    }

    void post(schedule::item i) override { count(i.element(), "post"); }

private:
    std::shared_ptr<schedule::moment_timer const> timer_;
};

class probe_filter : public schedule::filter_impl {
public:
    probe_filter(schedule::sequencer const&, trevo::node const&) {}
    std::string flatten(schedule::item i) override {
        trevo::node const e = i.element();
        count(e, "flattened");
        return e->get_attribute("text");
    }
};

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .actor("varprobe", plugin::make_actor_handler<probe_actor>("probe_actor"))
        .filter("varprobe", plugin::make_filter_handler<probe_filter>("probe_filter"))
        .handler("varprobe", "varprobe")
        .initialize_actor("varprobe", "varprobe");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
