#pragma once

#include "timecode/conversions.hpp"
#include "timecode/duration.hpp"
#include "timecode/errors.hpp"
#include "timecode/frame.hpp"
#include "timecode/location.hpp"
