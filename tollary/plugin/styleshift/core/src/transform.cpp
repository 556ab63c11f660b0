#include "styleshift/transform.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/tree.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "trevo/document_lock.hpp"

namespace tollary::plugin::styleshift {

namespace {

xmlChar const* x(std::string const& s) { return reinterpret_cast<xmlChar const*>(s.c_str()); }
std::string text_of(xmlChar const* s) { return s ? std::string(reinterpret_cast<char const*>(s)) : std::string(); }

struct doc_deleter {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using doc_ptr = std::unique_ptr<xmlDoc, doc_deleter>;
struct sheet_deleter {
    void operator()(xsltStylesheet* s) const { xsltFreeStylesheet(s); }
};
struct context_deleter {
    void operator()(xsltTransformContext* c) const { xsltFreeTransformContext(c); }
};

// Set when a security check refused something during this thread's
// current transformation (compilation included).
thread_local bool access_refused = false;

int refuse(xsltSecurityPrefsPtr, xsltTransformContextPtr, char const*) {
    access_refused = true;
    return 0;
}

// Every kind of access refused; used as the process's default (which
// governs includes and imports while compiling) and per transformation.
xsltSecurityPrefsPtr refusing_prefs() {
    static xsltSecurityPrefsPtr const prefs = [] {
        xsltSecurityPrefsPtr p = xsltNewSecurityPrefs();
        for (auto option : {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                            XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
            xsltSetSecurityPrefs(p, option, refuse);
        xsltSetDefaultSecurityPrefs(p);
        return p;
    }();
    return prefs;
}

// libxslt's and libxml2's error texts of one transformation, gathered for
// the log instead of going to standard error; the handlers that were in
// place come back when it ends.
class error_texts {
public:
    error_texts()
        : xslt_(xsltGenericError), xslt_context_(xsltGenericErrorContext), xml_(xmlGenericError),
          xml_context_(xmlGenericErrorContext) {
        xsltSetGenericErrorFunc(this, collect);
        xmlSetGenericErrorFunc(this, collect);
    }
    ~error_texts() {
        xsltSetGenericErrorFunc(xslt_context_, xslt_);
        xmlSetGenericErrorFunc(xml_context_, xml_);
    }
    error_texts(error_texts const&) = delete;
    error_texts& operator=(error_texts const&) = delete;

    void watch(xsltTransformContext* context) { xsltSetTransformErrorFunc(context, this, collect); }
    std::string const& text() const noexcept { return text_; }

private:
    static void collect(void* self, char const* format, ...) {
        auto* const me = static_cast<error_texts*>(self);
        // A bound against a stylesheet that errs in a loop: the first texts tell why.
        if (me->text_.size() > 4096) return;
        char buffer[1024];
        va_list args;
        va_start(args, format);
        int const n = std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        if (n > 0) me->text_.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
    }

    xmlGenericErrorFunc xslt_;
    void* xslt_context_;
    xmlGenericErrorFunc xml_;
    void* xml_context_;
    std::string text_;
};

bool automatic_name(std::string const& tag, std::string const& name) {
    return name == tag || name.rfind(tag + "#", 0) == 0;
}

std::pair<std::string, std::string> split_qname(std::string const& name) {
    auto const colon = name.find(':');
    if (colon == std::string::npos) return {"", name};
    return {name.substr(0, colon), name.substr(colon + 1)};
}

// Makes the XML element for a tree element's content below `parent` (or
// as the root): namespace declarations first, then the element's own
// namespace, then its other attributes (prefixed ones in their namespace).
xmlNode* make_element(xmlDoc* doc, xmlNode* parent, trevo::node_data const& e) {
    std::string const& tag = e.tag_or_text();
    xmlNode* const n = xmlNewDocNode(doc, nullptr, x(tag), nullptr);
    if (parent)
        xmlAddChild(parent, n);
    else
        xmlDocSetRootElement(doc, n);
    trevo::attribute_map const& attributes = e.attribute_range();
    for (auto const& [name, value] : attributes) {
        if (name == "xmlns")
            xmlNewNs(n, x(value), nullptr);
        else if (name.rfind("xmlns:", 0) == 0 && name.size() > 6)
            xmlNewNs(n, x(value), x(name.substr(6)));
    }
    auto const [prefix, local] = split_qname(tag);
    if (xmlNs* ns = xmlSearchNs(doc, n, prefix.empty() ? nullptr : x(prefix))) {
        xmlSetNs(n, ns);
        xmlNodeSetName(n, x(local));
    }
    auto const set = [&](std::string const& name, std::string const& value) {
        auto const [p, l] = split_qname(name);
        xmlNs* ns = p.empty() || p == "xmlns" ? nullptr : xmlSearchNs(doc, n, x(p));
        if (ns)
            xmlNewNsProp(n, ns, x(l), x(value));
        else
            xmlNewProp(n, x(name), x(value));
    };
    std::string const& entry_name = e.get_entry_name();
    if (!entry_name.empty() && !automatic_name(tag, entry_name)) set("name", entry_name);
    for (auto const& [name, value] : attributes)
        if (name != "xmlns" && name.rfind("xmlns:", 0) != 0) set(name, value);
    return n;
}

// The element's content and its subtree as a new XML document. Each
// element's XML children are made when it is taken from the work list, so
// siblings keep their order; the depth costs list entries, not stack
// frames.
doc_ptr to_xml(trevo::const_node_data_ptr const& root) {
    doc_ptr doc(xmlNewDoc(x("1.0")));
    std::vector<std::pair<trevo::node_data const*, xmlNode*>> work{
        {root.get(), make_element(doc.get(), nullptr, *root)}};
    while (!work.empty()) {
        auto const [e, n] = work.back();
        work.pop_back();
        for (auto const& c : e->get_children()) {
            if (c->is_parent())
                work.emplace_back(c.get(), make_element(doc.get(), n, *c));
            else
                xmlAddChild(n, xmlNewDocText(doc.get(), x(c->tag_or_text())));
        }
    }
    return doc;
}

std::string attribute_value(xmlAttr const* a) {
    xmlNode const* first = a->children;
    return first ? text_of(first->content) : std::string();
}

// The XML node and its subtree as a new tree element of `into`: elements,
// attributes and texts; comments, processing instructions, CDATA and
// entity references are dropped.
trevo::node to_tree(xmlNode const* root, trevo::document into) {
    trevo::node const top = into->create_element(text_of(root->name));
    std::vector<std::pair<xmlNode const*, trevo::node>> work{{root, top}};
    while (!work.empty()) {
        auto const [n, e] = work.back();
        work.pop_back();
        if (n->type != XML_ELEMENT_NODE) continue;
        for (xmlAttr const* a = n->properties; a; a = a->next) e->set_attribute(text_of(a->name), attribute_value(a));
        for (xmlNode const* c = n->children; c; c = c->next) {
            if (c->type == XML_TEXT_NODE) {
                e->insert_before(into->create_text_node(text_of(c->content)), trevo::node());
            } else if (c->type == XML_ELEMENT_NODE) {
                trevo::node const child = into->create_element(text_of(c->name));
                e->insert_before(child, trevo::node());
                work.emplace_back(c, child);
            }
        }
    }
    return top;
}

} // namespace

transform_result transform(trevo::const_node_data_ptr const& source, trevo::const_node_data_ptr const& stylesheet,
                           trevo::document into) {
    static std::once_flag init;
    std::call_once(init, [] {
        xmlInitParser();
        (void)refusing_prefs();
    });
    // libxslt's error handler is the process's: one transformation at a
    // time, on whichever thread.
    static std::mutex one_at_a_time;
    std::lock_guard const turn(one_at_a_time);
    access_refused = false;
    error_texts errors;
    auto const failed = [&](char const* why) { return transform_result{trevo::node(), why, errors.text()}; };

    doc_ptr source_doc = to_xml(source);
    doc_ptr sheet_doc = to_xml(stylesheet);
    std::unique_ptr<xsltStylesheet, sheet_deleter> sheet(xsltParseStylesheetDoc(sheet_doc.get()));
    if (!sheet) return failed(access_refused ? "the stylesheet asked for a refused access" : "the stylesheet does not compile");
    (void)sheet_doc.release(); // the compiled stylesheet owns it now
    if (access_refused) return failed("the stylesheet asked for a refused access");

    std::unique_ptr<xsltTransformContext, context_deleter> context(
        xsltNewTransformContext(sheet.get(), source_doc.get()));
    if (!context) return failed("no transformation context");
    errors.watch(context.get());
    xsltSetCtxtSecurityPrefs(refusing_prefs(), context.get());
    xsltSetCtxtParseOptions(context.get(), XML_PARSE_NONET);
    doc_ptr result(xsltApplyStylesheetUser(sheet.get(), source_doc.get(), nullptr, nullptr, nullptr, context.get()));
    if (access_refused) return failed("the stylesheet asked for a refused access");
    if (context->state != XSLT_STATE_OK) return failed("the transformation failed");
    if (!result || !result->children) return failed("the transformation gave no result");
    return {to_tree(result->children, std::move(into)), "", errors.text()};
}

transform_result transform(trevo::node const& source, trevo::node const& stylesheet, trevo::document into) {
    return transform(source->create_snapshot(), stylesheet->create_snapshot(), std::move(into));
}

transform_result transform_apart(trevo::const_node_data_ptr const& source, trevo::const_node_data_ptr const& stylesheet,
                                 trevo::document const& into) {
    trevo::scoped_document own;
    trevo::document_lock const lock(own.document());
    transform_result r = transform(source, stylesheet, own.document());
    if (r.element) r.element = into->adopt_node(r.element);
    return r;
}

} // namespace tollary::plugin::styleshift
