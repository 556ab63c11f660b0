#pragma once

#include <string>
#include <vector>

#include "trevo/errors.hpp"
#include "trevo/node.hpp"

namespace tollary::trevo::utils {

// Value tags: what a field's text must be.
struct raw {
    static constexpr char const type_description[] = "Raw data, not checked";
    bool operator()(node const& n) const;
};
// A URI with both a scheme and an authority ("http://host/path").
struct uri {
    static constexpr char const type_description[] = "Uniform Resource Identifier";
    bool operator()(node const& n) const;
};
// A decimal int from 0 to 2147483647, optionally signed ("+7", "-0"), no blanks.
struct uinteger {
    static constexpr char const type_description[] = "Positive Integer";
    bool operator()(node const& n) const;
};

// Presence tags.
struct required {};
struct optional {};

// One field: the path of its entry relative to the node being read.
// Provided for the value tags raw, uri, uinteger and both presence tags.
template <class Value, class Presence>
class rule {
public:
    explicit rule(std::string source) : source_(std::move(source)) {}
    std::string const& get_source() const noexcept { return source_; }

private:
    std::string source_;
};

// "Missing required field: " and the source.
class missing_required_field : public trevo_error {
public:
    explicit missing_required_field(std::string const& source);
};

// "Type mismatch while reading <source>, expecting data of type '<description>'."
class type_mismatch : public trevo_error {
public:
    type_mismatch(std::string const& source, std::string const& type_description);
};

// Reads a record stored in the tree field by field:
//   valid_subset(n)(rule<uri, required>("url"))(rule<raw, optional>("note")).get()
// gives the field entries in the order of the rules (the null node for an
// absent optional field). A field is present when its entry has some text.
// A rule that fails throws and leaves the selection as it was.
class valid_subset {
public:
    explicit valid_subset(node const& base) : base_(base) {}

    template <class Value, class Presence>
    valid_subset& operator()(rule<Value, Presence> const& r);

    std::vector<node> const& operator()() const noexcept { return selection_; }
    std::vector<node> const& get() const noexcept { return selection_; }

private:
    node base_;
    std::vector<node> selection_;
};

extern template valid_subset& valid_subset::operator()(rule<raw, required> const&);
extern template valid_subset& valid_subset::operator()(rule<raw, optional> const&);
extern template valid_subset& valid_subset::operator()(rule<uri, required> const&);
extern template valid_subset& valid_subset::operator()(rule<uri, optional> const&);
extern template valid_subset& valid_subset::operator()(rule<uinteger, required> const&);
extern template valid_subset& valid_subset::operator()(rule<uinteger, optional> const&);

} // namespace tollary::trevo::utils
