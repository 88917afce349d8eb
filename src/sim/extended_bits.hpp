// Moved to numeric/; this forwarder goes once every includer says numeric/extended_bits.hpp.
#pragma once
#include "numeric/extended_bits.hpp"
