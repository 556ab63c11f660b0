/*
 * Builds the Atom entry that stages an image given by its URI, with an id that depends on the URI
 * alone.
 */
#include "tarsel_core/staging_entry.hpp"

#include "kerrow/time/clock.hpp"
#include "kerrow/time/time.hpp"
#include "kerrow/xml/escape.hpp"

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace tollary::plugin::dramsey3 {

// A name-based UUID in the nil namespace: equal text gives an equal id, in each process and run.
std::string staging_id(std::string_view text) {
    boost::uuids::name_generator_sha1 generate(boost::uuids::nil_uuid());
    return boost::uuids::to_string(generate(text.data(), text.size()));
}

std::string make_staging_entry(std::string const& uri) {
    // Hashed from the URI as given, not from its escaped form. Two entries for one URI share the
    // id and differ only in the updated time.
    std::string const id = staging_id(uri);
    std::string const now = kerrow::as_rfc3339_utc(kerrow::get_system_timer()->now());
    return "<atom:entry xmlns:atom=\"http://www.w3.org/2005/Atom\"><atom:title/>   <atom:summary/>   "
           "<atom:author>       <atom:name>Tollary Engine</atom:name>   </atom:author>   <atom:updated>" +
           now + "</atom:updated><atom:id>urn:morvane:staging:" + id + "</atom:id><atom:content src=\"" +
           kerrow::xml_escape_text(uri) + "\" type=\"image/*\"/></atom:entry>";
}

} // namespace tollary::plugin::dramsey3
