/*
 * Turns the XML text of an element schedule into an element_schedule: the element to run, the
 * frame rate, the frame count and the location in time. The parser checks the root, follows the
 * src of the element child to a node in the document and builds the element from it, then reads
 * either timeofday or timecode. The helpers each check one piece of the input, and input that
 * fails a check ends in parse_element_schedule_error rather than in a half-filled result.
 */
#include "webhall_core/element_schedule.hpp"

#include "element_library/element_factory.hpp"
#include "kerrow/net/uri_reference.hpp"
#include "kerrow_atom/namespace_resolver.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "timecode/conversions.hpp"
#include "timecode/errors.hpp"
#include "trevo/treeutil/paths.hpp"

#include <pugixml.hpp>

#include <cmath>

namespace tollary::plugin::webhall {

namespace {

using error = parse_element_schedule_error;
std::string const invalid = "Invalid element schedule document. ";

// The first child of `parent` in the element-schedule namespace with that local name.
pugi::xml_node child_named(kerrow::xml::namespace_resolver const& resolver, pugi::xml_node parent,
                           char const* local_name) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        auto const name = resolver.resolve_node(child);
        if (name.namespace_uri == kerrow::atom::syndication::ELEMENT_SCHEDULE_NAMESPACE &&
            name.local_name == local_name)
            return child;
    }
    return {};
}

// A missing attribute, or text that is no number, reads as 0 and gets the zero message. A "nan"
// compares unequal to 0 and is caught by the isfinite test instead.
double rate_part(pugi::xml_node node, char const* name) {
    double const value = node.attribute(name).as_double(0);
    if (value == 0) throw error(invalid + "\"" + name + "\" attribute cannot be zero.");
    // A negative, infinite or undefined rate makes no run time.
    if (!std::isfinite(value) || value < 0)
        throw error(invalid + "\"" + name + "\" attribute must be a positive finite number.");
    return value;
}

// Exactly "dd?dd?dd?dd", each ? one of ':', ';' and '.'.
bool timecode_form(std::string const& tc) {
    if (tc.size() != 11) return false;
    for (std::size_t i = 0; i < tc.size(); ++i) {
        // Indexes 2, 5 and 8 leave the remainder 2, so in "10:00:00:12" those three must be
        // separators and the other eight digits.
        bool const separator = i % 3 == 2;
        char const c = tc[i];
        if (separator ? (c != ':' && c != ';' && c != '.') : (c < '0' || c > '9')) return false;
    }
    return true;
}

// A src whose path is "/element_collection/storage/a" gives "/storage/a". The prefix has to stand
// at the very start; a path that has it further in is refused.
std::string element_path_of(std::string const& src) {
    // The path alone: scheme, host and query play no part.
    std::string path;
    try {
        path = kerrow::net::URI(src).get_path();
    } catch (std::exception const&) {
        path.clear(); // no URI: refused below like any other src
    }
    for (std::string const prefix : {"/element_collection", "/playout_entry"})
        if (path.rfind(prefix, 0) == 0) return path.substr(prefix.size());
    throw error("Element src is not an element_collection or playout_entry uri (" + src + ")");
}

} // namespace

element_schedule parse_element_schedule(trevo::document const& doc, std::string const& text,
                                        kerrow::logger_ptr const& logger) {
    pugi::xml_document xml;
    if (!xml.load_buffer(text.data(), text.size(), pugi::parse_default)) throw error("Invalid XML document: " + text);
    auto const resolver = kerrow::xml::get_namespace_resolver(xml);
    // parse_default drops comments, processing instructions and the XML declaration, so the first
    // child is the root element even when the text opens with one of these.
    pugi::xml_node const root = xml.first_child();
    auto const root_name = resolver.resolve_node(root);
    if (root.type() != pugi::node_element ||
        root_name.namespace_uri != kerrow::atom::syndication::ELEMENT_SCHEDULE_NAMESPACE ||
        root_name.local_name != "element-schedule")
        throw error("Parsing element-schedule failed. The root node is not a valid <es:element-schedule>.");
    pugi::xml_node const element_node = child_named(resolver, root, "element");
    if (!element_node) throw error(invalid + "No <element> found.");
    std::string const path = element_path_of(element_node.attribute("src").value());
    trevo::node const target = trevo::treeutil::get_entry(doc.as_node(), path);
    if (!target) throw error("Element not found at path " + path + "\n");
    element_schedule result;
    result.element = create_element(target, logger);

    pugi::xml_node const time_of_day = child_named(resolver, root, "timeofday");
    pugi::xml_node const timecode_node = child_named(resolver, root, "timecode");
    if (!time_of_day && !timecode_node)
        throw error("Unrecognized element schedule document. There is no <timeofday> or <timecode> found.");
    // With both children present timeofday wins, and the timecode child is not read.
    pugi::xml_node const chosen = time_of_day ? time_of_day : timecode_node;
    double const num = rate_part(chosen, "num");
    double const den = rate_part(chosen, "den");
    result.rate = num / den;
    // Two finite parts can still have a quotient that overflows to infinity or underflows to zero,
    // such as 1e300 over 1e-300, so the result is tested again.
    if (!std::isfinite(result.rate) || result.rate <= 0)
        throw error(invalid + "\"num\" attribute must be a positive finite number.");
    if (time_of_day) {
        // A missing framecount gives frame 0 rather than an error.
        result.frames = time_of_day.attribute("framecount").as_uint(0);
        result.location = timecode::location(result.frames, result.rate);
    } else {
        bool const drop_frame = std::string(timecode_node.attribute("dropframe").value()) == "yes";
        std::string tc;
        // Takes the first text or CDATA child as it stands. Nothing is trimmed, so white space
        // around the timecode makes it longer than 11 characters and it is refused below.
        for (pugi::xml_node c = timecode_node.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
                tc = c.value();
                break;
            }
        if (!timecode_form(tc)) throw error("Invalid timecode format (" + tc + ")");
        // The accepted separators are rewritten to one form: "10.00.00;12" becomes "10:00:00:12",
        // or "10:00:00;12" when dropframe is "yes". The attribute decides on drop frame, not the
        // separator that was sent.
        for (std::size_t at : {2u, 5u, 8u})
            tc[at] = ':';
        if (drop_frame) tc[8] = ';';
        try {
            result.location = timecode::make_location(tc, result.rate);
        } catch (timecode::make_location_bad_input const& e) {
            throw error("Parsing timecode value failed. (" + std::string(e.what()) + ")");
        }
        // The frame count follows from the location here, the reverse of the timeofday branch, so
        // both branches fill both fields.
        result.frames = result.location.get_position();
    }
    // Kept as received, because with_profile_command parses this text again whenever the schedule
    // is written out.
    result.document = text;
    return result;
}

} // namespace tollary::plugin::webhall
