/*
 * Builds an engine around a document given as text and turns what its logic did into values a test
 * can compare. document() wraps the playlists in the logic, healthboard_host starts the engine on
 * the result, and request() or start_mos() runs the healthboard element with variables. Tests then
 * alter the tree through change() or set(), which let the engine settle before they return, so the
 * outcome can be read straight afterwards. The probes keep their runs in a "seen" attribute, which
 * parse_seen() splits into records. Those records add up until clear_records() empties them.
 */
#pragma once

// The healthboard plug-in in a whole engine, for the tests: the logic
// entries the monitors run are varprobe elements that record the item
// variables they saw; /logic/hb/h is the healthboard element the tests run
// with a request's variables.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule::testing::healthboard {

namespace tu = trevo::treeutil;

using vars = std::vector<std::pair<std::string, std::string>>;
using record = std::map<std::string, std::string>;

inline std::string const item_stat_vars =
    "from_actor_type,ncs_id,mos_id,ro_id,story_id,item_id,obj_id,item_channel,status,time";
// The same list without status and time, so a replacement record has no such keys at all.
inline std::string const replace_vars = "from_actor_type,ncs_id,mos_id,ro_id,story_id,item_id,obj_id,item_channel";

// The logic below /logic and the document around `storage` (the
// playlists) and `extra` (more top-level entries).
inline std::string document(std::string const& storage, std::string const& extra = "",
                            bool with_logic = true) {
    // Without the gateway logic just the healthboard element is left. Reports then find nothing to
    // run and can be counted by their log lines instead.
    std::string logic = R"(<entry name="hb"><healthboard name="h"/></entry>)";
    if (with_logic)
        logic += R"(<entry name="gateway"><entry name="mos"><entry name="send_ro_item_stat"><varprobe name="p" vars=")" +
                 item_stat_vars +
                 R"("/></entry><entry name="send_mos_item_replace_item_channel"><varprobe name="p" vars=")" +
                 replace_vars +
                 R"("/></entry></entry><entry name="statusbus"><entry name="send"><varprobe name="p" vars="message"/>)"
                 R"(</entry></entry></entry>)";
    return R"(<entry><scheduler><log_level>100</log_level></scheduler><logic>)" + logic + "</logic><storage>" +
           storage + "</storage>" + extra + "</entry>";
}

// One `{a=1,b=2}` per record.
inline std::vector<record> parse_seen(std::string const& seen) {
    // "{a=1,b=2}{a=3}" gives two records, the first with a and b, the second with a alone. Values
    // must not contain a comma or a closing brace, as either would end them.
    std::vector<record> out;
    std::size_t pos = 0;
    while ((pos = seen.find('{', pos)) != std::string::npos) {
        std::size_t const end = seen.find('}', pos);
        // An opening brace without a closing one ends the parsing; the records before it are kept.
        if (end == std::string::npos) break;
        record r;
        std::string const body = seen.substr(pos + 1, end - pos - 1);
        std::size_t start = 0;
        // The bound includes the size so that an empty body is passed through once and ends as
        // well: "{}" still counts as a run and yields an empty record.
        while (start <= body.size()) {
            std::size_t comma = body.find(',', start);
            if (comma == std::string::npos) comma = body.size();
            std::string const pair = body.substr(start, comma - start);
            // Splits at the first '=', so a value may itself contain one, as "a=b=c" gives "b=c".
            // A piece without '=' is skipped.
            if (auto eq = pair.find('='); eq != std::string::npos) r[pair.substr(0, eq)] = pair.substr(eq + 1);
            start = comma + 1;
        }
        out.push_back(std::move(r));
        pos = end + 1;
    }
    return out;
}

struct healthboard_host {
    plugin_test_host host;

    explicit healthboard_host(std::string const& xml, std::vector<std::string> plugins = {"healthboard", "varprobe"})
        : host(xml, plugins) {
        host.start();
        host.run_for(2);
    }

    // Runs /logic/hb/h with the variables.
    void request(vars const& variables) {
        // The item is made afresh for each request, and its variables are set before it is
        // scheduled, so the element sees them when it runs. The settling comes after the document
        // has been released again.
        host.with_document([&](trevo::node root) {
            item i(host.engine(), tu::get_entry(root, "/logic/hb/h"), host.at(host.now()));
            for (auto const& [k, v] : variables) i.set_variable(k, v);
            i.schedule();
            return 0;
        });
        settle();
    }

    // Starts from a complete set of variables. An entry of `more` replaces the default of the same
    // name or is added if there is none: {"deactivate", "yes"} is added, {"ncs_id", "X"} would
    // replace NCS1.
    void start_mos(std::string const& playlist, vars more = {}) {
        vars v{{"type", "mos"},        {"playlist_path", playlist}, {"actor_type", "hbtest"},
               {"ncs_id", "NCS1"},     {"mos_id", "mos.tollary"}};
        for (auto& p : more) {
            bool replaced = false;
            for (auto& q : v)
                if (q.first == p.first) q.second = p.second, replaced = true;
            if (!replaced) v.push_back(p);
        }
        request(v);
    }

    void settle() { host.run_for(1); }

    // What the roItemStat logic saw, in order.
    std::vector<record> item_stats() { return parse_seen(host.attribute("/logic/gateway/mos/send_ro_item_stat/p", "seen")); }
    std::vector<record> replacements() {
        return parse_seen(host.attribute("/logic/gateway/mos/send_mos_item_replace_item_channel/p", "seen"));
    }
    std::vector<std::string> bus_messages() {
        std::vector<std::string> out;
        // A record without a message gives an empty string rather than being left out, so the size
        // of the result still equals the number of runs.
        for (auto& r : parse_seen(host.attribute("/logic/gateway/statusbus/send/p", "seen"))) out.push_back(r["message"]);
        return out;
    }
    // "item_id status" per roItemStat run.
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (auto& r : item_stats()) out.push_back(r["item_id"] + " " + r["status"]);
        return out;
    }
    void clear_records() {
        host.with_document([&](trevo::node root) {
            // A probe that is not there, as with with_logic false, is passed over.
            for (char const* p : {"/logic/gateway/mos/send_ro_item_stat/p",
                                  "/logic/gateway/mos/send_mos_item_replace_item_channel/p",
                                  "/logic/gateway/statusbus/send/p"})
                if (auto n = tu::get_entry(root, p)) n->set_attribute("seen", "");
            return 0;
        });
    }
    // Runs f(root) under the lock, then lets the engine handle the changes.
    template <class F>
    void change(F&& f) {
        // All that f does happens in one hold of the document, so the engine sees the changes
        // together. What f returns is ignored.
        host.with_document([&](trevo::node root) {
            f(root);
            return 0;
        });
        settle();
    }
    void set(std::string const& path, std::string const& name, std::string const& value) {
        change([&](trevo::node root) { tu::get_entry(root, path)->set_attribute(name, value); });
    }
};

} // namespace tollary::schedule::testing::healthboard
