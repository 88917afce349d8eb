// The module's parts, each binding one room to Python, and the errors they raise alike.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace lighttrap::python {

/// Releases the GIL while C++ computes. Taken back at the interpreter's end, when Python would
/// end the thread under this destructor and so the process, the thread waits for the process's
/// end instead (a daemon thread's fate in Python).
class WithoutGil {
 public:
  WithoutGil() : state_(PyEval_SaveThread()) {}
  ~WithoutGil();
  WithoutGil(const WithoutGil&) = delete;
  WithoutGil& operator=(const WithoutGil&) = delete;

 private:
  PyThreadState* state_;
};

/// Raises OSError with a tool's message about a file.
[[noreturn]] void raiseOSError(const std::string& message);

/// Simulation, RunResult, the key names and the palette.
void bindSimulation(pybind11::module_& module);
/// The estimators on traces and the calibration method, in the submodule `calib`.
void bindCalib(pybind11::module_& module);

}  // namespace lighttrap::python
