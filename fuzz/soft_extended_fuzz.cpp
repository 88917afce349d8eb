// Fuzzes the software extended type against the x87 itself: the input is an operation selector
// and two 80-bit patterns, any bits at all, and the two answers must agree bit for bit.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "numeric/soft_extended.hpp"
#include "support/x87_bits.hpp"

#if !(defined(__x86_64__) || defined(__i386__)) || __LDBL_MANT_DIG__ != 64
#error "the soft extended fuzzer compares with the x87's long double"
#endif
// Each input runs one selected operation twice, in long double and in SoftExtended, from the same
// two operands. The answers are then reduced to plain bits or booleans, so zeros of opposite sign
// count as a difference too. A mismatch goes to a differs overload, which prints to stderr and
// traps, and that ends the run. A match returns 0, and nothing is carried from one input to the
// next.
static_assert(std::numeric_limits<long double>::digits == 64);

namespace {

using lighttrap::ExtendedBits;
using lighttrap::SoftExtended;

using lighttrap::support::fromHardware;
using lighttrap::support::toHardware;

// Doubles are compared as integers because == would call +0 and -0 equal and a NaN unequal to
// itself.
std::uint64_t bitsOfDouble(double x) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

/// glibc's fmaxl through a pointer, so the compiler cannot swap the arguments as it may for a
/// function it takes to be commutative.
long double libraryFmax(long double a, long double b) {
  // volatile makes the pointer a fresh load at run time, so the call cannot be traced back to
  // fmaxl and replaced by inline code.
  long double (*volatile function)(long double, long double) = &::fmaxl;
  return function(a, b);
}

// Sign and exponent come first, then the significand, all in hex: 1.0 prints as
// 3FFF:8000000000000000.
void print(const char* label, ExtendedBits x) {
  std::fprintf(stderr, "%s%04X:%016llX", label, x.signExponent,
               static_cast<unsigned long long>(x.significand));
}

/// Reports a difference with the operands and both answers, then stops the run.
[[noreturn]] void differs(const char* operation, ExtendedBits a, ExtendedBits b, const char* hard,
                          const char* soft) {
  std::fprintf(stderr, "%s", operation);
  print("(", a);
  print(", ", b);
  std::fprintf(stderr, "): x87 %s, soft %s\n", hard, soft);
  // The trap kills the process by a signal, which the fuzzer takes as a crash and keeps the input
  // for.
  __builtin_trap();
}

[[noreturn]] void differs(const char* operation, ExtendedBits a, ExtendedBits b, std::uint64_t hard,
                          std::uint64_t soft) {
  // Sixteen hex digits and the terminator need 17 of the 24 bytes.
  char hardText[24];
  char softText[24];
  std::snprintf(hardText, sizeof hardText, "%016llX", static_cast<unsigned long long>(hard));
  std::snprintf(softText, sizeof softText, "%016llX", static_cast<unsigned long long>(soft));
  differs(operation, a, b, hardText, softText);
}

void expectSame(const char* operation, ExtendedBits a, ExtendedBits b, ExtendedBits hard,
                ExtendedBits soft) {
  if (hard == soft) return;
  // Four digits, a colon, sixteen digits and the terminator take 22 of the 24 bytes.
  char hardText[24];
  char softText[24];
  std::snprintf(hardText, sizeof hardText, "%04X:%016llX", hard.signExponent,
                static_cast<unsigned long long>(hard.significand));
  std::snprintf(softText, sizeof softText, "%04X:%016llX", soft.signExponent,
                static_cast<unsigned long long>(soft.significand));
  differs(operation, a, b, hardText, softText);
}

// Reads ten bytes in the x87's memory order, significand first. memcpy is needed because the
// operands sit at odd offsets in the input.
ExtendedBits readBits(const std::uint8_t* bytes) {
  ExtendedBits x;
  std::memcpy(&x.significand, bytes, sizeof x.significand);
  std::memcpy(&x.signExponent, bytes + 8, sizeof x.signExponent);
  return x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Selector, a, b; a short input reads as if padded with zeros.
  std::uint8_t bytes[21] = {};
  // The 21 bytes are one selector and two operands of ten; input beyond them is ignored.
  std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
  const ExtendedBits a = readBits(bytes + 1);
  const ExtendedBits b = readBits(bytes + 11);
  const long double x = toHardware(a);
  const long double y = toHardware(b);
  const SoftExtended p = SoftExtended::fromBits(a);
  const SoftExtended q = SoftExtended::fromBits(b);

  // The remainder runs from 0 to 11, so default stands for 11 alone.
  switch (bytes[0] % 12) {
    case 0: expectSame("add", a, b, fromHardware(x + y), (p + q).bits()); break;
    case 1: expectSame("subtract", a, b, fromHardware(x - y), (p - q).bits()); break;
    case 2: expectSame("multiply", a, b, fromHardware(x * y), (p * q).bits()); break;
    case 3: expectSame("divide", a, b, fromHardware(x / y), (p / q).bits()); break;
    // The operations on one operand leave b unused, though a report still prints it.
    case 4: expectSame("sqrt", a, b, fromHardware(std::sqrt(x)), sqrt(p).bits()); break;
    case 5:
      expectSame("nearbyint", a, b, fromHardware(std::nearbyint(x)), nearbyint(p).bits());
      break;
    case 6: expectSame("fmax", a, b, fromHardware(libraryFmax(x, y)), fmax(p, q).bits()); break;
    // Narrowing from 64 to 53 significant bits makes this a test of rounding.
    case 7: {
      const std::uint64_t hard = bitsOfDouble(static_cast<double>(x));
      const std::uint64_t soft = bitsOfDouble(static_cast<double>(p));
      if (hard != soft) differs("to double", a, b, hard, soft);
      break;
    }
    case 8: {
      // The first eight bytes of a, read as a double.
      double d = 0;
      std::memcpy(&d, &a.significand, sizeof d);
      expectSame("from double", a, b, fromHardware(static_cast<long double>(d)),
                 SoftExtended(d).bits());
      break;
    }
    case 9: {
      // With a NaN operand just != holds, so no comparison can be inferred from another and six
      // are checked. The order must match kNames.
      const bool hard[] = {x == y, x != y, x<y, x <= y, x> y, x >= y};
      const bool soft[] = {p == q, p != q, p<q, p <= q, p> q, p >= q};
      for (int i = 0; i < 6; ++i) {
        static constexpr const char* kNames[] = {"==", "!=", "<", "<=", ">", ">="};
        if (hard[i] != soft[i]) differs(kNames[i], a, b, hard[i], soft[i]);
      }
      break;
    }
    case 10: {
      expectSame("negate", a, b, fromHardware(-x), (-p).bits());
      expectSame("fabs", a, b, fromHardware(std::fabs(x)), fabs(p).bits());
      if (std::isnan(x) != isNan(p)) differs("isNan", a, b, std::isnan(x), isNan(p));
      break;
    }
    default: {
      int i = 0;
      // The low four bytes of a's significand give any int, negative ones included.
      std::memcpy(&i, &a.significand, sizeof i);
      expectSame("from int", a, b, fromHardware(static_cast<long double>(i)),
                 SoftExtended(i).bits());
      break;
    }
  }
  return 0;
}
