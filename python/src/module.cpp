// The compiled part of the lighttrap package: the program and the calibration as Python sees them.
#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "lighttrap_version.hpp"

PYBIND11_MODULE(_core, module) {
  module.doc() =
      "The lighttrap model as the headless and calibration tools run it; use the lighttrap "
      "package, which re-exports what is here.";
  // The project's version, which the package gives as lighttrap.__version__.
  module.attr("__version__") = lighttrap::kProjectVersion;
  lighttrap::python::bindSimulation(module);
#ifdef LIGHTTRAP_PYTHON_CALIB
  lighttrap::python::bindCalib(module);
#endif
}
