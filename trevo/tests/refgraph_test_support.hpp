#pragma once

#include <functional>
#include <memory>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "treeutil_test_support.hpp"
#include "trevo/refgraph/refgraph_service.hpp"

namespace trevo_test {

using tollary::trevo::refgraph::fetcher;
using tollary::trevo::refgraph::refgraph_service;

// Writes "fetch <uri> <path of ref>" and "cancel ..." into a log and runs
// an optional action after each fetch.
class recording_fetcher : public fetcher {
public:
    using action = std::function<void(std::string const& uri, node const& ref)>;
    recording_fetcher(std::vector<std::string>& log, action const& on_fetch) : log_(log), on_fetch_(on_fetch) {}

    void fetch(std::string const& uri, node const& ref) override {
        log_.push_back("fetch " + uri + " " + treeutil::path(ref));
        if (on_fetch_) on_fetch_(uri, ref);
    }
    void cancel(std::string const& uri, node const& ref) override {
        log_.push_back("cancel " + uri + " " + treeutil::path(ref));
    }

private:
    std::vector<std::string>& log_;
    action const& on_fetch_;
};

// A dump with node numbers replaced by paths: "S/a" for the subtree vertex
// of /a, "R/a/ref" for the reference vertex of /a/ref, "?" for a vertex
// without a line of its own. Edges (whose order follows the hash tables)
// become a sorted set of "from colour[*] to" ("*": the best reference);
// vertex lines keep their order as "S" + label + colour, for example
// "S/a depth:2 c:1 ic:0 orange" and "R/a/ref valid -> //x orange". A line
// of any other form is kept as "BAD <line>".
struct dump_view {
    std::multiset<std::string> edges;
    std::vector<std::string> vertices;

    explicit dump_view(std::string const& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (lines.size() < 2 || lines.front() != "digraph G {" || lines.back() != "}" || text.back() != '\n') {
            vertices.push_back("BAD frame");
            return;
        }
        lines.erase(lines.begin());
        lines.pop_back();

        std::map<std::string, std::string> names;
        std::vector<std::pair<std::string, std::string>> parsed; // (vertex key or "", compact line)
        for (std::string const& line : lines) {
            cursor c{line};
            std::string from = c.vertex();
            if (from.empty()) {
                parsed.emplace_back("", "BAD " + line);
            } else if (c.eat(" -> ")) {
                std::string to = c.vertex();
                std::string colour;
                bool best = false;
                bool ok = !to.empty() && c.eat("[color=\"") && !(colour = c.until("\"")).empty();
                if (ok) {
                    best = c.eat("arrowsize=3.0");
                    bool const semicolon = c.rest() == "];";
                    ok = (c.rest() == "]" && colour == "red" && !best) ||
                         (semicolon && colour != "red" && (!best || colour == "blue"));
                }
                edges.insert(ok ? from + "\t" + colour + (best ? "*" : "") + "\t" + to : "BAD " + line);
            } else {
                bool const subtree = from.rfind("subtree_", 0) == 0;
                std::string label;
                bool ok = subtree ? c.eat(" [shape=box, style=\"filled,rounded\", label=\"Subtree ")
                                  : c.eat(" [shape=box, label=\"Ref ");
                ok = ok && !(label = c.until("\", fillcolor=")).empty();
                std::string const colour = ok ? c.until(subtree ? "];" : ", style=\"filled\"];") : "";
                ok = ok && !colour.empty() && c.rest().empty();
                if (!ok) {
                    parsed.emplace_back("", "BAD " + line);
                    continue;
                }
                names[from] = (subtree ? "S" : "R") + label.substr(0, label.find(' '));
                parsed.emplace_back("", (subtree ? "S" : "R") + label + " " + colour);
            }
        }
        for (auto const& [unused, line] : parsed) vertices.push_back(line);
        std::multiset<std::string> named;
        for (std::string const& e : edges) {
            if (e.rfind("BAD ", 0) == 0) {
                named.insert(e);
                continue;
            }
            std::size_t const a = e.find('\t');
            std::size_t const b = e.find('\t', a + 1);
            auto name = [&](std::string const& k) {
                auto it = names.find(k);
                return it == names.end() ? std::string("?") : it->second;
            };
            named.insert(name(e.substr(0, a)) + " " + e.substr(a + 1, b - a - 1) + " " + name(e.substr(b + 1)));
        }
        edges.swap(named);
    }

private:
    struct cursor {
        std::string const& s;
        std::size_t i = 0;
        bool eat(std::string const& p) {
            if (s.compare(i, p.size(), p) != 0) return false;
            i += p.size();
            return true;
        }
        // "subtree_<digits>" or "ref_<digits>", or empty.
        std::string vertex() {
            std::size_t const begin = i;
            if (!eat("subtree_") && !eat("ref_")) return "";
            std::size_t const digits = i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
            if (i == digits) return "";
            return s.substr(begin, i - begin);
        }
        // The text up to `end`, which is passed; empty when `end` is missing.
        std::string until(std::string const& end) {
            std::size_t const at = s.find(end, i);
            if (at == std::string::npos) return "";
            std::string const part = s.substr(i, at - i);
            i = at + end.size();
            return part;
        }
        std::string rest() const { return s.substr(i); }
    };
};

// A document with a service whose fetcher records into `log`, and helpers
// to build content from XML. The service goes before the document.
struct graph_tree : tree {
    std::vector<std::string> log;
    recording_fetcher::action on_fetch;
    std::unique_ptr<refgraph_service> service =
        std::make_unique<refgraph_service>(doc, std::make_unique<recording_fetcher>(log, on_fetch));

    // Parses `xml` into a detached element; appends it to `parent` when given.
    node add(std::string const& xml, node const& parent = node()) {
        node n = parse_xml(doc, xml);
        if (parent) parent->insert_before(n, node::null);
        return n;
    }
    node at(std::string const& path) { return treeutil::get_entry(doc.as_node(), path); }
    std::function<void()> note(std::string what) {
        return [this, what] { log.push_back(what); };
    }
    std::string raw_dump() const {
        std::ostringstream out;
        service->dump(out);
        return out.str();
    }
    dump_view view() const { return dump_view(raw_dump()); }
    std::vector<std::string> take_log() {
        std::vector<std::string> taken;
        taken.swap(log);
        return taken;
    }
};

} // namespace trevo_test
