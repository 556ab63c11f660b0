#include "normalise.hpp"

#include <cstring>
#include <vector>

namespace morflib {

namespace {

// The prefix a namespace declaration attribute declares, or false.
bool declared_prefix(pugi::xml_attribute attr, std::string& prefix) {
  const char* name = attr.name();
  if (std::strcmp(name, "xmlns") == 0) {
    prefix.clear();
    return true;
  }
  if (std::strncmp(name, "xmlns:", 6) == 0 && name[6] != '\0') {
    prefix = name + 6;
    return true;
  }
  return false;
}

std::string name_prefix(const char* name) {
  const char* colon = std::strchr(name, ':');
  return colon ? std::string(name, colon) : std::string();
}

// Steps on the element itself once its children's prefixes are in the set.
void finish_element(pugi::xml_node element, std::set<std::string>& used) {
  used.insert(name_prefix(element.name()));
  for (auto attr : element.attributes()) {
    if (std::strchr(attr.name(), ':') == nullptr) continue;
    auto prefix = name_prefix(attr.name());
    if (prefix != "xmlns") used.insert(prefix);
  }
  std::vector<pugi::xml_attribute> unused;
  std::string prefix;
  for (auto attr : element.attributes()) {
    if (!declared_prefix(attr, prefix)) continue;
    auto it = used.find(prefix);
    if (it != used.end()) {
      used.erase(it);
    } else {
      unused.push_back(attr);
    }
  }
  for (auto attr : unused) element.remove_attribute(attr);
}

}  // namespace

std::set<std::string> collect_undeclared_prefixes(pugi::xml_node element) {
  if (element.type() != pugi::node_element) return {};
  // An explicit stack: foreign XML may nest deeper than the call stack allows.
  struct frame {
    pugi::xml_node node;
    pugi::xml_node next;
    std::set<std::string> used;
  };
  std::vector<frame> stack;
  stack.push_back({element, element.first_child(), {}});
  for (;;) {
    frame& top = stack.back();
    if (top.next) {
      pugi::xml_node child = top.next;
      top.next = child.next_sibling();
      if (child.type() == pugi::node_element) stack.push_back({child, child.first_child(), {}});
      continue;
    }
    finish_element(top.node, top.used);
    std::set<std::string> used = std::move(top.used);
    stack.pop_back();
    if (stack.empty()) return used;
    stack.back().used.merge(used);
  }
}

void take_namespace_declarations(pugi::xml_node element, ns_scope& scope) {
  std::vector<pugi::xml_attribute> taken;
  std::string prefix;
  for (auto attr : element.attributes()) {
    if (!declared_prefix(attr, prefix)) continue;
    scope[prefix] = attr.value();
    taken.push_back(attr);
  }
  for (auto attr : taken) element.remove_attribute(attr);
}

void normalise_namespaces(pugi::xml_node element, const ns_scope& target, const ns_scope& source) {
  ns_scope working = source;
  take_namespace_declarations(element, working);
  auto needed = collect_undeclared_prefixes(element);
  for (const auto& prefix : needed) {
    if (prefix == "xml") continue;
    auto w = working.find(prefix);
    auto t = target.find(prefix);
    std::string wanted = w == working.end() ? std::string() : w->second;
    std::string present = t == target.end() ? std::string() : t->second;
    if (wanted == present) continue;
    std::string name = prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix;
    element.append_attribute(name.c_str()).set_value(wanted.c_str());
  }
}

void add_namespace_declarations(pugi::xml_document& doc, const ns_scope& scope) {
  auto root = doc.document_element();
  for (const auto& [prefix, uri] : scope) {
    std::string name = prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix;
    root.append_attribute(name.c_str()).set_value(uri.c_str());
  }
}

}  // namespace morflib
