#include "headless/options.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "common/printable.hpp"
#include "headless/key_script.hpp"

namespace lighttrap {

const char* const kHeadlessUsage =
    "usage: lighttrap-headless --steps N [--keys \"TOKENS\" | --keys-file FILE|-]\n"
    "                          [--console \"TEXT\" | --console-file FILE|-] [--size WxH]\n"
    "                          [--state FILE|-] [--screen FILE.png] [--trace FILE.csv]\n"
    "\n"
    "Runs lighttrap without a window, unpaced, for at most N steps (fewer if \"q\" is read).\n"
    "Each option may be given once.\n"
    "  --keys     STEP:KEY tokens; KEY enters the keyboard before run step STEP (0-based);\n"
    "             at most 16 keys wait there, more are dropped, as on a PC.\n"
    "             KEY: a printable character, Up Down Left Right Home End PgUp PgDn Ins Del\n"
    "             Enter Esc Space Backspace Tab, F1..F12 (optionally Alt+ Ctrl+ Shift+),\n"
    "             Alt+LETTER, Ctrl+LETTER, scan=N (code 0 then N), byte=N (raw code N).\n"
    "  --console  console text for the reflection prompt; \\n ends a line.\n"
    "  --keys-file, --console-file  the same from a file (\"-\" for standard input), for\n"
    "             scripts past the 128 KiB a single argument may hold; at most 16 MiB each.\n"
    "  --size     screen size, default 640x480.\n"
    "  --state    the final state as JSON (\"-\" for standard output).\n"
    "  --screen   the final screen as an 8-bit palette PNG.\n"
    "  --trace    one CSV line per step: step,stepCount,beadX,beadY,targetX,targetY,crossingCount\n"
    "Each output file is replaced only when complete; until then the old one stays.\n"
    "\"-\", /dev/stdout, /dev/fd/N and other names of an open descriptor, devices and pipes\n"
    "are written directly.\n"
    "Exit codes: 0 done, 106 a typed value was not a number, 2 bad usage,\n"
    "            3 an output could not be opened or written, or memory ran out\n"
    "              (nothing was replaced),\n"
    "            128 + N stopped by signal N (130 SIGINT, 143 SIGTERM; nothing was replaced).\n";

namespace {

bool parseSize(const std::string& text, int& width, int& height) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos) return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  const auto [wEnd, wError] = std::from_chars(begin, begin + x, width);
  const auto [hEnd, hError] = std::from_chars(begin + x + 1, end, height);
  return x > 0 && wError == std::errc{} && wEnd == begin + x && hError == std::errc{} &&
         hEnd == end && x + 1 < text.size() && width >= 1 && height >= 1 &&
         width <= kMaxScreenSide && height <= kMaxScreenSide;
}

}  // namespace

bool parseHeadlessOptions(const std::vector<std::string>& args, HeadlessOptions& options,
                          std::string& error) {
  bool haveSteps = false;
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return true;
    }
    static constexpr const char* kWithValue[] = {"--steps",   "--keys",         "--keys-file",
                                                 "--console", "--console-file", "--size",
                                                 "--state",   "--screen",       "--trace"};
    bool known = false;
    for (const char* name : kWithValue) known = known || arg == name;
    if (!known) {
      error = "unknown argument " + quoted(arg);
      return false;
    }
    // Which of two values was meant is anyone's guess, so a repeat is refused.
    if (std::find(seen.begin(), seen.end(), arg) != seen.end()) {
      error = arg + " given twice";
      return false;
    }
    seen.push_back(arg);
    if (i + 1 == args.size()) {
      error = arg + " needs a value";
      return false;
    }
    const std::string& value = args[++i];
    if (arg == "--steps") {
      const char* end = value.data() + value.size();
      const auto [at, parseError] = std::from_chars(value.data(), end, options.steps);
      if (value.empty() || parseError != std::errc{} || at != end) {
        error = "--steps needs a whole number of steps, not " + quoted(value);
        return false;
      }
      haveSteps = true;
    } else if (arg == "--keys") {
      if (!parseKeyScript(value, options.keys, error)) return false;
    } else if (arg == "--console") {
      options.console = unescapeConsole(value);
    } else if (arg == "--size") {
      if (!parseSize(value, options.width, options.height)) {
        error = "--size needs WxH with sides 1.." + std::to_string(kMaxScreenSide) + ", not " +
                quoted(value);
        return false;
      }
    } else if (value.empty()) {
      error = arg + " needs a file name";
      return false;
    } else if (arg == "--keys-file") {
      options.keysFile = value;
    } else if (arg == "--console-file") {
      options.consoleFile = value;
    } else if (arg == "--state") {
      options.statePath = value;
    } else if (arg == "--screen") {
      options.screenPath = value;
    } else {
      options.tracePath = value;
    }
  }
  if (!haveSteps) {
    error = "--steps N is required";
    return false;
  }
  for (const auto& [text, file] :
       {std::pair{"--keys", "--keys-file"}, std::pair{"--console", "--console-file"}}) {
    if (std::find(seen.begin(), seen.end(), text) != seen.end() &&
        std::find(seen.begin(), seen.end(), file) != seen.end()) {
      error = std::string(text) + " and " + file + " both give the text";
      return false;
    }
  }
  if (options.keysFile == "-" && options.consoleFile == "-") {
    error = "--keys-file and --console-file cannot both read standard input";
    return false;
  }
  return true;
}

namespace {

bool readWhole(const std::string& path, std::FILE* standardInput, std::string& text,
               std::string& error) {
  std::FILE* in = path == "-" ? standardInput : std::fopen(path.c_str(), "rb");
  const std::string name = path == "-" ? "standard input" : printable(path);
  if (in == nullptr) {
    error = "cannot read " + name + ": " + std::strerror(errno);
    return false;
  }
  text.clear();
  std::array<char, 65536> buffer{};
  std::size_t got = 0;
  // One byte past the cap tells a file that is too long from one that just fits.
  while (text.size() <= kMaxScriptBytes &&
         (got = std::fread(buffer.data(), 1,
                           std::min(buffer.size(), kMaxScriptBytes + 1 - text.size()), in)) > 0) {
    text.append(buffer.data(), got);
  }
  const bool ok = std::ferror(in) == 0;
  const int reason = errno;
  if (in != standardInput) std::fclose(in);
  if (!ok) {
    error = "cannot read " + name + ": " + std::strerror(reason);
    return false;
  }
  if (text.size() > kMaxScriptBytes) {
    error = name + " holds more than " + std::to_string(kMaxScriptBytes >> 20) +
            " MiB, the most a key script or console text may";
    return false;
  }
  return true;
}

}  // namespace

bool readScriptFiles(HeadlessOptions& options, std::FILE* standardInput, std::string& error) {
  std::string text;
  if (options.keysFile.has_value()) {
    if (!readWhole(*options.keysFile, standardInput, text, error)) return false;
    if (!parseKeyScript(text, options.keys, error)) {
      error = (*options.keysFile == "-" ? std::string("standard input")
                                        : printable(*options.keysFile)) +
              ": " + error;
      return false;
    }
  }
  if (options.consoleFile.has_value()) {
    if (!readWhole(*options.consoleFile, standardInput, text, error)) return false;
    options.console = unescapeConsole(text);
  }
  return true;
}

}  // namespace lighttrap
