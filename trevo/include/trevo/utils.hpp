#pragma once

// Field rules and identifiers (tollary::trevo::utils) through one include.

#include "trevo/utils/field_rules.hpp"
#include "trevo/utils/identifiers.hpp"
