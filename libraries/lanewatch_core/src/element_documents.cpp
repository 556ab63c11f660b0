#include "lanewatch_core/element_documents.hpp"

#include "kerrow_atom/namespaces.hpp"

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tollary::plugin::lanewatch {

namespace {

constexpr char const* xml_namespace = "http://www.w3.org/XML/1998/namespace";

class prefix_rewriter {
public:
    prefix_rewriter() {
        vocabulary_.emplace(kerrow::atom::syndication::ATOM_NAMESPACE, "atom");
        vocabulary_.emplace(kerrow::atom::data_format::MORF_NAMESPACE, "plexo");
        vocabulary_.emplace(xml_namespace, "xml");
        vocabulary_.emplace(kerrow::atom::data_format::BGFX_NAMESPACE, "bgfx");
        vocabulary_.emplace("", "");
    }

    // Depth first without recursion, so deep documents cannot exhaust the
    // stack.
    void walk(pugi::xml_node start) {
        struct frame {
            pugi::xml_node next_child;
            std::vector<std::string> declared;
        };
        std::vector<frame> frames;
        std::vector<std::string> start_declared;
        pugi::xml_node start_first = enter(start, start_declared);
        frames.push_back({start_first, std::move(start_declared)});
        while (!frames.empty()) {
            pugi::xml_node child = frames.back().next_child;
            if (!child) {
                for (auto const& prefix : frames.back().declared) scopes_[prefix].pop_back();
                frames.pop_back();
                continue;
            }
            frames.back().next_child = child.next_sibling();
            if (child.type() != pugi::node_element) continue;
            std::vector<std::string> declared;
            pugi::xml_node first = enter(child, declared);
            frames.push_back({first, std::move(declared)});
        }
    }

    void declare_on(pugi::xml_node root) {
        for (auto const& [uri, prefix] : vocabulary_) {
            if (prefix.empty()) continue;
            root.append_attribute(("xmlns:" + prefix).c_str()).set_value(uri.c_str());
        }
    }

private:
    // Steps 1 to 4 for one node; returns its first child.
    pugi::xml_node enter(pugi::xml_node n, std::vector<std::string>& declared) {
        std::vector<pugi::xml_attribute> declarations;
        for (pugi::xml_attribute a : n.attributes()) {
            char const* name = a.name();
            if (std::strcmp(name, "xmlns") == 0) {
                declared.emplace_back();
            } else if (std::strncmp(name, "xmlns:", 6) == 0) {
                declared.emplace_back(name + 6);
            } else {
                continue;
            }
            scopes_[declared.back()].push_back(a.value());
            declarations.push_back(a);
        }
        for (auto a : declarations) n.remove_attribute(a);
        if (n.type() == pugi::node_element) {
            n.set_name(rename(n.name(), true).c_str());
            for (pugi::xml_attribute a : n.attributes()) a.set_name(rename(a.name(), false).c_str());
        }
        return n.first_child();
    }

    std::string rename(std::string const& name, bool element) {
        auto const colon = name.find(':');
        if (colon == std::string::npos && !element) return name;
        std::string const prefix = colon == std::string::npos ? std::string() : name.substr(0, colon);
        std::string const local = colon == std::string::npos ? name : name.substr(colon + 1);
        // A name with nothing after the colon has no local part to keep.
        if (local.empty()) return name;
        auto scope = scopes_.find(prefix);
        std::string const uri = scope != scopes_.end() && !scope->second.empty() ? scope->second.back() : "";
        std::string& mapped = vocabulary_[uri];
        if (mapped.empty() && !uri.empty()) mapped = "unknown" + std::to_string(vocabulary_.size() - 3);
        if (!mapped.empty()) return mapped + ":" + local;
        // Dropping the prefix must leave a name: "p:1" stays as it is.
        return starts_a_name(local.front()) ? local : name;
    }

    static bool starts_a_name(char c) {
        auto const u = static_cast<unsigned char>(c);
        return std::isalpha(u) || c == '_' || c == ':' || u >= 0x80;
    }

    std::map<std::string, std::string> vocabulary_;
    std::map<std::string, std::vector<std::string>> scopes_;
};

} // namespace

std::unique_ptr<pugi::xml_document> normalize_namespace_prefixes(pugi::xml_document const& document) {
    auto out = std::make_unique<pugi::xml_document>();
    for (pugi::xml_node child : document.children()) out->append_copy(child);
    prefix_rewriter rewriter;
    rewriter.walk(*out);
    if (pugi::xml_node root = out->document_element()) rewriter.declare_on(root);
    return out;
}

void prune_payload_fields(pugi::xml_document const& model, pugi::xml_document& payload) {
    std::set<std::string> defined;
    for (pugi::xml_node def : model.child("plexo:model").child("plexo:schema").children("plexo:fielddef"))
        defined.insert(def.attribute("name").value());
    pugi::xml_node fields = payload.child("plexo:payload");
    std::vector<pugi::xml_node> undefined;
    for (pugi::xml_node field : fields.children("plexo:field"))
        if (!defined.count(field.attribute("name").value())) undefined.push_back(field);
    for (pugi::xml_node field : undefined) fields.remove_child(field);
}

} // namespace tollary::plugin::lanewatch
