#pragma once
#include "sim/soft_extended.hpp"
