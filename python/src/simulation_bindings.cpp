// The simulation in Python: the program as the headless tool runs it, in pieces, with its state,
// photons, screen and per-step trace as NumPy arrays and its outputs written as the tool writes
// them.
#include <cxxabi.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "calibration/run_seed.hpp"
#include "headless/key_script.hpp"
#include "headless/options.hpp"
#include "headless/output_file.hpp"
#include "headless/outputs.hpp"
#include "session.hpp"

namespace py = pybind11;

namespace lighttrap::python {

namespace {

/// One photon slot as a record of the `photons` array.
struct PhotonRow {
  std::int16_t slot;
  std::uint8_t color;
  double dirX;
  double dirY;
  double trail[kTrailLength][2];  // NOLINT: a fixed-size field of a NumPy record
  std::uint8_t head;
  bool inside;
};

/// Input given to a simulation, and where: the model is deterministic, so that a simulation is
/// its size, its seed and its inputs, each given where the run then stood.
struct Input {
  std::uint64_t stepsDone = 0;
  std::uint64_t stepsStarted = 0;  ///< one more than stepsDone when given inside a waiting step
  std::vector<ScriptedKey> keys;   ///< their steps counted from stepsStarted
  std::optional<std::string> console;
};

/// The Python object: the session, and whether a thread is running it with the GIL released.
struct Simulation {
  std::unique_ptr<Session> session;
  int width = 0;
  int height = 0;
  std::optional<std::uint32_t> seed;  ///< as given, before the mix
  std::vector<Input> inputs;

  /// Gives input to the session and remembers it.
  void give(std::vector<ScriptedKey> keys, std::optional<std::string> console) {
    if (keys.empty() && !console) return;
    session->addKeys(keys);
    if (console) session->addConsoleText(*console);
    inputs.push_back(
        Input{session->stepsDone(), session->stepsStarted(), std::move(keys), std::move(console)});
  }
  bool running = false;
  /// Asked from any thread; the run in progress, or else the next, ends at its next step.
  std::atomic<bool> stopAsked{false};

  pid_t process = getpid();

  Simulation() = default;
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;
  // A forked child holds the session's memory but not its program's thread, which ending the
  // session would wait for: the child leaves it to the process's end.
  ~Simulation() {
    if (getpid() != process) static_cast<void>(session.release());
  }

  /// The session, when no other thread is running it; the GIL makes the check race-free.
  Session& idle() const {
    if (running) throw std::runtime_error("the simulation is running in another thread");
    // A forked child has the session's memory but not its program's thread, which would leave
    // a run waiting for ever.
    if (getpid() != process) {
      throw std::runtime_error(
          "a simulation does not cross a fork: make it in the process that "
          "runs it");
    }
    return *session;
  }
};

struct RunResult {
  std::uint64_t steps = 0;
  bool ended = false;
  std::optional<int> exitCode;
  std::optional<std::string> waiting;
  bool stopped = false;
  py::object trace = py::none();
};

std::optional<std::string> waitingName(Waiting waiting) {
  switch (waiting) {
    case Waiting::key: return "key";
    case Waiting::console: return "console";
    default: return std::nullopt;
  }
}

/// A whole number as Python's own indices take it (int, NumPy's integers, anything with
/// __index__), but not a bool, which says yes or no.
std::optional<py::int_> wholeNumber(const py::handle& value) {
  if (PyBool_Check(value.ptr()) != 0 || PyIndex_Check(value.ptr()) == 0) return std::nullopt;
  if (py::isinstance(value, py::module_::import("numpy").attr("bool_"))) return std::nullopt;
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return py::reinterpret_steal<py::int_>(index);
}

// Sizes go through the tool's own option parser, so that both accept and refuse the same.
std::pair<int, int> screenSize(const py::object& size) {
  std::string text;
  if (py::isinstance<py::str>(size)) {
    text = size.cast<std::string>();
  } else if (py::isinstance<py::sequence>(size) && py::len(size) == 2 &&
             wholeNumber(size[py::int_(0)]) && wholeNumber(size[py::int_(1)])) {
    text = py::str(*wholeNumber(size[py::int_(0)])).cast<std::string>() + "x" +
           py::str(*wholeNumber(size[py::int_(1)])).cast<std::string>();
  } else {
    throw py::type_error("size needs (width, height) or 'WxH', not " +
                         py::repr(size).cast<std::string>());
  }
  HeadlessOptions options;
  std::string error;
  if (!parseHeadlessOptions({"--steps", "0", "--size", text}, options, error)) {
    throw py::value_error(error.substr(error.starts_with("--") ? 2 : 0));
  }
  return {options.width, options.height};
}

std::uint64_t stepCount(const py::handle& steps) {
  if (const std::optional<py::int_> whole = wholeNumber(steps)) {
    const unsigned long long value = PyLong_AsUnsignedLongLong(whole->ptr());
    if (!(value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr)) {
      return value;
    }
    PyErr_Clear();
  }
  throw py::value_error("steps needs a whole number of steps, not '" +
                        py::str(steps).cast<std::string>() + "'");
}

Keystroke namedKey(const std::string& name) {
  const std::optional<Keystroke> key = keystrokeNamed(name);
  if (!key) throw py::value_error("'" + name + "' names no key");
  return *key;
}

// Writes one output as the tool does: to a temporary, put in place only when all of it was
// written. `write` returns false with a reason of its own when it could not produce the data.
template <typename Write>
void writeOutput(const std::filesystem::path& path, Write write) {
  OutputFile file;
  std::string error;
  if (!file.open(path.string(), error)) raiseOSError(error);
  std::string writeError;
  const bool written = write(file.get(), writeError);
  file.failed();
  if (!file.finish(error)) raiseOSError(error);
  if (!written) raiseOSError(path.string() + ": " + writeError);
  if (!file.commit(error)) raiseOSError(error);
}

// The trace file of one run, as the tool writes it; a failed write stops the run at the next
// step, and the file is then left as it was.
class TraceFile final : public StepObserver {
 public:
  explicit TraceFile(Session& session) : session_(session) {}

  void open(const std::filesystem::path& path) {
    std::string error;
    if (!file_.open(path.string(), error)) raiseOSError(error);
    writer_ = std::make_unique<TraceWriter>(file_.get());
  }

  void stepDone(std::uint64_t runStep, const SimulationState& state) override {
    writer_->stepDone(runStep, state);
    if (file_.failed()) session_.requestStop();
  }

  void close() {
    std::string error;
    if (!file_.finish(error) || !file_.commit(error)) raiseOSError(error);
  }
  /// Leaves the trace file as it was, its temporary gone.
  void discard() noexcept { file_.discard(); }

 private:
  Session& session_;
  OutputFile file_;
  std::unique_ptr<TraceWriter> writer_;
};

// Marks the simulation as running for as long as a run holds it without the GIL.
class RunningMark {
 public:
  explicit RunningMark(Simulation& simulation) : simulation_(simulation) {
    simulation_.running = true;
  }
  ~RunningMark() {
    simulation_.running = false;
    simulation_.stopAsked.store(false);
  }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

 private:
  Simulation& simulation_;
};

/// The rows of a run's trace, grown as the run goes rather than for all its steps up front, so
/// that a long run that ends early holds only what it ran.
class TraceBuffer {
 public:
  explicit TraceBuffer(std::uint64_t most) : most_(most) {}
  ~TraceBuffer() { std::free(rows_); }  // NOLINT: realloc'd memory, handed to NumPy whole
  TraceBuffer(const TraceBuffer&) = delete;
  TraceBuffer& operator=(const TraceBuffer&) = delete;

  /// Room for `more` rows past those held; false when memory is short. Capacity doubles, so
  /// that the copies of a growing trace cost as much as one more.
  bool reserve(std::uint64_t more) {
    if (size_ + more <= capacity_) return true;
    const std::uint64_t wanted = std::min(most_, std::max(size_ + more, 2 * capacity_));
    return resize(wanted);
  }
  TraceRow* next() noexcept { return rows_ + size_; }
  void grew(std::uint64_t rows) noexcept { size_ += rows; }

  /// The rows as a NumPy array that owns them; the buffer is empty afterwards.
  py::array_t<TraceRow> take() {
    if (size_ == 0) return py::array_t<TraceRow>(0);
    resize(size_);  // giving back what the run did not use; on failure the rows stay as they are
    TraceRow* rows = std::exchange(rows_, nullptr);
    const auto count = static_cast<py::ssize_t>(std::exchange(size_, 0));
    capacity_ = 0;
    const py::capsule owner(rows, [](void* p) { std::free(p); });  // NOLINT: see above
    return py::array_t<TraceRow>({count}, {static_cast<py::ssize_t>(sizeof(TraceRow))}, rows,
                                 owner);
  }

 private:
  bool resize(std::uint64_t rows) {
    void* grown = std::realloc(rows_, rows * sizeof(TraceRow));  // NOLINT: trivial rows
    if (grown == nullptr) return false;
    rows_ = static_cast<TraceRow*>(grown);
    capacity_ = rows;
    return true;
  }

  std::uint64_t most_;
  TraceRow* rows_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint64_t capacity_ = 0;
};

// A thread that asks for the GIL while the interpreter is ending is ended by it with a forced
// unwind (pthread_exit), through frames whose destructors would take the GIL again and end the
// process. Such a thread, a daemon thread in a run, waits for the process's end instead.
[[noreturn]] void waitForProcessEnd() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

/// What the interpreter's end asks of the runs still going in daemon threads: to leave their
/// outputs as they were and wait for the process's end, and what it waits for.
struct Ending {
  std::atomic<bool> asked{false};
  std::atomic<int> runs{0};
};

Ending& ending() {
  static Ending instance;  // one interpreter per process: its end is the process's
  return instance;
}

/// Counts a run in progress for the interpreter's end to wait for.
class CountedRun {
 public:
  CountedRun() { ending().runs.fetch_add(1); }
  ~CountedRun() { leave(); }
  CountedRun(const CountedRun&) = delete;
  CountedRun& operator=(const CountedRun&) = delete;

  /// Drops the run's trace file and waits for the process's end, the GIL released.
  [[noreturn]] void leaveForProcessEnd(TraceFile* file, bool holdingGil) {
    if (file != nullptr) file->discard();
    if (holdingGil) PyEval_SaveThread();
    leave();
    waitForProcessEnd();
  }

 private:
  void leave() noexcept {
    if (!left_) ending().runs.fetch_sub(1);
    left_ = true;
  }
  bool left_ = false;
};

bool interpreterEnding() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

void takeGil(PyThreadState* state) {
  if (interpreterEnding()) waitForProcessEnd();
  try {
    PyEval_RestoreThread(state);
  } catch (abi::__forced_unwind&) {
    waitForProcessEnd();
  }
}

/// Whether a signal handler has raised (Ctrl+C's KeyboardInterrupt); the exception is then set.
/// Signal handlers run only where the GIL is held, in the main thread.
bool signalRaised() {
  if (interpreterEnding()) waitForProcessEnd();
  try {
    const PyGILState_STATE gil = PyGILState_Ensure();
    const bool raised = PyErr_CheckSignals() != 0;
    PyGILState_Release(gil);
    return raised;
  } catch (abi::__forced_unwind&) {
    waitForProcessEnd();
  }
}

/// An exception taken from the interpreter while the run's result is put together, raised
/// again with that result on it.
class PendingError {
 public:
  /// Takes the exception set now, if any.
  void take() {
    if (PyErr_Occurred() == nullptr) return;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    if (trace != nullptr) PyException_SetTraceback(value, trace);
    type_ = py::reinterpret_steal<py::object>(type);
    value_ = py::reinterpret_steal<py::object>(value);
    trace_ = py::reinterpret_steal<py::object>(trace);
  }
  explicit operator bool() const noexcept { return static_cast<bool>(value_); }

  /// Raises it with `result` and its steps as the attributes `result` and `steps`.
  [[noreturn]] void raise(py::object result, std::uint64_t steps) {
    if (PyObject_SetAttrString(value_.ptr(), "result", result.ptr()) != 0 ||
        PyObject_SetAttrString(value_.ptr(), "steps", py::int_(steps).ptr()) != 0) {
      PyErr_Clear();  // an exception that takes no attributes is raised as it is
    }
    PyErr_Restore(type_.release().ptr(), value_.release().ptr(), trace_.release().ptr());
    throw py::error_already_set();
  }

 private:
  py::object type_;
  py::object value_;
  py::object trace_;
};

/// Steps per piece of a run: between pieces the trace grows, and progress is told.
constexpr std::uint64_t kPieceSteps = std::uint64_t{1} << 16;

RunResult runSimulation(Simulation& simulation, const py::handle& steps,
                        const std::optional<std::string>& keys,
                        const std::optional<std::string>& console, bool trace,
                        const std::optional<std::filesystem::path>& traceFile,
                        const py::object& progress) {
  Session& session = simulation.idle();
  // Everything is checked and opened before the session takes any input, so that a refused
  // call leaves the simulation as it was.
  const std::uint64_t count = stepCount(steps);
  std::vector<ScriptedKey> scripted;
  std::string error;
  if (keys.has_value() && !parseKeyScript(*keys, scripted, error)) throw py::value_error(error);
  if (!progress.is_none() && PyCallable_Check(progress.ptr()) == 0) {
    throw py::type_error("progress needs a callable, not " +
                         py::repr(progress).cast<std::string>());
  }
  if (session.ended()) throw std::runtime_error("the program has ended");
  constexpr auto kMostRows = static_cast<std::uint64_t>(PY_SSIZE_T_MAX) / sizeof(TraceRow);
  if (trace && count > kMostRows) {
    PyErr_SetString(PyExc_MemoryError, ("a trace of " + std::to_string(count) +
                                        " steps cannot be held: run with trace=False, or in "
                                        "pieces")
                                           .c_str());
    throw py::error_already_set();
  }
  std::unique_ptr<TraceFile> file;
  if (traceFile.has_value()) {
    file = std::make_unique<TraceFile>(session);
    file->open(*traceFile);
  }
  simulation.give(std::move(scripted), console);

  TraceBuffer rows(count);
  RunResult result;
  PendingError pending;
  {
    const RunningMark mark(simulation);
    CountedRun counted;
    bool raised = false;
    const auto interrupted = [&raised, &simulation] {
      if (ending().asked.load() || simulation.stopAsked.load()) return true;
      if (!raised) raised = signalRaised();
      return raised;
    };
    if (count == 0) {  // no step, and what the program waits for
      const PieceEnd end = session.run(0, nullptr, nullptr, {});
      result.ended = end.ended;
      result.exitCode = end.exitCode;
      result.waiting = waitingName(end.waiting);
    }
    while (result.steps < count) {
      if (ending().asked.load()) counted.leaveForProcessEnd(file.get(), true);
      if (simulation.stopAsked.load()) {
        result.stopped = true;
        break;
      }
      const std::uint64_t piece = std::min(count - result.steps, kPieceSteps);
      if (trace && !rows.reserve(piece)) {
        PyErr_SetString(PyExc_MemoryError,
                        "no memory left for the run's trace: run with "
                        "trace=False, or in pieces");
        break;
      }
      PyThreadState* const saved = PyEval_SaveThread();
      PieceEnd end;
      try {
        end = session.run(piece, trace ? rows.next() : nullptr, file.get(), interrupted);
      } catch (...) {
        takeGil(saved);
        throw;
      }
      if (ending().asked.load()) counted.leaveForProcessEnd(file.get(), false);
      takeGil(saved);
      if (trace) rows.grew(end.steps);
      result.steps += end.steps;
      result.ended = end.ended;
      result.exitCode = end.exitCode;
      result.waiting = waitingName(end.waiting);
      result.stopped = simulation.stopAsked.load() && !raised;
      if (raised || end.steps < piece) break;
      if (!progress.is_none()) {
        try {
          progress(result.steps, count);
        } catch (py::error_already_set& e) {
          e.restore();
          break;
        }
      }
      if (PyErr_CheckSignals() != 0) break;
    }
    pending.take();
  }
  // What ran is kept: the trace file up to the last step, and the trace on any exception.
  if (file) {
    try {
      file->close();
    } catch (py::error_already_set& e) {
      if (!pending) {
        e.restore();
        pending.take();
      }
    }
  }
  if (trace) result.trace = rows.take();
  if (pending) pending.raise(py::cast(result), result.steps);
  return result;
}

std::unique_ptr<Simulation> makeSimulation(int width, int height,
                                           std::optional<std::uint32_t> seed) {
  auto simulation = std::make_unique<Simulation>();
  simulation->session = std::make_unique<Session>(width, height);
  if (seed) simulation->session->setRandomState(calibration::runSeed(*seed, 0));
  simulation->width = width;
  simulation->height = height;
  simulation->seed = seed;
  return simulation;
}

/// Runs a session on without a trace to where `done` steps have finished and `started` begun,
/// as far as it goes; true when it got there.
bool replayTo(Session& session, std::uint64_t done, std::uint64_t started) {
  bool raised = false;  // Ctrl+C stops a long replay too
  const auto interrupted = [&raised] { return raised = raised || signalRaised(); };
  {
    const WithoutGil released;
    while (session.stepsDone() < done && !raised) {
      if (session.run(done - session.stepsDone(), nullptr, nullptr, interrupted).steps == 0) break;
    }
    // Into the step that waited for input, where it waits again.
    if (started > session.stepsStarted() && session.stepsDone() == done && !raised) {
      session.run(1, nullptr, nullptr, interrupted);
    }
  }
  if (raised) throw py::error_already_set();
  return session.stepsDone() == done && session.stepsStarted() == started;
}

/// A simulation rebuilt from its size, seed and inputs, run to where its original stood: the
/// model is deterministic, so that this is the original bit for bit.
std::unique_ptr<Simulation> replayed(int width, int height, std::optional<std::uint32_t> seed,
                                     const std::vector<Input>& inputs, std::uint64_t done,
                                     std::uint64_t started) {
  auto simulation = makeSimulation(width, height, seed);
  const auto refuse = [] {
    throw py::value_error("the saved inputs do not replay to where the simulation stood");
  };
  for (const Input& input : inputs) {
    if (!replayTo(*simulation->session, input.stepsDone, input.stepsStarted)) refuse();
    simulation->give(input.keys, input.console);
  }
  if (!replayTo(*simulation->session, done, started)) refuse();
  return simulation;
}

py::tuple savedState(const Simulation& simulation) {
  const Session& session = simulation.idle();
  py::list inputs;
  for (const Input& input : simulation.inputs) {
    py::list keys;
    for (const ScriptedKey& key : input.keys) {
      keys.append(py::make_tuple(key.step, key.key.code, key.key.scan));
    }
    inputs.append(py::make_tuple(input.stepsDone, input.stepsStarted, keys, input.console));
  }
  return py::make_tuple(1, simulation.width, simulation.height, simulation.seed, inputs,
                        session.stepsDone(), session.stepsStarted());
}

std::unique_ptr<Simulation> restored(const py::tuple& saved) {
  if (saved.size() != 7 || saved[0].cast<int>() != 1) {
    throw py::value_error("not a saved lighttrap simulation");
  }
  std::vector<Input> inputs;
  for (const py::handle item : saved[4].cast<py::list>()) {
    const auto entry = item.cast<py::tuple>();
    Input input;
    input.stepsDone = entry[0].cast<std::uint64_t>();
    input.stepsStarted = entry[1].cast<std::uint64_t>();
    for (const py::handle key : entry[2].cast<py::list>()) {
      const auto k = key.cast<py::tuple>();
      input.keys.push_back(
          ScriptedKey{k[0].cast<std::uint64_t>(),
                      Keystroke{k[1].cast<std::uint8_t>(), k[2].cast<std::uint8_t>()}});
    }
    input.console = entry[3].cast<std::optional<std::string>>();
    inputs.push_back(std::move(input));
  }
  return replayed(saved[1].cast<int>(), saved[2].cast<int>(),
                  saved[3].cast<std::optional<std::uint32_t>>(), inputs,
                  saved[5].cast<std::uint64_t>(), saved[6].cast<std::uint64_t>());
}

py::dict stateDict(const SimulationState& s) {
  py::dict d;
  d["graphDriver"] = s.graphDriver;
  d["graphMode"] = s.graphMode;
  d["maxX"] = s.maxX;
  d["centerX"] = s.centerX;
  d["maxY"] = s.maxY;
  d["centerY"] = s.centerY;
  d["stepCount"] = s.stepCount;
  d["beamHeight"] = s.beamHeight;
  d["beadPixelX"] = s.beadPixelX;
  d["beadPixelY"] = s.beadPixelY;
  d["arrowLength"] = s.arrowLength;
  d["arrowX"] = s.arrowX;
  d["arrowY"] = s.arrowY;
  d["beadRadius"] = s.beadRadius;
  d["crossingCount"] = s.crossingCount;
  d["reflectEvery"] = s.reflectEvery;
  d["dualBeams"] = s.dualBeams;
  d["collimated"] = s.collimated;
  d["menuShown"] = s.menuShown;
  d["beadX"] = s.beadX.toDouble();
  d["beadY"] = s.beadY.toDouble();
  d["beamWidth"] = s.beamWidth.toDouble();
  d["forceX"] = s.forceX.toDouble();
  d["forceY"] = s.forceY.toDouble();
  d["arrowAngle"] = s.arrowAngle.toDouble();
  d["targetX"] = s.targetX.toDouble();
  d["targetY"] = s.targetY.toDouble();
  d["reflectFraction"] = s.reflectFraction.toDouble();
  d["lastKey"] = s.lastKey;
  d["randomState"] = s.randomState;
  return d;
}

py::array_t<PhotonRow> photonArray(const SimulationState& s) {
  py::array_t<PhotonRow> photons(kSlotCount);
  PhotonRow* out = photons.mutable_data();
  for (int i = 0; i < kSlotCount; ++i) {
    const Photon& p = s.photons[static_cast<std::size_t>(i)];
    PhotonRow& row = out[i];
    row.slot = static_cast<std::int16_t>(i + kFirstSlot);
    row.color = p.color;
    row.dirX = p.dirX.toDouble();
    row.dirY = p.dirY.toDouble();
    for (int k = 0; k < kTrailLength; ++k) {
      row.trail[k][0] = p.trail[static_cast<std::size_t>(k)].x.toDouble();
      row.trail[k][1] = p.trail[static_cast<std::size_t>(k)].y.toDouble();
    }
    row.head = p.head;
    row.inside = p.inside;
  }
  return photons;
}

py::array readOnly(py::array array) {
  array.attr("setflags")(py::arg("write") = false);
  return array;
}

}  // namespace

WithoutGil::~WithoutGil() {
  takeGil(state_);
}

void raiseOSError(const std::string& message) {
  PyErr_SetString(PyExc_OSError, message.c_str());
  throw py::error_already_set();
}

void bindSimulation(py::module_& m) {
  PYBIND11_NUMPY_DTYPE(TraceRow, step, stepCount, beadX, beadY, targetX, targetY, crossingCount,
                       crossingTotal);
  PYBIND11_NUMPY_DTYPE(PhotonRow, slot, color, dirX, dirY, trail, head, inside);

  py::array_t<std::uint8_t> palette({static_cast<py::ssize_t>(kPalette.size()), py::ssize_t{3}});
  for (std::size_t i = 0; i < kPalette.size(); ++i) {
    palette.mutable_at(i, 0) = kPalette[i].r;
    palette.mutable_at(i, 1) = kPalette[i].g;
    palette.mutable_at(i, 2) = kPalette[i].b;
  }
  m.attr("PALETTE") = readOnly(palette);
  // Runs left in daemon threads at the interpreter's end stop at their next step and leave
  // their trace files as they were; the wait is bounded, so that nothing holds up the end.
  py::module_::import("atexit").attr("register")(py::cpp_function([] {
    ending().asked.store(true);
    const py::gil_scoped_release release;  // a run may need the GIL to see it
    for (int i = 0; i < 2000 && ending().runs.load() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }));
  m.attr("TRACE_DTYPE") = py::dtype::of<TraceRow>();
  m.attr("PHOTON_DTYPE") = py::dtype::of<PhotonRow>();

  py::class_<RunResult>(m, "RunResult", R"(How one call of Simulation.run ended.

Attributes:
    steps: steps finished in this run.
    ended: whether the program has ended (on "q", or a typed value that is not a number).
    exit_code: the program's exit code once it has ended (0, or 106 for a bad number); None
        while it runs on.
    waiting: "key" when the program waits for a key, "console" when it waits for a console
        line, None otherwise. Press a key or type a line, then run on.
    stopped: whether Simulation.stop() ended it early.
    trace: the per-step trace of this run, a structured array of TRACE_DTYPE, one row per
        finished step; None when the run was asked for no trace. Its fields are the headless
        tool's trace and one more:
          step: the step's number, the steps finished before it since start-up, so that the
            traces of successive runs join into one;
          stepCount: the program's cycle counter, 0..800 (one cycle is 801 steps), as the
            state holds it; not a step number;
          beadX, beadY, targetX, targetY: the bead and its target after the step;
          crossingCount: the program's count of bead-surface crossings, a 16-bit signed
            integer that wraps from 32767 to -32768, as the state holds it;
          crossingTotal: every crossing since start-up, unwrapped (not in the tool's trace).

A RunResult pickles, so that it can come back from a process pool or a Dask worker.)")
      .def_readonly("steps", &RunResult::steps, "Steps finished in this run.")
      .def_readonly("ended", &RunResult::ended, "Whether the program has ended.")
      .def_readonly("exit_code", &RunResult::exitCode,
                    "The exit code once the program has ended (0 or 106), else None.")
      .def_readonly("waiting", &RunResult::waiting,
                    "'key' or 'console' when the program waits for that input, else None.")
      .def_readonly("stopped", &RunResult::stopped, "Whether Simulation.stop() ended it early.")
      .def_readonly("trace", &RunResult::trace,
                    "The per-step trace of this run (structured array of TRACE_DTYPE), or None.")
      .def(py::pickle(
          [](const RunResult& r) {
            return py::make_tuple(r.steps, r.ended, r.exitCode, r.waiting, r.stopped, r.trace);
          },
          [](const py::tuple& t) {
            if (t.size() != 6) throw std::runtime_error("not a pickled RunResult");
            RunResult r;
            r.steps = t[0].cast<std::uint64_t>();
            r.ended = t[1].cast<bool>();
            r.exitCode = t[2].cast<std::optional<int>>();
            r.waiting = t[3].cast<std::optional<std::string>>();
            r.stopped = t[4].cast<bool>();
            r.trace = t[5];
            return r;
          }))
      .def("__repr__", [](const RunResult& r) {
        std::string text = "RunResult(steps=" + std::to_string(r.steps);
        if (r.ended) {
          text += ", ended, exit_code=" + (r.exitCode ? std::to_string(*r.exitCode) : "None");
        }
        if (r.waiting)
          text += ", waiting for a " + *r.waiting + (*r.waiting == "console" ? " line" : "");
        if (r.stopped) text += ", stopped";
        return text + ")";
      });

  py::class_<Simulation>(m, "Simulation", R"(The program on an in-memory screen, run in pieces.

Simulation(size) starts the program as it starts: the start values, and the short menu on a
screen of the given size. Keys and console lines go in with press and type (or with run's
keys and console), and run(steps) lets it go on. The same key scripts give the same state,
screen and trace as the headless tool, bit for bit.

Runs release the GIL: simulations in different threads run at once. One simulation is used by
one thread at a time; a call while another thread runs it raises RuntimeError.)")
      .def(py::init([](const py::object& size, const py::object& seed) {
             const auto [width, height] = screenSize(size);
             std::optional<std::uint32_t> mixed;
             if (!seed.is_none()) {
               const std::optional<py::int_> whole = wholeNumber(seed);
               if (!whole) {
                 throw py::type_error("seed needs a whole number, not " +
                                      py::repr(seed).cast<std::string>());
               }
               int overflow = 0;
               const long long value = PyLong_AsLongLongAndOverflow(whole->ptr(), &overflow);
               if (overflow != 0 || value < 0 || value > 0xFFFFFFFFLL) {
                 throw py::value_error("seed: " + py::repr(*whole).cast<std::string>() +
                                       " is not in the range 0 to 4294967295");
               }
               mixed = static_cast<std::uint32_t>(value);
             }
             return makeSimulation(width, height, mixed);
           }),
           py::arg("size") = py::make_tuple(640, 480), py::kw_only(), py::arg("seed") = py::none(),
           R"(Starts the program on a screen of size (width, height), or "WxH"; sides 1..8192.

seed: None (the default) keeps the program's random source as it is, never seeded, so that
    every run is the program's own, bit for bit. A whole number 0..4294967295 starts the
    source where the calibration's first run of that seed starts it (the calibration's seed
    mix): independent realisations of the same keys, which the program itself cannot give.

Raises ValueError for a size or seed out of range, TypeError for one of another kind.)")
      .def(
          "press",
          [](Simulation& simulation, const py::args& keys) {
            std::vector<ScriptedKey> pressed;
            for (const py::handle& key : keys) {
              if (!py::isinstance<py::str>(key)) {
                throw py::type_error("a key is named by a str, not " +
                                     py::repr(key).cast<std::string>());
              }
              pressed.push_back(ScriptedKey{0, namedKey(key.cast<std::string>())});
            }
            Session& session = simulation.idle();
            if (session.ended()) throw std::runtime_error("the program has ended");
            simulation.give(std::move(pressed), std::nullopt);
          },
          R"(Presses keys, in order, named as in the headless tool's key scripts.

A name is one printable character ("w", "q"), Up Down Left Right Home End PgUp PgDn Ins Del
Enter Esc Space Backspace Tab, F1..F12 with an optional Alt+, Ctrl+ or Shift+, Alt+LETTER,
Ctrl+LETTER, scan=N or byte=N. The keys enter the keyboard before the next step (at most 16
wait there, as on a PC; more are dropped), or at once if the program is waiting for a key.
Nothing runs until run is called. Raises ValueError for a name that names no key, and
RuntimeError once the program has ended.)")
      .def(
          "type",
          [](Simulation& simulation, const std::string& text) {
            Session& session = simulation.idle();
            if (session.ended()) throw std::runtime_error("the program has ended");
            simulation.give({}, text);
          },
          py::arg("text"),
          R"(Types console text for the reflection prompt: one or more lines, "\n" between them.

An unfinished last line is ended, so type("0.02") answers one prompt. A line that is not a
number ends the program with exit code 106 when it is read, as the program does.)")
      .def(
          "run",
          [](Simulation& simulation, const py::object& steps,
             const std::optional<std::string>& keys, const std::optional<std::string>& console,
             bool trace, const std::optional<std::filesystem::path>& traceFile,
             const py::object& progress) {
            return runSimulation(simulation, steps, keys, console, trace, traceFile, progress);
          },
          py::arg("steps"), py::arg("keys") = py::none(), py::arg("console") = py::none(),
          py::kw_only(), py::arg("trace") = true, py::arg("trace_file") = py::none(),
          py::arg("progress") = py::none(),
          R"(Runs at most `steps` steps and returns a RunResult.

The run ends early when the program ends ("q", or a typed value that is not a number) or
waits for a key or a console line that has not been given; the result says which.

Args:
    steps: the most steps to run, a whole number (int or a NumPy integer).
    keys: a key script of "STEP:KEY" tokens, the grammar of the headless tool, STEP counted
        from this run's first step; keys due after this run's last step wait for later runs.
    console: console text for the reflection prompt, as for type().
    trace: record the per-step trace in RunResult.trace (grown as the run goes).
    trace_file: also write the trace as the headless tool's --trace does (a CSV, replaced
        only when the run has ended); steps count from start-up.
    progress: a callable, called as progress(steps_run, steps) every 65536 steps, with the
        GIL held (tqdm: progress=lambda done, total: bar.update(done - bar.n)); an exception
        it raises ends the run.

The GIL is released while the program runs. Simulation.stop() from another thread ends the
run at its next step (RunResult.stopped). Ctrl+C ends it too and raises KeyboardInterrupt;
what ran is kept: the trace file is written up to the last step, and the exception carries
the run's RunResult as `result` and its step count as `steps`, as do a progress callback's
exception and the OSError of a trace file that could not be written (the simulation stays
where the run ended). Raises ValueError for a bad step count or key script, OSError when
the trace file cannot be opened, RuntimeError once the program has ended.)")
      .def(
          "stop", [](Simulation& simulation) { simulation.stopAsked.store(true); },
          R"(Ends the run in progress at its next step, or the next run at once when none is.

For another thread than the one in run(); the run then returns with RunResult.stopped.)")
      .def_property_readonly(
          "state",
          [](const Simulation& simulation) { return stateDict(simulation.idle().state()); },
          R"(The state as a dict: the fields of the headless tool's state JSON, in its order, the
photons left out (see photons). Reals are the stored values, exactly.)")
      .def_property_readonly(
          "photons",
          [](const Simulation& simulation) { return photonArray(simulation.idle().state()); },
          R"(The 401 photon slots as a structured array of PHOTON_DTYPE: slot (-200..200), color,
dirX, dirY, trail (11 x 2: x, y), head (the newest trail point), inside. A copy.)")
      .def_property_readonly(
          "screen",
          [](const py::object& self) {
            const Simulation& simulation = self.cast<const Simulation&>();
            const Raster& screen = simulation.idle().screen();
            const auto width = static_cast<py::ssize_t>(screen.width());
            const auto height = static_cast<py::ssize_t>(screen.height());
            return readOnly(py::array(py::dtype::of<std::uint8_t>(), {height, width},
                                      {width, py::ssize_t{1}}, screen.pixels(), self));
          },
          R"(The screen as a read-only (height, width) uint8 array of palette indices (0..15).

A view of the program's own screen, not a copy: it shows the screen as it is now, and changes
as the simulation runs. PALETTE[sim.screen] gives it in RGB.)")
      .def(
          "save_state",
          [](const Simulation& simulation, const std::filesystem::path& path) {
            const SimulationState& state = simulation.idle().state();
            writeOutput(path, [&state](std::FILE* out, std::string& /*error*/) {
              writeStateJson(out, state);
              return true;
            });
          },
          py::arg("path"),
          R"(Writes the state JSON that the headless tool's --state writes ("-" standard output).

The file is replaced only once all of it is written. Raises OSError when it cannot be.)")
      .def(
          "save_png",
          [](const Simulation& simulation, const std::filesystem::path& path) {
            const Raster& screen = simulation.idle().screen();
            writeOutput(path, [&screen](std::FILE* out, std::string& error) {
              return writePng(out, screen, error);
            });
          },
          py::arg("path"),
          R"(Writes the screen as the 8-bit palette PNG that the headless tool's --screen writes.

The file is replaced only once all of it is written. Raises OSError when it cannot be.)")
      .def_property_readonly(
          "size",
          [](const Simulation& simulation) {
            return py::make_tuple(simulation.width, simulation.height);
          },
          "The screen's (width, height).")
      .def_property_readonly(
          "steps_done",
          [](const Simulation& simulation) { return simulation.session->stepsDone(); },
          "Steps finished since start-up; readable while another thread runs the simulation.")
      .def_property_readonly(
          "ended", [](const Simulation& simulation) { return simulation.idle().ended(); },
          "Whether the program has ended.")
      .def_property_readonly(
          "exit_code", [](const Simulation& simulation) { return simulation.idle().exitCode(); },
          "The exit code once the program has ended (0 or 106), else None.")
      .def_property_readonly(
          "waiting",
          [](const Simulation& simulation) { return waitingName(simulation.idle().waiting()); },
          "'key' or 'console' when the program waits for input not yet given, else None.")
      .def(py::pickle([](const Simulation& simulation) { return savedState(simulation); },
                      [](const py::tuple& saved) { return restored(saved); }))
      .def(
          "save",
          [](const Simulation& simulation, const std::filesystem::path& path) {
            const py::object json = py::module_::import("json");
            const std::string text =
                py::str(json.attr("dumps")(savedState(simulation))).cast<std::string>() + "\n";
            writeOutput(path, [&text](std::FILE* out, std::string& /*error*/) {
              return std::fwrite(text.data(), 1, text.size(), out) == text.size();
            });
          },
          py::arg("path"),
          R"(Writes what Simulation.load needs to make this simulation again, bit for bit.

The file (JSON) holds the size, the seed and the input given, with where each was given: a
few hundred bytes, whatever the steps. The file is replaced only once all of it is written;
raises OSError when it cannot be. save_state writes the headless tool's state JSON instead.)")
      .def_static(
          "load",
          [](const std::filesystem::path& path) {
            const py::object json = py::module_::import("json");
            py::object saved;
            try {
              const py::object file = py::module_::import("io").attr("open")(
                  py::str(path.string()), "r", py::arg("encoding") = "utf-8");
              saved = json.attr("load")(file);
              file.attr("close")();
            } catch (py::error_already_set& e) {
              if (e.matches(PyExc_OSError)) throw;
              throw py::value_error(path.string() + ": not a saved lighttrap simulation");
            }
            // JSON has lists where the saved state has tuples.
            const py::object tuples = py::module_::import("builtins").attr("tuple");
            const auto asTuple = [&](const py::handle& v) { return tuples(v); };
            const auto refuse = [&path] {
              return py::value_error(path.string() + ": not a saved lighttrap simulation");
            };
            py::tuple state;
            try {
              py::list all = saved.cast<py::list>();
              if (all.size() != 7) throw refuse();
              py::list inputs;
              for (const py::handle input : all[4].cast<py::list>()) {
                const py::list fields = input.cast<py::list>();
                if (fields.size() != 4) throw refuse();
                py::list keys;
                for (const py::handle key : fields[2].cast<py::list>()) keys.append(asTuple(key));
                inputs.append(py::make_tuple(fields[0], fields[1], keys, fields[3]));
              }
              all[4] = inputs;
              state = asTuple(all).cast<py::tuple>();
            } catch (py::cast_error&) {
              throw refuse();
            } catch (py::error_already_set&) {
              throw refuse();
            }
            try {
              return restored(state);
            } catch (py::cast_error&) {
              throw refuse();
            }
          },
          py::arg("path"),
          R"(The simulation a file of Simulation.save describes, where it stood, bit for bit.

It is made again by replaying its input, which takes as long as the run took without a
trace. Raises OSError when the file cannot be read, ValueError when it is not such a file.)")
      .def(
          "copy", [](const Simulation& simulation) { return restored(savedState(simulation)); },
          R"(An independent simulation where this one stands, bit for bit: state, photons, screen,
keyboard, queued input and steps.

A simulation is its size, its seed and the input it was given, where it was given: a copy
(and a pickle, which holds just these) replays them, so that it costs as long as the run
took without a trace (about 2.3 us a step). Raises RuntimeError while another thread runs it.)")
      .def("__copy__",
           [](const Simulation& simulation) { return restored(savedState(simulation)); })
      .def("__deepcopy__",
           [](const Simulation& simulation, const py::dict& /*memo*/) {
             return restored(savedState(simulation));
           })
      .def("__repr__", [](const Simulation& simulation) {
        return "Simulation(size=(" + std::to_string(simulation.width) + ", " +
               std::to_string(simulation.height) +
               "), steps_done=" + std::to_string(simulation.session->stepsDone()) + ")";
      });
}

}  // namespace lighttrap::python
