#!/usr/bin/env python3
"""The page's stiffness κ over many seeds, through its native twin (the same sweep, bit for bit):
the scatter of κ against its reported error, which honest errors put near 1, and the χ² of the
fits against their degrees of freedom, for any number of seeds (the slow test
StiffnessOverSeeds holds 140 of each trap to an honest band).

Usage: bench/stiffness_over_seeds.py [NATIVE-TOOL] [SEEDS]
  (default build/web-native/lighttrap-stiffness-native, which `make test-web` builds; 80 seeds)
Exit 1 when the scatter is more than 1.25 or less than 0.8 times the mean reported error.
"""
import json
import math
import subprocess
import sys

tool = sys.argv[1] if len(sys.argv) > 1 else "build/web-native/lighttrap-stiffness-native"
seeds = int(sys.argv[2]) if len(sys.argv) > 2 else 80
setups = {"one beam": ["0", "1.0", "0", "0"], "two beams": ["1", "1.0", "0", "0"]}
worst = 1.0
for name, setup in setups.items():
    kappas, errors, chis, dofs = [], [], [], []
    for seed in range(1, seeds + 1):
        out = subprocess.run([tool, *setup, str(seed)], check=True, capture_output=True, text=True)
        r = json.loads(out.stdout)
        if not r["fitted"]:
            continue
        kappas.append(r["stiffness"])
        errors.append(r["error"])
        chis.append(r["chiSquare"])
        dofs.append(r["degreesOfFreedom"])
    n = len(kappas)
    mean = sum(kappas) / n
    scatter = math.sqrt(sum((k - mean) ** 2 for k in kappas) / (n - 1))
    error = sum(errors) / n
    ratio = scatter / error
    # The scatter of a standard deviation from n samples is about 1/sqrt(2(n-1)) of it.
    print(f"{name}: {n} of {seeds} fitted, κ {mean:.5f}, scatter {scatter:.5f}, "
          f"mean error {error:.5f}: scatter/error {ratio:.2f} ± {ratio / math.sqrt(2 * (n - 1)):.2f}; "
          f"mean χ² {sum(chis) / n:.2f} for {sum(dofs) / n:.1f} degrees of freedom")
    worst = max(worst, ratio, 1 / ratio)
sys.exit(0 if worst <= 1.25 else 1)
