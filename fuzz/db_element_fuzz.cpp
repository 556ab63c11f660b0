// Element and message texts as the database plug-in meets them: the
// fetcher's parse and placing (identifier "element", "template" or
// "master_template" with its template conversion), the queue consumer's
// parse and its tree tasks, convert_deprecated_refs, and merge_element
// into a small tree whose "image" child must survive.
//
// The first byte picks the identifier, the message type and operation; the
// rest is the text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/xml.hpp"
#include "zarn_oci/async_db_fetcher.hpp"
#include "zarn_oci/element_documents.hpp"
#include "zarn_oci/message_consumer.hpp"

namespace {

using namespace tollary;

void check(bool ok) {
    if (!ok) std::abort();
}

int count_named(trevo::node const& n, std::string const& name) {
    int k = 0;
    for (trevo::node_impl* c : n->children())
        if (c->get_attribute("name") == name) ++k;
    return k;
}

int count_not_named(trevo::node const& n, std::string const& name) {
    int k = 0;
    for (trevo::node_impl* c : n->children())
        if (c->get_attribute("name") != name) ++k;
    return k;
}

// No ref with attributes other than its name is left in version-0 logic.
bool converted(trevo::node const& n) {
    if (n->type() != trevo::node_types::element_node) return true;
    if (n->name() == "ref" && !n->plain_attributes().empty()) return false;
    for (trevo::node_impl* c : n->children())
        if (!converted(trevo::node(c))) return false;
    return true;
}

struct world {
    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    std::shared_ptr<kerrow::line_logger> quiet = std::make_shared<kerrow::line_logger>("fuzz", 0);
    std::shared_ptr<kerrow::asyncore> loop = std::make_shared<kerrow::asyncore>(quiet);
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
    static world* w = new world;
    if (size == 0) return 0;
    static char const* const identifiers[] = {"element", "template", "master_template", "extid"};
    static int const types[] = {0, 100, 101, 200, 201, 400, 500, 300};
    static char const* const operations[] = {"INSERT", "UPDATE", "DELETE", "insert"};
    std::uint8_t const pick = data[0];
    std::string const text(reinterpret_cast<char const*>(data) + 1, size - 1);
    std::string const identifier = identifiers[pick & 3];
    kerrow::scoped_logger_context context(w->quiet);
    trevo::document const& doc = w->doc;

    // A fresh tree: /ns/7 with an image.
    {
        trevo::document_lock lock(doc);
        if (trevo::node_impl* old = doc->first_child()) doc->remove_child(trevo::node(old));
        trevo::node root = trevo::treeutil::xml_to_element(
            doc, "<entry><entry name=\"ns\"><el name=\"7\"><entry name=\"image\">I</entry><x/></el></entry>"
                 "<watch/></entry>");
        doc->insert_before(root, trevo::node::null);
    }
    plugin::settings_map const settings{{"name_space", "ns"},       {"identifier", identifier},
                                        {"stored_procedure", "P"},  {"enable_push", "yes"},
                                        {"enable_delete", "yes"},   {"push_filter", ""},
                                        {"app_server", "h:1"},      {"payload_uri_template", "/p/{id}"}};

    // The fetcher's parse and placing.
    plugin::async_db_fetcher fetcher(settings, doc, nullptr, w->loop, w->quiet);
    bool const stored = fetcher.store_fetched_element(7, text);
    {
        trevo::document_lock lock(doc);
        trevo::node const ns(doc->first_child()->child("ns"));
        check(ns && ns->number_of_children() == 1);
        trevo::node const seven(ns->child("7"));
        check(seven && seven->type() == trevo::node_types::element_node);
        check(count_named(seven, "image") == 1);
        if (stored) check(seven->get_attribute("status").empty());
    }

    // The consumer's parse and its task.
    plugin::message_consumer consumer(settings, doc, w->loop, w->quiet, trevo::node());
    auto m = std::make_shared<plugin::mqmessage_impl>();
    m->type = types[(pick >> 2) & 7];
    m->id = (pick & 0x20) ? 7 : 8;
    m->operation = operations[(pick >> 6) & 3];
    m->data = text;
    consumer.message(m);
    while (w->loop->process(kerrow::timedelta::zero())) {
    }

    // Conversion and merging on detached copies.
    trevo::document_lock lock(doc);
    trevo::node const fresh = trevo::treeutil::xml_to_element(doc, text);
    if (!fresh) return 0;
    plugin::convert_deprecated_refs(fresh, w->quiet);
    if (trevo::node const commands{fresh->child("commands")})
        if (commands->type() == trevo::node_types::element_node && commands->get_attribute("version").empty())
            check(converted(commands));
    trevo::node const existing =
        trevo::treeutil::xml_to_element(doc, "<el><entry name=\"image\">I</entry><a/><b/></el>");
    int const fresh_others = count_not_named(fresh, "image");
    plugin::merge_element(existing, fresh);
    check(count_named(existing, "image") == 1);
    check(count_not_named(existing, "image") == fresh_others);
    return 0;
}
