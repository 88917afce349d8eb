/*
 * Checks that a Real built from 1.5 converts back to exactly 1.5.
 */
#include "sim/real.hpp"

#include <gtest/gtest.h>

namespace lighttrap {
namespace {

TEST(Real, placeholder) { EXPECT_EQ(static_cast<long double>(Real(1.5L)), 1.5L); }

}  // namespace
}  // namespace lighttrap
