// Fuzzes the headless tool's key script: any text either parses into keys ordered by step, one
// per token, or is refused with a reason; and console text unescapes without surprises.
#include <cstdint>
#include <string>
#include <vector>

#include "headless/key_script.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<lighttrap::ScriptedKey> keys;
  std::string error;
  if (lighttrap::parseKeyScript(text, keys, error)) {
    std::size_t tokens = 0;
    bool inToken = false;
    for (const char c : text) {
      const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
      if (!space && !inToken) ++tokens;
      inToken = !space;
    }
    if (keys.size() != tokens) __builtin_trap();
    for (std::size_t i = 1; i < keys.size(); ++i) {
      if (keys[i - 1].step > keys[i].step) __builtin_trap();
    }
  } else if (error.empty()) {
    __builtin_trap();
  }
  const std::string console = lighttrap::unescapeConsole(text);
  if (console.size() > text.size()) __builtin_trap();
  return 0;
}
