#pragma once

// Every tree utility (tollary::trevo::treeutil) through one include.

#include "trevo/treeutil/child_snapshot.hpp"
#include "trevo/treeutil/copy.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/errors.hpp"
#include "trevo/treeutil/handler_settings.hpp"
#include "trevo/treeutil/insertion.hpp"
#include "trevo/treeutil/loaders.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"
#include "trevo/treeutil/relations.hpp"
#include "trevo/treeutil/snapshot.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/walk_budget.hpp"
#include "trevo/treeutil/xml.hpp"
