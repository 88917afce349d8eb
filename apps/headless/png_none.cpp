// The screen output of a build without libpng (WebAssembly): --screen is refused.
#include "headless/outputs.hpp"

namespace lighttrap {

bool writePng(std::FILE* /*out*/, const Raster& /*screen*/, std::string& error) {
  error = "--screen is not available in this build (no PNG writer)";
  return false;
}

}  // namespace lighttrap
