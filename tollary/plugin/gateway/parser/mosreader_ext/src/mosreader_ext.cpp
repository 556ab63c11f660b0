#include "mosreader_ext.hpp"

#include <cctype>
#include <sstream>

#include "kerrow/log/logger.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/xml/xml_io.hpp"

namespace plexogateway {

namespace {

bool space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

} // namespace

bool mosreader_ext::parse_type_list(std::string const& text, std::set<std::string>& out) {
    std::size_t at = 0;
    // An item: letters, white space skipped between them but kept inside.
    auto item = [&](std::size_t from, std::size_t& next, std::string& got) {
        std::size_t p = from;
        while (p < text.size() && space(text[p])) ++p;
        if (p >= text.size() || !letter(text[p])) return false;
        std::size_t const first = p;
        std::size_t last = p;
        for (;;) {
            while (p < text.size() && letter(text[p])) last = p++;
            std::size_t q = p;
            while (q < text.size() && space(text[q])) ++q;
            if (q < text.size() && letter(text[q])) {
                p = q;
                continue;
            }
            break;
        }
        got = text.substr(first, last - first + 1);
        next = last + 1;
        return true;
    };
    std::string got;
    if (!item(at, at, got)) return false;
    out.insert(got);
    for (;;) {
        std::size_t p = at;
        while (p < text.size() && space(text[p])) ++p;
        if (p >= text.size() || text[p] != ',') break;
        std::size_t next = 0;
        if (!item(p + 1, next, got)) break;
        out.insert(got);
        at = next;
    }
    return true;
}

mosreader_ext::mosreader_ext(properties_interface* properties, tollary::trevo::document doc)
    : mos_layer("mosreader_ext", properties ? properties->get("message_encoding") : std::string(),
                {{"mosid", 1, "mosID"},
                 {"ncsid", 1, "ncsID"},
                 {"messageid", 1, "messageID"},
                 {"ro_channel", 3, "roChannel"},
                 {"ro_id", 3, "roID"},
                 {"ro_air", 3, "roAir"}},
                true),
      doc_(std::move(doc)) {
    std::string const list = properties ? properties->get("build_element_for_message_types") : std::string();
    if (!parse_type_list(list, types_)) {
        types_.clear();
        set_error("Extended mos parser failed to parse message types which require building of element.");
    }
}

void mosreader_ext::completing(std::string const& message_type, std::string const& text,
                               extractlist_ptr const& extracts) {
    if (!extracts || !doc_ || types_.count(message_type) == 0) return;
    tollary::trevo::node element;
    {
        // Built in a document of the message's own, under that document's
        // lock: a running order of 100,000 stories takes seconds to parse,
        // and nobody else waits for this lock. Readers of the message only
        // read it; whoever needs it in the shared tree copies it there.
        tollary::trevo::document own(new tollary::trevo::memory_document());
        tollary::trevo::document_lock lock(own);
        try {
            std::istringstream in(text);
            element = tollary::trevo::read_xml(own, in);
        } catch (std::exception const& e) {
            // The reason goes with the message, for the answer to the NCS.
            element = tollary::trevo::node();
            extracts->add("data_error", e.what());
            kerrow::logger_ptr const logger = kerrow::get_logger_context();
            if (logger && logger->should_log(20)) logger->write(20, std::string("XML parsing failed: ") + e.what() + "\n");
        }
    }
    extracts->set_data(element);
}

} // namespace plexogateway
