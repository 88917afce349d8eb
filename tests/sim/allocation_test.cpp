// The step loop allocates nothing: every step, with its launches, crossings, redraws and key
// commands, runs on memory made before the run. Counts every allocation of the process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "support/run.hpp"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace lighttrap {
namespace {

TEST(StepLoop, AllocatesNothing) {
  support::HeadlessRun run;
  const char* keys = "dwncmzbhxsm";
  for (int i = 0; keys[i] != '\0'; ++i) {
    run.platform.addKey({static_cast<std::uint64_t>(100 + 40 * i), character(keys[i])});
  }
  for (const std::uint8_t k : {scan::right, scan::up, scan::home, scan::end, scan::left}) {
    run.platform.addKey({700, extended(k)});
  }
  run.platform.addKey({1000, character('r')});
  run.platform.addConsoleText("0.25\n");
  run.steps(50);  // start-up and the first steps are not counted
  const long before = allocations.load();
  ASSERT_TRUE(run.steps(3000));
  EXPECT_EQ(allocations.load() - before, 0);
  EXPECT_EQ(run.state.reflectEvery, 4) << "the prompt was answered inside the counted steps";
}

}  // namespace
}  // namespace lighttrap
