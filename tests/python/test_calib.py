"""The calibration from Python: the estimators recover a known trap from synthetic traces, say
what they cannot give, refuse bad input, and calibrate() gives the tool's own summary."""

import datetime
import json
import math
import os
import pathlib
import subprocess
import sys
import threading

import numpy as np
import pytest
from conftest import run_script

import lighttrap
from lighttrap import calib


def ar1(decay: float, noise: float, samples: int, seed: int) -> np.ndarray:
    """x(n+1) = c·x(n) + s·ξ(n), started in its stationary distribution."""
    rng = np.random.default_rng(seed)
    kicks = rng.normal(0.0, noise, samples)
    x = np.empty(samples)
    x[0] = kicks[0] / math.sqrt(1 - decay * decay)
    for n in range(1, samples):
        x[n] = decay * x[n - 1] + kicks[n]
    return x


def within(measured: dict, expected: float, sigmas: float = 3.0) -> bool:
    value, error = measured["value"], measured["error"]
    return value is not None and error is not None and abs(value - expected) <= sigmas * error


# (one-sample decay, noise, sample rate, seed): per step as the model's, and a 1 kHz instrument.
TRAPS = [(0.95, 0.3, 1.0, 1), (0.9, 2e-3, 1000.0, 2)]


@pytest.fixture(scope="module", params=TRAPS, ids=["per-step", "1kHz"])
def trap(request):
    decay, noise, rate, seed = request.param
    x = ar1(decay, noise, 1 << 17, seed)
    stiffness = -math.log(decay) * rate
    variance = noise**2 / (1 - decay**2)
    return x, rate, stiffness, variance, stiffness * variance, decay


def test_each_estimator_recovers_the_trap(trap):
    x, rate, stiffness, variance, diffusion, decay = trap
    mean = calib.mean_estimate(x)
    assert abs(mean["variance"] - variance) <= 3 * mean["varianceError"]
    tau = (1 + decay) / (1 - decay)
    assert abs(mean["tauInt"] - tau) <= 3 * mean["tauIntError"]

    spectrum = calib.fit_spectrum(x, rate)
    assert spectrum["valid"]
    assert within(spectrum["stiffness"], stiffness)
    assert within(spectrum["diffusion"], diffusion)
    assert spectrum["stiffness"]["error"] < 0.1 * stiffness, "an error bar that says something"
    assert len(spectrum["model"]) == len(spectrum["power"])

    assert within(calib.drift(x, rate)["stiffness"], stiffness)
    assert within(calib.allan(x, rate)["fit"]["stiffness"], stiffness)
    eq = calib.equipartition(spectrum["diffusion"]["value"], mean["variance"],
                             diffusion_error=spectrum["diffusion"]["error"],
                             variance_error=mean["varianceError"],
                             reference=stiffness, reference_error=0.0)
    assert within(eq["stiffness"], stiffness)
    assert within(eq["ratio"], 1.0)
    assert within(calib.harmonicity(x)["ratio"], 1.0)

    # The spectrum's units follow the sample rate: its integral is the variance.
    raw = calib.periodogram(x, rate)
    step = raw["frequency"][1] - raw["frequency"][0]
    assert raw["frequency"][-1] == pytest.approx(rate / 2)
    assert np.sum(raw["power"]) * step == pytest.approx(np.var(x), rel=1e-9)


def test_the_force_curve_gives_the_stiffness():
    rng = np.random.default_rng(7)
    force = np.linspace(-0.02, 0.02, 9)
    position = 300.0 - force / 0.004 + rng.normal(0, 0.05, force.size)
    fit = calib.fit_force_curve(force, position, np.full(force.size, 0.05))
    assert fit["valid"] and within(fit["stiffness"], 0.004)
    assert within(fit["offset"], 300.0)
    assert 0 < fit["backing"] < 1
    # Two points leave nothing to judge the errors by: they are missing, not zero.
    two = calib.fit_force_curve([-0.01, 0.01], [302.5, 297.5], [0.1, 0.1])
    assert two["stiffness"]["value"] == pytest.approx(0.004)
    assert two["stiffness"]["error"] is None and two["backing"] is None


def test_what_cannot_be_estimated_is_missing():
    flat = np.full(4096, 3.0)
    spectrum = calib.fit_spectrum(flat)
    assert not spectrum["valid"]
    assert spectrum["stiffness"] == {"value": None, "error": None}
    assert spectrum["model"] is None
    assert calib.drift(flat)["stiffness"] == {"value": None, "error": None}
    assert calib.equipartition(float("nan"), 1.0)["stiffness"]["value"] is None
    assert calib.equipartition(0.5, 2.0)["stiffness"] == {"value": 0.25, "error": None}


def test_numpy_numbers_are_the_estimators_arguments():
    x = ar1(0.9, 1.0, 4096, 5)
    assert calib.fit_spectrum(x, np.float64(2.0), block=np.int64(4)) == calib.fit_spectrum(
        x, 2.0, block=4)
    assert calib.drift(x, lag=np.int32(3)) == calib.drift(x, lag=3)


def test_a_trace_too_short_has_its_statistics_missing():
    nothing = {"samples": 0, "mean": None, "standardError": None, "variance": None,
               "varianceError": None, "tauInt": None, "tauIntError": None}
    one = dict(nothing, samples=1, mean=2.5)
    for x, expected in [([], nothing), (np.array([]), nothing), ([2.5], one)]:
        got = calib.mean_estimate(x)
        assert {key: got[key] for key in expected} == expected and not got["converged"]


def test_a_masked_array_without_masked_samples_is_its_data():
    x = ar1(0.9, 1.0, 4096, 4)
    assert calib.mean_estimate(np.ma.masked_array(x)) == calib.mean_estimate(x)


def test_bad_input_raises_with_its_reason(tmp_path):
    good = ar1(0.9, 1.0, 2048, 3)
    with_nan = good.copy()
    with_nan[3] = np.nan
    (tmp_path / "t.csv").write_text("x\n1\n")
    (tmp_path / "foreign").mkdir()
    (tmp_path / "foreign" / "notes.txt").write_text("mine")
    bad_calls = [
        (lambda: calib.fit_spectrum(with_nan), ValueError, r"x\[3\] is not a finite number"),
        (lambda: calib.drift(np.ones((4, 4))), ValueError, "one-dimensional"),
        (lambda: calib.fit_spectrum(good + 1j), TypeError, "complex trace's imaginary part"),
        (lambda: calib.mean_estimate(good.astype(np.complex64)), TypeError, "complex"),
        (lambda: calib.periodogram(np.ma.masked_greater(good, 1.0)), ValueError,
         r"x has \d+ masked samples"),
        (lambda: calib.mean_estimate(good * 1e300), ValueError, r"x\[\d+\] is beyond 1e100"),
        (lambda: calib.harmonicity(good, tau_int=1e19), ValueError, "tau_int: 1e.19 is longer"),
        (lambda: calib.analyse(good + 0j), TypeError, "complex"),
        (lambda: calib.allan("trace"), TypeError, "array of numbers"),
        (lambda: calib.fit_spectrum(good, 0.0), ValueError, "sample_rate needs a positive"),
        (lambda: calib.drift(good, float("inf")), ValueError, "sample_rate needs a positive"),
        (lambda: calib.fit_spectrum(good, block=0), ValueError, "block needs"),
        (lambda: calib.fit_spectrum(good, fit_range=(0.3, 0.1)), ValueError, "fit_range"),
        (lambda: calib.fit_spectrum(good, exclude=[(0.2, 0.1)]), ValueError, "exclude"),
        (lambda: calib.drift(good, lag=0), ValueError, "lag needs"),
        (lambda: calib.fit_spectrum(good, block="8"), TypeError, "^block needs a whole number, not"
                                                                 " str"),
        (lambda: calib.fit_spectrum(good, block=8.5), TypeError, "^block needs a whole number"),
        (lambda: calib.drift(good, lag=2.0), TypeError, "^lag needs a whole number"),
        (lambda: calib.periodogram(good, "1 kHz"), TypeError, "^sample_rate needs a real number"),
        (lambda: calib.allan(good, min_tau="1"), TypeError, "^min_tau needs a real number"),
        (lambda: calib.fit_force_curve([0, 1], [0, 1, 2], [1, 1]), ValueError, "same length"),
        (lambda: calib.fit_force_curve([0, 1], [0, 1], [1, 0]), ValueError, "positive"),
        (lambda: calib.calibrate(steps=10), ValueError, "^steps: 10 is not in the range 1000"),
        (lambda: calib.calibrate(seed=-1), ValueError, "^seed: -1 is not in the range"),
        (lambda: calib.calibrate(beams="triple"), ValueError, "^beams is 'single' or 'dual'"),
        (lambda: calib.calibrate(precision=0.01, steps=5000), ValueError,
         "^precision and steps do not go together"),
        (lambda: calib.calibrate(colour="red"), TypeError, "unexpected keyword argument 'colour'"),
        (lambda: calib.calibrate(bogus=1), TypeError, "unexpected keyword argument 'bogus'"),
        (lambda: calib.calibrate(plan=True), TypeError, "unexpected keyword argument 'plan'"),
        (lambda: calib.calibrate(escape_ramps=0), ValueError, "^escape_ramps: 0 is not in the"),
        (lambda: calib.calibrate(block="8"), TypeError, "^block needs a whole number, not str"),
        (lambda: calib.calibrate(block=8.0), TypeError, "^block needs a whole number, not float"),
        (lambda: calib.calibrate(steps=True), TypeError, "^steps needs a whole number"),
        (lambda: calib.calibrate(ramp_rate=np.nan), ValueError, "^ramp_rate: nan is not a finite number"),
        (lambda: calib.calibrate(ramp_rate=1.0), ValueError, "^ramp_rate: 1 is not in the range"),
        (lambda: calib.calibrate(collimated=1), TypeError, "^collimated needs True or False"),
        (lambda: calib.calibrate(forces=[]), ValueError, "^forces: no force levels"),
        (lambda: calib.calibrate(forces=np.array([])), ValueError, "^forces: no force levels"),
        (lambda: calib.calibrate(forces=[0.01j]), TypeError, "^forces needs real numbers"),
        (lambda: calib.calibrate(forces=[[0.0, 0.01]]), ValueError, "^forces needs a one-dim"),
        (lambda: calib.calibrate(forces="0:0:x"), ValueError, "^forces: "),
        (lambda: calib.calibrate(fit_range=(0.3, 0.1)), ValueError, r"^fit_range: \(0.3, 0.1\)"),
        (lambda: calib.calibrate(exclude=[(0.1,)]), ValueError, "^exclude needs a list of"),
        (lambda: calib.calibrate(drift_lag=300000), ValueError, "^drift_lag: 300000 is not below"
                                                                " steps"),
        (lambda: calib.calibrate(sample_rate=2.0), ValueError, "^sample_rate needs input"),
        (lambda: calib.calibrate(input=tmp_path / "t.csv", seed=2), ValueError,
         "seed is for the model's runs"),
        (lambda: calib.calibrate(input=""), ValueError, "^input: an empty path"),
        (lambda: calib.calibrate(input=5), TypeError, "^input needs a str or a path"),
        (lambda: calib.calibrate(input=tmp_path / "none.csv"), FileNotFoundError, "none.csv"),
        (lambda: calib.calibrate(steps=1000, settle=0, escape_ramps=1, ramp_rate=0.01,
                                 out=tmp_path / "foreign"), ValueError, "foreign"),
        (lambda: calib.analyse(good, sample_rate=-2.0), ValueError, "^sample_rate: -2 is not"),
        (lambda: calib.analyse(good, steps=1000), TypeError, "unexpected keyword argument"),
        (lambda: calib.analyse(good[:255]), ValueError, "^x: 255 samples: at least 256"),
        (lambda: calib.analyse(good, block=0), ValueError, "^block: 0 is not in the range 1"),
        (lambda: calib.analyse(good, fit_range=(0.1, 0.9)), ValueError, "^fit_range: 0.9 is not"),
    ]
    for call, error, message in bad_calls:
        with pytest.raises(error, match=message):
            call()
    assert (tmp_path / "foreign" / "notes.txt").read_text() == "mine"


def test_numpy_numbers_and_arrays_are_options():
    plain = calib.calibrate(**QUICK)
    numpy = dict(QUICK, forces=np.linspace(-0.02, 0.02, 3), steps=np.int64(32768),
                 settle=np.uint32(2000), ramp_rate=np.float64(1e-4), seed=np.int16(5),
                 escape_ramps=np.int8(1), jobs=np.int64(2))
    assert calib.calibrate(**numpy) == plain
    assert calib.calibrate(**dict(QUICK, forces=(-0.02, 0.0, 0.02))) == plain
    assert calib.calibrate(**dict(QUICK, forces="-0.02:0.02:0.02")) == plain


# Small enough to take a second or so, with every stage of the method: levels, escapes, the analysis.
QUICK = dict(steps=32768, settle=2000, forces=[-0.02, 0.0, 0.02], escape_ramps=1, ramp_rate=1e-4,
             seed=5, jobs=2)


def tool_arguments(options: dict) -> list[str]:
    args = []
    for key, value in options.items():
        text = ",".join(map(repr, value)) if isinstance(value, list) else str(value)
        args += ["--" + key.replace("_", "-"), text]
    return args


@pytest.fixture(scope="module")
def calibrate_tool():
    tool = os.path.join(os.path.dirname(os.environ.get("LIGHTTRAP_HEADLESS", "")),
                        "lighttrap-calibrate")
    if not os.access(tool, os.X_OK):
        pytest.skip("no lighttrap-calibrate beside the headless tool")
    return tool


def test_calibrate_gives_the_tools_summary(calibrate_tool, tmp_path):
    subprocess.run([calibrate_tool, *tool_arguments(QUICK), "--out", tmp_path / "tool"],
                   check=True)
    summary = calib.calibrate(out=tmp_path / "python", **QUICK)
    written = (tmp_path / "tool" / "summary.json").read_text()
    assert summary == json.loads(written)
    assert (tmp_path / "python" / "summary.json").read_text() == written
    assert sorted(p.name for p in (tmp_path / "python").iterdir()) == sorted(
        p.name for p in (tmp_path / "tool").iterdir())
    # Without out nothing is written, and the result is the same.
    assert calib.calibrate(**QUICK) == summary
    methods = {row["method"]: row["stiffness"] for row in summary["agreement"]}
    assert methods["force"]["value"] > 0 and methods["spectrum"]["error"] > 0


def utc_now() -> str:
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def test_analyse_is_the_method_on_a_recorded_trace(calibrate_tool, trap, tmp_path, monkeypatch):
    x, rate = trap[0], trap[1]
    np.save(tmp_path / "trace.npy", x)
    monkeypatch.delenv("SOURCE_DATE_EPOCH", raising=False)
    before = utc_now()
    recorded = calib.calibrate(input=tmp_path / "trace.npy", sample_rate=rate)
    subprocess.run([calibrate_tool, "--input", tmp_path / "trace.npy", "--sample-rate",
                    repr(rate), "--out", tmp_path / "tool"], check=True)
    after = utc_now()
    written = json.loads((tmp_path / "tool" / "summary.json").read_text())
    # The two analyses ran at their own seconds: when is the one field that may differ.
    ours = recorded.to_dict()
    for summary in (ours, written):
        assert before <= summary.pop("analysedAt") <= after
    assert ours == written
    # With the date fixed, as for a reproducible output, they are the same to the last field.
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1767312000")
    recorded = calib.calibrate(input=tmp_path / "trace.npy", sample_rate=rate)
    subprocess.run([calibrate_tool, "--input", tmp_path / "trace.npy", "--sample-rate",
                    repr(rate), "--out", tmp_path / "fixed"], check=True)
    assert recorded == json.loads((tmp_path / "fixed" / "summary.json").read_text())
    assert recorded.analysed_at == "2026-01-02T00:00:00Z"
    ours = calib.analyse(x, sample_rate=rate)
    assert ours["agreement"] == recorded["agreement"]
    assert ours["spectrum"] == recorded["spectrum"]
    assert ours["input"]["samples"] == len(x)
    # The estimator alone is what the method takes with the plain Lorentzian (by default a
    # trace's spectrum model is chosen among the detector models by likelihood).
    plain = calib.analyse(x, sample_rate=rate, spectrum_model="lorentzian")
    spectrum = next(row for row in plain["agreement"] if row["method"] == "spectrum")
    assert calib.fit_spectrum(x, rate)["stiffness"] == spectrum["stiffness"]


def test_an_array_is_dated_and_a_date_not_in_seconds_refused(monkeypatch):
    x = ar1(0.9, 1.0, 2048, 3)
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "0")
    assert calib.analyse(x).analysed_at == "1970-01-01T00:00:00Z"
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "tomorrow")
    with pytest.raises(ValueError, match="^SOURCE_DATE_EPOCH: the value is no whole number"):
        calib.analyse(x)


def test_calibrations_in_threads_equal_one_at_a_time():
    options = dict(QUICK, jobs=1)
    serial = [calib.calibrate(**dict(options, seed=seed)) for seed in (1, 2)]
    threaded = [None, None]

    def work(i):
        threaded[i] = calib.calibrate(**dict(options, seed=i + 1))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert threaded == serial


def test_a_simulation_trace_goes_straight_into_the_estimators():
    sim = lighttrap.Simulation()
    trace = sim.run(60000, keys="0:d").trace
    # Below the frequencies that the bead's speed limit shapes.
    spectrum = calib.fit_spectrum(trace["beadX"][10000:], fit_range=(0, 0.01))
    assert spectrum["valid"] and spectrum["stiffness"]["value"] > 0
    assert spectrum["stiffness"]["error"] < spectrum["stiffness"]["value"]


def test_a_spectrum_plots_with_its_fit_range_and_residuals(trap):
    import matplotlib

    matplotlib.use("Agg")
    spectrum = calib.fit_spectrum(trap[0], trap[1])
    top, bottom = calib.plot_spectrum(spectrum)
    assert len(top.lines) >= 2 and len(bottom.lines) >= 1
    low, high = spectrum["fitRange"]
    drawn = bottom.lines[0].get_xdata()
    assert np.all((drawn >= low) & (drawn <= high)), "residuals are drawn in the fit range only"
    assert len(drawn) == np.count_nonzero((spectrum["frequency"] >= low)
                                          & (spectrum["frequency"] <= high))
    assert spectrum["frequency"][0] <= high <= spectrum["frequency"][-1] and low < high
    # The residuals of a good fit scatter by about one error.
    inside = (spectrum["frequency"] >= low) & (spectrum["frequency"] <= high)
    pulls = ((spectrum["power"] - spectrum["model"]) / spectrum["error"])[inside]
    assert 0.5 < np.std(pulls) < 1.5


def test_a_cadence_taken_out_leaves_the_trap():
    samples = 1 << 16
    trap = ar1(0.95, 0.3, samples, 11)
    cadence = 5.0 * np.sin(2 * np.pi * 0.1 * np.arange(samples))
    cleaned = calib.remove_lines(trap + cadence)
    assert any(low <= 0.1 <= high for low, high in cleaned["ranges"])
    assert np.mean(cleaned["x"]) == pytest.approx(np.mean(trap + cadence), abs=1e-9)
    assert np.std(cleaned["x"] - trap) < 0.2 * np.std(cadence)
    assert within(calib.drift(cleaned["x"])["stiffness"], -math.log(0.95))
    # Ranges given take out those frequencies only.
    given = calib.remove_lines(trap + cadence, sample_rate=1000.0, ranges=[(99.0, 101.0)])
    assert given["ranges"] == [(99.0, 101.0)]
    assert np.std(given["x"] - trap) < 0.2 * np.std(cadence)


# A thread transforms without pause while the main thread forks; each child transforms too.
FORK_WHILE_TRANSFORMING = """
import multiprocessing, os, threading
import numpy as np
from lighttrap import calib
x = np.random.default_rng(1).normal(size=1 << 16)
going = True
def transform():
    while going:
        calib.periodogram(x)
threading.Thread(target=transform).start()
codes = []
for _ in range(30):
    pid = os.fork()
    if pid == 0:
        calib.mean_estimate(x[:4096])
        os._exit(0)
    codes.append(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
# multiprocessing's fork start method, Linux's default, the same way.
def spread(seed):
    return calib.mean_estimate(np.random.default_rng(seed).normal(size=4096)).samples
with multiprocessing.get_context("fork").Pool(2) as pool:
    spread_out = pool.map(spread, range(8))
going = False
print(codes == [0] * 30, spread_out == [4096] * 8)
"""

def test_a_fork_while_another_thread_transforms_leaves_the_child_working():
    done = run_script(FORK_WHILE_TRANSFORMING)
    assert (done.returncode, done.stdout, done.stderr) == (0, "True True\n", "")


def test_results_are_objects_with_the_summarys_fields():
    import pickle
    import warnings

    import matplotlib

    matplotlib.use("Agg")
    summary = calib.calibrate(**QUICK)
    raw = summary.to_dict()
    assert isinstance(summary, calib.CalibrationResult) and len(repr(summary)) < 400
    assert "force=" in repr(summary) and "1/step" in repr(summary)
    stiffness = raw["spectrum"]["stiffness"]
    assert summary.spectrum.stiffness == calib.Measured(stiffness["value"], stiffness["error"],
                                                        "1/step")
    assert summary.force_curve.fit.chi_square == raw["forceCurve"]["fit"]["chiSquare"]
    assert summary.allan.time_for_5_percent == raw["allan"]["timeFor5Percent"]
    assert [row.method for row in summary.agreement] == [r["method"] for r in raw["agreement"]]
    with pytest.warns(DeprecationWarning, match=r"result\.force_curve"):
        assert summary["forceCurve"] == raw["forceCurve"]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert summary == raw and summary.to_dict() is not summary.to_dict()
    table = summary.to_dataframe()
    assert list(table["method"]) == [r["method"] for r in raw["agreement"]]
    assert pickle.loads(pickle.dumps(summary)) == summary
    assert len(summary.plot()) == 2


def test_each_fit_has_its_residuals_table_and_plot(trap):
    import pickle

    import matplotlib

    matplotlib.use("Agg")
    x, rate = trap[0], trap[1]
    spectrum = calib.fit_spectrum(x, rate)
    low, high = spectrum.fit_range
    inside = (spectrum.frequency >= low) & (spectrum.frequency <= high)
    assert np.all(np.isfinite(spectrum.residuals[inside]))
    assert np.all(np.isnan(spectrum.residuals[~inside])) and np.any(~inside)
    assert spectrum.stiffness.unit == ("1/step" if rate == 1 else "1/s")
    frame = spectrum.to_dataframe()
    assert len(frame) == len(spectrum.frequency) and frame["in_fit"].sum() == inside.sum()
    assert len(repr(spectrum)) < 300 and "stiffness=" in repr(spectrum)

    allan = calib.allan(x, rate)
    assert list(allan.to_dataframe().columns) == ["tau", "variance", "error"]
    assert allan.fit.stiffness.value is not None

    force = np.linspace(-0.02, 0.02, 9)
    position = 300.0 - force / 0.004 + np.random.default_rng(7).normal(0, 0.05, force.size)
    curve = calib.fit_force_curve(force, position, np.full(force.size, 0.05))
    assert np.sum(curve.residuals ** 2) == pytest.approx(curve.chi_square, rel=1e-9)
    for result in [spectrum, allan, curve]:
        assert pickle.loads(pickle.dumps(result)) == result
        assert result.plot() is not None


def test_a_trace_in_nm_of_a_bead_in_water_gives_its_stiffness_in_pn_per_nm():
    # A 1 um bead in water at 25 C held at 0.05 pN/nm, sampled at 100 kHz, in nm.
    drag = 3 * math.pi * 0.8900e-3 * 1e-6 * 1e3  # pN s/nm
    kt = 1.380649e-23 * 298.15 * 1e21  # pN nm
    rate, fs = 0.05 / drag, 1e5
    decay = math.exp(-rate / fs)
    x = ar1(decay, math.sqrt(kt / 0.05 * (1 - decay**2)), 1 << 16, 12)
    summary = calib.analyse(x, sample_rate=fs, bead_diameter=1.0, temperature=25.0,
                            input_unit="nm")
    physical = summary.to_dict()["physical"]
    stiffness = physical["stiffness"]
    assert stiffness["unit"] == "pN/nm"
    assert abs(stiffness["value"] - 0.05) <= 3 * stiffness["error"]
    ratio = physical["diffusion"]["ratio"]
    assert abs(ratio["value"] - 1) <= 3 * ratio["error"]
    with pytest.raises(ValueError, match="input_unit"):
        calib.analyse(x, sample_rate=fs, bead_diameter=1.0, input_unit="furlong")


def test_a_trace_driven_through_the_stage_gives_its_distance_response():
    # The bead above, read at 0.002 V/nm, the stage driven at 200 Hz by 100 nm: the bead follows
    # the fluid with the first-order lag of its corner frequency.
    drag = 3 * math.pi * 0.8900e-3 * 1e-6 * 1e3  # pN s/nm
    kt = 1.380649e-23 * 298.15 * 1e21  # pN nm
    rate, fs, fd = 0.05 / drag, 1e5, 200.0
    decay = math.exp(-rate / fs)
    x = ar1(decay, math.sqrt(kt / 0.05 * (1 - decay**2)), 1 << 16, 13)
    w, t = 2 * math.pi * fd, np.arange(1 << 16) / fs
    x = (x + 100 * w / math.hypot(w, rate) * np.sin(w * t + math.atan2(rate, w))) * 0.002
    summary = calib.analyse(x, sample_rate=fs, bead_diameter=1.0, input_unit="V",
                            drive_frequency=fd, drive_amplitude=100.0)
    response = summary.to_dict()["active"]["distanceResponse"]
    assert response["unit"] == "nm/V"
    assert abs(response["value"] - 500) <= 3 * response["error"]



def synthetic(tmp_path, *arguments: str) -> tuple[np.ndarray, dict]:
    """A truth-known trace from scripts/synthetic_trace.py: its samples and its truth."""
    script = pathlib.Path(__file__).parents[2] / "scripts" / "synthetic_trace.py"
    out = tmp_path / "trace.csv"
    done = subprocess.run([sys.executable, str(script), *arguments, "--out", str(out)],
                          capture_output=True, check=True, text=True)
    return np.loadtxt(out, delimiter=",", skiprows=1)[:, 1], json.loads(done.stdout)


@pytest.mark.parametrize("model, options, extra", [
    # A 3 um bead 2.25 um from the wall (1.5 radii) at 100 kHz: the near-wall drag.
    ("hydrodynamic", ["--bead-diameter", "3", "--stiffness", "0.1",
                      "--distance-to-surface", "2.25"], {}),
    ("photodiode+floor", ["--floor", "0.02"], {}),
    # A 5 um bead behind a diode at 30 kHz: the field's standard pair.
    ("hydrodynamic+photodiode", ["--bead-diameter", "5", "--stiffness", "0.2",
                                 "--f-diode", "30000", "--samples", "262144"], {}),
    ("exposure+floor", ["--sample-rate", "400", "--stiffness", "0.0021", "--floor", "0.2"],
     {"exposure": "frame"}),
])
def test_synthetic_traces_of_two_effects_or_a_wall_give_their_model_and_stiffness(
        tmp_path, model, options, extra):
    x, truth = synthetic(tmp_path, "--model", model, "--samples", "131072", *options)
    diameter = truth["beadDiameter_um"]
    wall = ({"distance_to_surface": truth["distanceToSurface_um"]}
            if "distanceToSurface_um" in truth else {})
    summary = calib.analyse(x, sample_rate=truth["sampleRate"], bead_diameter=diameter,
                            input_unit="nm", **wall, **extra).to_dict()
    chosen = summary["spectrum"]["model"]
    assert chosen["name"] == model, chosen["note"]
    physical = summary["physical"]
    assert within(physical["stiffness"], truth["stiffness_pN_per_nm"])
    assert within(physical["diffusion"]["ratio"], 1.0)
    fit = next(c for c in chosen["chosenFrom"] if c["model"] == model)
    if "floorVariance_nm2" in truth:
        assert fit["floorVariance"] == pytest.approx(truth["floorVariance_nm2"], rel=0.2)
    if "fDiode_Hz" in truth:
        assert within(fit["fDiode"], truth["fDiode_Hz"])
    if model == "exposure+floor":
        # Asked for by name, the combination's name reaches the tool.
        asked = calib.analyse(x, sample_rate=truth["sampleRate"], spectrum_model=model,
                              exposure="frame").to_dict()["spectrum"]["model"]
        assert (asked["name"], asked["note"]) == (model, "as asked")
    if wall:
        # The wall is the model's: its own static drag, and f_c and D the bulk's in the fit.
        assert fit["wall"]["distanceRadii"] == pytest.approx(1.5)
        assert fit["wall"]["staticFactor"] == pytest.approx(truth["staticDragFactor"])
        assert physical["faxenFactor"] == pytest.approx(truth["staticDragFactor"])
        assert physical["faxenSource"].startswith("the hydrodynamic model near the wall")
        assert within(fit["stiffness"], truth["relaxationRate_per_s"])
