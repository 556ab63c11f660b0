#pragma once
// The whole data-format library.

#include "morflib/model.hpp"
#include "morflib/namespaces.hpp"
#include "morflib/ns_xml_node.hpp"
#include "morflib/parse_status.hpp"
#include "morflib/payload.hpp"
#include "morflib/readers.hpp"
#include "morflib/report.hpp"
