// How likely a χ² at least this large is for a line that truly fits: the upper tail of the χ²
// distribution, Q(k/2, χ²/2), the regularized upper incomplete gamma function.

const logGamma = (() => {
  // Lanczos, g = 7, n = 9: 15 digits for positive arguments.
  const c = [0.99999999999980993, 676.5203681218851, -1259.1392167224028, 771.32342877765313,
             -176.61502916214059, 12.507343278686905, -0.13857109526572012,
             9.9843695780195716e-6, 1.5056327351493116e-7];
  return (z) => {
    let sum = c[0];
    for (let i = 1; i < 9; ++i) sum += c[i] / (z - 1 + i);
    const t = z - 1 + 7.5;
    return 0.5 * Math.log(2 * Math.PI) + (z - 0.5) * Math.log(t) - t + Math.log(sum);
  };
})();

// Q(a, x): a series below a + 1, a continued fraction above (each converges fast there).
function upperGamma(a, x) {
  if (x <= 0) return 1;
  const front = Math.exp(-x + a * Math.log(x) - logGamma(a));
  if (x < a + 1) {
    let term = 1 / a;
    let sum = term;
    for (let n = 1; n < 1000 && Math.abs(term) > Math.abs(sum) * 1e-16; ++n) {
      term *= x / (a + n);
      sum += term;
    }
    return Math.max(0, 1 - sum * front);
  }
  const tiny = 1e-300;
  let b = x + 1 - a;
  let c = 1 / tiny;
  let d = 1 / b;
  let h = d;
  for (let i = 1; i < 1000; ++i) {
    const an = -i * (i - a);
    b += 2;
    d = an * d + b;
    if (Math.abs(d) < tiny) d = tiny;
    c = b + an / c;
    if (Math.abs(c) < tiny) c = tiny;
    d = 1 / d;
    const step = d * c;
    h *= step;
    if (Math.abs(step - 1) < 1e-16) break;
  }
  return front * h;
}

/// The p-value of `chiSquare` for `degreesOfFreedom`; NaN where there is none.
export function chiSquarePValue(chiSquare, degreesOfFreedom) {
  if (!(degreesOfFreedom > 0) || !Number.isFinite(chiSquare) || chiSquare < 0) return NaN;
  return upperGamma(degreesOfFreedom / 2, chiSquare / 2);
}
