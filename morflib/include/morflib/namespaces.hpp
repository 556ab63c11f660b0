#pragma once
// The namespace URIs of the model and payload formats.

#include <kerrow_atom/namespaces.hpp>

namespace morflib {

inline constexpr const char* MORF_NAMESPACE = kerrow::atom::data_format::MORF_NAMESPACE;
inline constexpr const char* BGFX_NAMESPACE = kerrow::atom::data_format::BGFX_NAMESPACE;
inline constexpr const char* ATOM_NAMESPACE = kerrow::atom::syndication::ATOM_NAMESPACE;
// Bound to the prefix "xml" by definition (Namespaces in XML 1.0).
inline constexpr const char* XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace";

} // namespace morflib
