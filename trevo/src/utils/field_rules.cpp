/*
 * Checks entries found under base_ against rules that pair a value test with a required or
 * optional presence. Each rule applied to a valid_subset either throws or appends one node to
 * selection_, and the returned reference lets rules be chained.
 */
#include "trevo/utils/field_rules.hpp"

#include <type_traits>

#include <boost/lexical_cast/try_lexical_convert.hpp>

#include "kerrow/net/uri_reference.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::trevo::utils {

bool raw::operator()(node const&) const { return true; }

bool uri::operator()(node const& n) const {
    kerrow::net::URI const u(treeutil::get_text_content(n));
    // Both parts are needed: "urn:x" has a scheme but no authority and is refused.
    return u.has_scheme() && u.has_authority();
}

bool uinteger::operator()(node const& n) const {
    int value = 0;
    // The signed target lets "-1" convert and then fail the range test; an unsigned one would wrap
    // it to a large number. Text too large for int fails to convert.
    return boost::conversion::try_lexical_convert(treeutil::get_text_content(n), value) && value >= 0;
}

missing_required_field::missing_required_field(std::string const& source)
    : trevo_error("Missing required field: " + source) {}

type_mismatch::type_mismatch(std::string const& source, std::string const& type_description)
    : trevo_error("Type mismatch while reading " + source + ", expecting data of type '" + type_description + "'.") {}

namespace {
template <class Presence>
constexpr bool is_required = std::is_same_v<Presence, required>;
} // namespace

template <class Value, class Presence>
valid_subset& valid_subset::operator()(rule<Value, Presence> const& r) {
    node e = treeutil::get_entry(base_, r.get_source());
    // An entry with empty content counts as absent: a required rule throws, an optional one skips
    // the value test.
    bool const present = e && !treeutil::simple_flatten(e).empty();
    if (is_required<Presence> && !present) throw missing_required_field(r.get_source());
    if (present && !Value()(e)) throw type_mismatch(r.get_source(), Value::type_description);
    // Appended even when absent, so positions in selection_ follow the order of the rules.
    selection_.push_back(std::move(e));
    return *this;
}

// The template body is visible only in this source file, so a new value type needs its own
// instantiations here to link.
template valid_subset& valid_subset::operator()(rule<raw, required> const&);
template valid_subset& valid_subset::operator()(rule<raw, optional> const&);
template valid_subset& valid_subset::operator()(rule<uri, required> const&);
template valid_subset& valid_subset::operator()(rule<uri, optional> const&);
template valid_subset& valid_subset::operator()(rule<uinteger, required> const&);
template valid_subset& valid_subset::operator()(rule<uinteger, optional> const&);

} // namespace tollary::trevo::utils
