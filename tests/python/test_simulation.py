"""The simulation from Python against the headless tool: the same files byte for byte, the same
values in the arrays, runs in pieces equal to whole runs, and clear errors for bad calls."""

import json
import os
import pathlib
import signal
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest
from conftest import CASES, Case, digest, run_headless, run_script
from PIL import Image

import lighttrap

# The faster cases, which between them have console prompts, both beam modes, a quit and two
# other screen sizes.
CHECKED = ["small", "large", "single", "extremes"]


def run_python(case: Case, out: pathlib.Path) -> lighttrap.RunResult:
    sim = lighttrap.Simulation(case.size)
    result = sim.run(case.steps, keys=case.keys, console=case.console,
                     trace_file=out / "trace.csv")
    sim.save_state(out / "state.json")
    sim.save_png(out / "screen.png")
    return result


@pytest.mark.parametrize("name", CHECKED)
def test_same_files_as_the_headless_tool(name, headless, tmp_path):
    case = CASES[name]
    (tmp_path / "tool").mkdir()
    (tmp_path / "python").mkdir()
    code = run_headless(headless, case, tmp_path / "tool")
    result = run_python(case, tmp_path / "python")
    for file in ["state.json", "trace.csv", "screen.png"]:
        ours = (tmp_path / "python" / file).read_bytes()
        assert ours == (tmp_path / "tool" / file).read_bytes(), file
    recorded = case.digests
    assert digest(tmp_path / "python" / "state.json") == recorded["state"]
    assert digest(tmp_path / "python" / "trace.csv") == recorded["trace"]
    assert digest(tmp_path / "python" / "screen.png") == recorded["screen"]
    # The tool ends after its steps or where its script runs out, with 0; the simulation waits
    # there for more steps or input.
    assert code == int(recorded["exit"])
    assert result.exit_code == code if result.ended else code == 0


def test_arrays_hold_what_the_files_hold(headless, tmp_path):
    case = CASES["single"]
    run_headless(headless, case, tmp_path)
    sim = lighttrap.Simulation(case.size)
    result = sim.run(case.steps, keys=case.keys, console=case.console)

    header = (tmp_path / "trace.csv").read_text().split("\n", 1)[0].split(",")
    csv = np.loadtxt(tmp_path / "trace.csv", delimiter=",", skiprows=1)
    assert len(result.trace) == len(csv)
    assert list(lighttrap.TRACE_DTYPE.names) == header + ["crossingTotal"]
    for column, name in enumerate(header):
        np.testing.assert_array_equal(result.trace[name], csv[:, column], err_msg=name)

    saved = json.loads((tmp_path / "state.json").read_text())
    photons = saved.pop("photons")
    assert sim.state == saved
    assert list(sim.state) == list(saved)
    ours = sim.photons
    assert len(ours) == len(photons)
    for name in ["slot", "color", "dirX", "dirY", "head", "inside"]:
        np.testing.assert_array_equal(ours[name], [p[name] for p in photons], err_msg=name)
    np.testing.assert_array_equal(ours["trail"], [p["trail"] for p in photons])

    with Image.open(tmp_path / "screen.png") as png:
        assert png.mode == "P"
        np.testing.assert_array_equal(sim.screen, np.asarray(png))
    width, height = (int(side) for side in case.size.split("x"))
    assert sim.screen.shape == (height, width) and sim.screen.dtype == np.uint8
    assert lighttrap.PALETTE[sim.screen].shape == (height, width, 3)


def test_screen_is_a_live_read_only_view():
    sim = lighttrap.Simulation((320, 200))
    screen = sim.screen
    before = screen.copy()
    sim.run(500, keys="0:d", trace=False)
    assert not np.array_equal(screen, before), "the view shows the screen as it is now"
    assert np.shares_memory(screen, sim.screen)
    with pytest.raises(ValueError):
        screen[0, 0] = 1


def state_json(sim: lighttrap.Simulation, path: pathlib.Path) -> bytes:
    sim.save_state(path)
    return path.read_bytes()


@pytest.mark.parametrize("cuts", [[1], [4999, 1, 1, 3000], [5001], [12345, 10000]],
                         ids=["after-start", "around-a-prompt", "inside-a-prompt", "later"])
def test_a_run_in_pieces_equals_one_run(cuts, tmp_path):
    # "single" asks for the reflection fraction at step 5000 and then every few hundred steps.
    case = CASES["single"]
    steps = 30000
    whole = lighttrap.Simulation(case.size)
    one = whole.run(steps, keys=case.keys, console=case.console)

    pieces = lighttrap.Simulation(case.size)
    traces = [pieces.run(cuts[0], keys=case.keys, console=case.console).trace]
    for cut in cuts[1:] + [steps - sum(cuts)]:
        traces.append(pieces.run(cut).trace)
    assert pieces.steps_done == whole.steps_done == steps
    np.testing.assert_array_equal(np.concatenate(traces), one.trace)
    assert state_json(pieces, tmp_path / "a") == state_json(whole, tmp_path / "b")
    assert np.array_equal(pieces.screen, whole.screen)


def test_pressed_keys_and_typed_lines_equal_a_script(tmp_path):
    script = lighttrap.Simulation()
    script.run(9000, keys="0:d 1000:w 1000:w 3000:r 5000:h 5000:x 7000:Up",
               console="0.25")

    sim = lighttrap.Simulation()
    sim.press("d")
    assert sim.run(1000).steps == 1000
    sim.press("w", "w")
    sim.run(2000)
    sim.press("r")
    asked = sim.run(6000)
    # The key is read at the next key poll, and the prompt waits inside that step.
    assert asked.waiting == "console" and not asked.ended and 3000 < sim.steps_done < 3030
    assert sim.run(100).steps == 0, "no step runs while the prompt waits"
    assert (sim.run(0).steps, sim.run(0).waiting) == (0, "console")
    sim.type("0.25")
    assert sim.waiting is None
    sim.run(5000 - sim.steps_done)
    sim.press("h")
    halted = sim.run(1000)
    assert halted.waiting == "key" and sim.steps_done < 5030
    sim.press("x")
    sim.run(7000 - sim.steps_done)
    sim.press("Up")
    sim.run(9000 - sim.steps_done)
    assert sim.steps_done == 9000
    assert state_json(sim, tmp_path / "a") == state_json(script, tmp_path / "b")


def test_the_program_ends_as_it_does():
    sim = lighttrap.Simulation((320, 200))
    quit_ = sim.run(10000, keys="100:q")
    assert (quit_.ended, quit_.exit_code, quit_.waiting) == (True, 0, None)
    assert quit_.steps == len(quit_.trace) < 130
    assert sim.ended and sim.exit_code == 0
    for call in [lambda: sim.run(10), lambda: sim.press("d"), lambda: sim.type("1")]:
        with pytest.raises(RuntimeError, match="has ended"):
            call()
    sim.save_state(os.devnull)  # what it ended with can still be read and written

    bad = lighttrap.Simulation((320, 200))
    typed = bad.run(10000, keys="0:r", console="0.5x")
    assert (typed.ended, typed.exit_code) == (True, 106)


def test_bad_calls_raise_and_change_nothing(tmp_path):
    sim = lighttrap.Simulation((320, 200))
    sim.run(50)
    before = state_json(sim, tmp_path / "before.json")
    missing = tmp_path / "no such directory" / "file"
    bad_calls = [
        (lambda: lighttrap.Simulation((0, 200)), ValueError, r"size needs WxH with sides 1\.\.8192"),
        (lambda: lighttrap.Simulation("640by480"), ValueError, "not '640by480'"),
        (lambda: lighttrap.Simulation((8193, 1)), ValueError, "not '8193x1'"),
        (lambda: lighttrap.Simulation((640.0, 480)), TypeError, "size needs"),
        (lambda: lighttrap.Simulation((True, 480)), TypeError, "size needs"),
        (lambda: lighttrap.Simulation(640), TypeError, "size needs"),
        (lambda: sim.press("Foo"), ValueError, "'Foo' names no key"),
        (lambda: sim.press("F13"), ValueError, "'F13' names no key"),
        (lambda: sim.press(""), ValueError, "names no key"),
        (lambda: sim.press("d", 5), TypeError, "a key is named by a str"),
        (lambda: sim.run(-1), ValueError, "steps needs a whole number of steps, not '-1'"),
        (lambda: sim.run(2**64), ValueError, "whole number of steps"),
        (lambda: sim.run(1.5), ValueError, "whole number of steps"),
        (lambda: sim.run("10"), ValueError, "whole number of steps"),
        (lambda: sim.run(True), ValueError, "whole number of steps"),
        (lambda: sim.run(10, keys="5d"), ValueError, "key token '5d' is not STEP:KEY"),
        (lambda: sim.run(10, keys="x:d"), ValueError, "has no whole step number"),
        (lambda: sim.run(10, keys="0:d 5:Foo"), ValueError, "key token '5:Foo' names no key"),
        (lambda: sim.run(10, keys=5), TypeError, ""),
        (lambda: sim.run(2**63), MemoryError, "trace=False, or in pieces"),
        (lambda: sim.run(10, trace_file=missing), OSError, "cannot write .*no such directory"),
        (lambda: sim.run(10, trace_file=tmp_path), OSError, "Is a directory"),
        (lambda: sim.save_state(missing), OSError, "cannot write .*No such file or directory"),
        (lambda: sim.save_png(tmp_path), OSError, "Is a directory"),
        (lambda: sim.save_state(5), TypeError, ""),
    ]
    for call, error, message in bad_calls:
        with pytest.raises(error, match=message):
            call()
    assert sim.steps_done == 50
    assert state_json(sim, tmp_path / "after.json") == before
    assert sorted(path.name for path in tmp_path.iterdir()) == ["after.json", "before.json"]


def test_a_failed_trace_file_stops_the_run_and_says_why(tmp_path):
    sim = lighttrap.Simulation((320, 200))
    with pytest.raises(OSError, match="cannot write /dev/full: No space left on device"):
        sim.run(100000, trace_file="/dev/full")
    assert sim.steps_done < 1000, "the run stops soon after the write fails"
    assert sim.run(10).steps == 10, "and the simulation goes on"


def test_ctrl_c_stops_a_run_and_the_simulation_goes_on():
    sim = lighttrap.Simulation((320, 200))
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        sim.run(10**9, trace=False)
    timer.join()
    stopped = sim.steps_done
    assert 0 < stopped < 10**9
    assert sim.run(10).steps == 10 and sim.steps_done == stopped + 10


def test_a_forked_child_is_refused_rather_than_left_waiting():
    sim = lighttrap.Simulation((320, 200))
    sim.run(10)
    child = os.fork()
    if child == 0:
        try:
            sim.run(10)
        except RuntimeError as error:
            os._exit(0 if "does not cross a fork" in str(error) else 1)
        os._exit(2)
    _, status = os.waitpid(child, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    assert sim.run(10).steps == 10, "the parent's simulation goes on"


def run_case(name: str) -> tuple[np.ndarray, dict]:
    case = CASES[name]
    sim = lighttrap.Simulation(case.size)
    result = sim.run(min(case.steps, 40000), keys=case.keys, console=case.console)
    return result.trace, sim.state


def test_threads_give_the_results_of_one_thread():
    names = ["single", "dual", "extremes", "shuffled"]
    serial = {name: run_case(name) for name in names}
    threaded = {}

    def work(name):
        threaded[name] = run_case(name)

    threads = [threading.Thread(target=work, args=(name,)) for name in names * 2]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for name in names:
        np.testing.assert_array_equal(threaded[name][0], serial[name][0])
        assert threaded[name][1] == serial[name][1]


def test_a_simulation_refuses_a_second_thread_while_it_runs():
    sim = lighttrap.Simulation((320, 200))
    runner = threading.Thread(target=sim.run, args=(200000,), kwargs={"trace": False})
    runner.start()
    refused = None
    while runner.is_alive() and refused is None:
        try:
            sim.press("d")
        except RuntimeError as error:
            refused = error
    runner.join()
    assert refused is not None and "running in another thread" in str(refused)
    assert sim.steps_done == 200000


def test_every_public_name_has_a_docstring_and_a_stub():
    import ast
    import inspect

    import lighttrap.calib

    stub = ast.parse((pathlib.Path(lighttrap.__file__).parent / "_core.pyi").read_text())
    stubbed = {node.name for node in stub.body if isinstance(node, ast.ClassDef)}
    stubbed |= {node.target.id for node in stub.body if isinstance(node, ast.AnnAssign)}
    members = {}
    for name in lighttrap.__all__:
        members[name] = getattr(lighttrap, name)
    for name in lighttrap.calib.__all__:
        members["calib." + name] = getattr(lighttrap.calib, name)
    for cls in [lighttrap.Simulation, lighttrap.RunResult]:
        for name, member in vars(cls).items():
            if not name.startswith("_"):
                members[f"{cls.__name__}.{name}"] = member
    undocumented = [name for name, member in members.items()
                    if (inspect.isclass(member) or callable(member) or isinstance(member, property))
                    and not (member.__doc__ or "").strip()]
    assert undocumented == []
    assert {"Simulation", "RunResult", "PALETTE", "TRACE_DTYPE", "PHOTON_DTYPE"} <= stubbed
    for cls in stub.body:
        if isinstance(cls, ast.ClassDef):
            declared = {node.name for node in cls.body if isinstance(node, ast.FunctionDef)}
            public = {name for name in vars(getattr(lighttrap, cls.name)) if not name.startswith("_")}
            assert public <= declared, f"{cls.name}: no stub for {sorted(public - declared)}"


def test_the_crossing_total_is_the_count_unwrapped():
    sim = lighttrap.Simulation((320, 200))
    # Two runs, so that the total carries over from one to the next.
    traces = [sim.run(20000, keys="0:d").trace, sim.run(20000).trace]
    trace = np.concatenate(traces)
    count, total = trace["crossingCount"], trace["crossingTotal"]
    assert count.min() < 0 < count.max(), "the 16-bit count has wrapped"
    assert total[-1] > 32767 and np.all(np.diff(total.astype(np.int64)) >= 0)
    np.testing.assert_array_equal(total.astype(np.uint16), count.astype(np.uint16))
    np.testing.assert_array_equal(trace["step"], np.arange(40000))
    assert trace["stepCount"].max() == 800 and trace["stepCount"].min() == 0


@pytest.mark.parametrize("call", [
    lambda: lighttrap.Simulation((np.int64(320), np.int32(200))),
    lambda: lighttrap.Simulation(np.array([320, 200])),
    lambda: lighttrap.Simulation((np.uint16(320), 200)),
], ids=["int64-and-int32", "an-array", "uint16"])
def test_numpy_integers_are_sizes(call):
    assert call().size == (320, 200)


@pytest.mark.parametrize("steps", [np.int64(10), np.uint32(10), np.int8(10), np.array(10)],
                         ids=["int64", "uint32", "int8", "0-d-array"])
def test_numpy_integers_are_step_counts(steps):
    sim = lighttrap.Simulation((320, 200))
    assert sim.run(steps).steps == 10


@pytest.mark.parametrize("steps", [np.bool_(True), np.float64(10.0), np.float32(2.5)],
                         ids=["bool", "float64", "float32"])
def test_numpy_numbers_that_are_not_whole_are_refused(steps):
    sim = lighttrap.Simulation((320, 200))
    with pytest.raises(ValueError, match="steps needs a whole number of steps"):
        sim.run(steps)
    assert sim.steps_done == 0


def test_ctrl_c_keeps_what_ran(tmp_path):
    sim = lighttrap.Simulation((320, 200))
    sim.run(100)
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    with pytest.raises(KeyboardInterrupt) as caught:
        sim.run(10**9, trace_file=tmp_path / "trace.csv")
    timer.join()
    steps, result = caught.value.steps, caught.value.result
    assert 0 < steps < 10**9 and sim.steps_done == 100 + steps
    assert result.steps == steps == len(result.trace)
    np.testing.assert_array_equal(result.trace["step"], np.arange(100, 100 + steps))
    rows = (tmp_path / "trace.csv").read_text().splitlines()
    assert len(rows) == steps + 1, "the trace file holds every step that ran"
    assert rows[-1].split(",")[0] == str(100 + steps - 1)
    last = result.trace[-1]
    assert float(rows[-1].split(",")[2]) == last["beadX"] == sim.state["beadX"]


def test_a_failed_trace_file_keeps_the_steps_and_the_trace():
    sim = lighttrap.Simulation((320, 200))
    with pytest.raises(OSError, match="No space left on device") as caught:
        sim.run(100000, trace_file="/dev/full")
    result = caught.value.result
    assert caught.value.steps == result.steps == len(result.trace) == sim.steps_done > 0
    assert result.trace["beadX"][-1] == sim.state["beadX"]


def test_stop_from_another_thread_ends_the_run_with_what_it_ran():
    sim = lighttrap.Simulation((320, 200))
    seen = []

    def progress(done, total):
        seen.append((done, total, sim.steps_done))
        if len(seen) == 2:
            threading.Thread(target=sim.stop).start()

    result = sim.run(10**9, progress=progress)
    assert result.stopped and not result.ended and "stopped" in repr(result)
    assert result.steps == sim.steps_done == len(result.trace) >= 2 * 65536
    assert [(done, total) for done, total, _ in seen[:2]] == [(65536, 10**9), (131072, 10**9)]
    assert all(done == during for done, _, during in seen), "steps_done is read during the run"
    assert not sim.run(10).stopped, "a stop ends one run only"
    sim.stop()
    assert sim.run(10).steps == 0, "a stop asked between runs ends the next at once"


def test_a_progress_callback_that_raises_ends_the_run():
    sim = lighttrap.Simulation((320, 200))

    def progress(done, total):
        raise LookupError("enough")

    with pytest.raises(LookupError, match="enough") as caught:
        sim.run(200000, progress=progress)
    assert caught.value.steps == 65536 == sim.steps_done == len(caught.value.result.trace)
    with pytest.raises(TypeError, match="progress needs a callable"):
        sim.run(10, progress=5)


def test_a_run_result_pickles():
    import pickle

    sim = lighttrap.Simulation((320, 200))
    for result in [sim.run(500, keys="0:d"), sim.run(10, trace=False), sim.run(100, keys="5:q")]:
        back = pickle.loads(pickle.dumps(result))
        assert repr(back) == repr(result)
        assert (back.steps, back.ended, back.exit_code, back.waiting, back.stopped) == (
            result.steps, result.ended, result.exit_code, result.waiting, result.stopped)
        if result.trace is None:
            assert back.trace is None
        else:
            np.testing.assert_array_equal(back.trace, result.trace)


def indented(code: str) -> str:
    return textwrap.indent(code, "    ")


FORKED = {
    "del": "del sim\nos._exit(0)",
    "leaving": "sys.exit(0)",
    "running-on-refused": "try:\n    sim.run(10)\nexcept RuntimeError:\n    os._exit(0)\n"
                          "os._exit(3)",
}

FORK = """
import os, sys
import lighttrap
sim = lighttrap.Simulation((320, 200))
sim.run(100)
pid = os.fork()
if pid == 0:
{child}
_, status = os.waitpid(pid, 0)
sim.run(10)
print(os.waitstatus_to_exitcode(status), sim.steps_done)
"""


@pytest.mark.parametrize("child", FORKED.values(), ids=FORKED.keys())
def test_a_forked_child_drops_its_simulation(child):
    done = run_script(FORK.format(child=indented(child)))
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["0", "110"]


EXITS = {
    "a-run": "sim.run(10**12, trace=False)",
    "a-traced-run": "sim.run(10**12, trace_file=os.path.join(folder, 'trace.csv'))",
    "runs-in-a-loop": "while True:\n    sim.run(1000)",
}

EXIT = """
import os, sys, threading
import lighttrap
folder = {folder!r}
sim = lighttrap.Simulation((320, 200))
def work():
{work}
threading.Thread(target=work, daemon=True).start()
while sim.steps_done < 2000:
    pass
print("leaving")
"""


@pytest.mark.parametrize("work", EXITS.values(), ids=EXITS.keys())
def test_the_interpreter_exits_while_a_daemon_thread_runs(work, tmp_path):
    done = run_script(EXIT.format(folder=str(tmp_path), work=indented(work)))
    assert (done.returncode, done.stdout, done.stderr) == (0, "leaving\n", "")
    assert list(tmp_path.iterdir()) == [], "an unfinished trace file is not left behind"


def murmur_mix(seed: int, run: int) -> int:
    """The calibration's seed mix, written out: MurmurHash3's finaliser of seed and run."""
    mask = 0xFFFFFFFF
    h = (seed * 0x9E3779B9 + run * 0x85EBCA6B + 1) & mask
    h ^= h >> 16
    h = (h * 0x85EBCA6B) & mask
    h ^= h >> 13
    h = (h * 0xC2B2AE35) & mask
    return h ^ (h >> 16)


def test_a_seed_gives_independent_realisations():
    runs = {}
    for seed in [None, 1, 2, np.uint32(2), 4294967295]:
        sim = lighttrap.Simulation((320, 200), seed=seed)
        expected = 0 if seed is None else murmur_mix(int(seed), 0)
        assert sim.state["randomState"] == expected
        runs[f"{type(seed).__name__} {seed}"] = sim.run(3000, keys="0:d").trace["beadX"]
    np.testing.assert_array_equal(runs["NoneType None"], lighttrap.Simulation((320, 200)).run(
        3000, keys="0:d").trace["beadX"])
    np.testing.assert_array_equal(runs["int 2"], runs["uint32 2"])
    assert not np.array_equal(runs["int 1"], runs["int 2"])
    assert not np.array_equal(runs["NoneType None"], runs["int 1"])
    for seed, error in [(-1, ValueError), (2**32, ValueError), (1.0, TypeError), (True, TypeError),
                        ("1", TypeError)]:
        with pytest.raises(error, match="seed"):
            lighttrap.Simulation((320, 200), seed=seed)


def everything(sim: lighttrap.Simulation, tmp_path: pathlib.Path, name: str) -> tuple:
    """All a simulation shows of itself, the state JSON with its photons byte for byte."""
    return (state_json(sim, tmp_path / name), sim.screen.tobytes(), sim.steps_done, sim.waiting,
            sim.ended, sim.exit_code)


def waiting_at_a_prompt():
    sim = lighttrap.Simulation((320, 200))
    sim.run(3000, keys="0:d 1000:r")
    return sim


def halted_waiting_for_a_key():
    sim = lighttrap.Simulation((320, 200), seed=9)
    sim.run(2000, keys="0:d 700:h")
    return sim


def in_pieces_with_keys_and_lines():
    sim = lighttrap.Simulation((320, 200))
    sim.press("d")
    sim.run(1500, keys="10:w 10:w 600:Up")
    sim.press("r")
    sim.run(100)
    sim.type("0.2")
    sim.run(777, keys="5:Left 900:n")  # the n is still queued
    return sim


SAVED = {
    "fresh": lambda: lighttrap.Simulation((320, 200)),
    "seeded": lambda: lighttrap.Simulation((320, 200), seed=4),
    "at-a-prompt": waiting_at_a_prompt,
    "halted": halted_waiting_for_a_key,
    "in-pieces": in_pieces_with_keys_and_lines,
    "ended": lambda: (lambda s: (s.run(500, keys="300:q"), s)[1])(lighttrap.Simulation((320, 200))),
}


@pytest.mark.parametrize("make", SAVED.values(), ids=SAVED.keys())
def test_a_pickled_or_copied_simulation_goes_on_as_the_original(make, tmp_path):
    import copy
    import pickle

    original = make()
    original.save(tmp_path / "saved.json")
    for kind, other in [("pickle", pickle.loads(pickle.dumps(original))),
                        ("copy", original.copy()), ("deepcopy", copy.deepcopy(original)),
                        ("file", lighttrap.Simulation.load(tmp_path / "saved.json"))]:
        assert everything(other, tmp_path, kind) == everything(original, tmp_path, "original")
    twins = [original, pickle.loads(pickle.dumps(original))]
    if original.ended:
        return
    traces = []
    for sim in twins:
        if sim.waiting == "console":
            sim.type("0.3")
        elif sim.waiting == "key":
            sim.press("x")
        traces.append(sim.run(3000, keys="100:w 2000:Down").trace)
    np.testing.assert_array_equal(traces[0], traces[1])
    assert everything(twins[0], tmp_path, "a") == everything(twins[1], tmp_path, "b")


def test_a_copy_is_independent():
    sim = lighttrap.Simulation((320, 200))
    sim.run(1000, keys="0:d")
    twin = sim.copy()
    twin.run(500)
    assert (sim.steps_done, twin.steps_done) == (1000, 1500)


def test_a_python_without_numpy_is_told_so():
    # Without site-packages, Debian's Python has no NumPy.
    done = subprocess.run([sys.executable, "-S", "-c", "import lighttrap"], capture_output=True,
                          text=True)
    assert done.returncode == 1
    assert f"lighttrap needs NumPy, which {sys.executable} does not have" in done.stderr


def test_a_file_that_is_no_saved_simulation_is_refused(tmp_path):
    sim = lighttrap.Simulation((320, 200))
    sim.run(10, keys="0:d")
    sim.save(tmp_path / "good.json")
    good = json.loads((tmp_path / "good.json").read_text())
    files = {
        "garbage.json": "not json",
        "object.json": json.dumps({"size": [320, 200]}),
        "version.json": json.dumps([2] + good[1:]),
        "short.json": json.dumps(good[:5]),
        "steps.json": json.dumps(good[:5] + ["ten", good[6]]),
        "past-the-end.json": json.dumps(good[:4] + [[[5, 7, [], None]]] + good[5:]),
    }
    for name, text in files.items():
        (tmp_path / name).write_text(text)
        with pytest.raises(ValueError, match="saved"):
            lighttrap.Simulation.load(tmp_path / name)
    with pytest.raises(FileNotFoundError):
        lighttrap.Simulation.load(tmp_path / "none.json")
    with pytest.raises(OSError, match="No such file or directory"):
        sim.save(tmp_path / "no folder" / "saved.json")
