#include "headless/options.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "common/printable.hpp"
#include "headless/key_script.hpp"

namespace lighttrap {

namespace {

/// One option of the command line: its name, its value's kind and what it does, for the parser,
/// --help and the man page alike.
struct OptionEntry {
  const char* name;
  const char* value;  ///< empty for an option without a value
  const char* text;
};

constexpr OptionEntry kOptionTable[] = {
    {"--steps", "N", "run at most N steps (fewer if \"q\" is read); required."},
    {"--keys", "\"TOKENS\"",
     "STEP:KEY tokens; KEY enters the keyboard before run step STEP (0-based); at most 16 keys "
     "wait there, more are dropped, as on a PC. KEY: a printable character, Up Down Left Right "
     "Home End PgUp PgDn Ins Del Enter Esc Space Backspace Tab, F1..F12 (optionally Alt+ Ctrl+ "
     "Shift+), Alt+LETTER, Ctrl+LETTER, scan=N (code 0 then N), byte=N (raw code N)."},
    {"--keys-file", "FILE|-",
     "the key script from a file (\"-\" for standard input), for scripts past the 128 KiB a "
     "single argument may hold; at most 16 MiB."},
    {"--console", "\"TEXT\"", "console text for the reflection prompt; \\n ends a line."},
    {"--console-file", "FILE|-",
     "the console text from a file (\"-\" for standard input); at most 16 MiB."},
    {"--size", "WxH", "screen size, default 640x480."},
    {"--state", "FILE|-", "the final state as JSON (\"-\" for standard output)."},
    {"--screen", "FILE.png", "the final screen as an 8-bit palette PNG."},
    {"--trace", "FILE.csv",
     "one CSV line per step: step,stepCount,beadX,beadY,targetX,targetY,crossingCount."},
    {"--help", "", "print this help and exit."},
    {"--version", "", "print the version and exit."},
};

/// Wraps text into lines of at most `width` characters, each opened by `indent`.
std::string wrapped(const std::string& text, const std::string& indent, std::size_t width) {
  std::string out;
  std::string line = indent;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (line.size() > indent.size() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line = indent;
    }
    if (line.size() > indent.size()) line += ' ';
    line += word;
    at = end + 1;
  }
  return out + line + "\n";
}

}  // namespace

std::string headlessUsage() {
  std::string usage =
      "usage: lighttrap-headless --steps N [--keys \"TOKENS\" | --keys-file FILE|-]\n"
      "                          [--console \"TEXT\" | --console-file FILE|-] [--size WxH]\n"
      "                          [--state FILE|-] [--screen FILE.png] [--trace FILE.csv]\n"
      "\n"
      "Runs lighttrap without a window, unpaced, for at most N steps (fewer if \"q\" is read).\n"
      "Each option may be given once.\n";
  for (const OptionEntry& option : kOptionTable) {
    usage += "  " + std::string(option.name);
    if (*option.value != '\0') usage += " " + std::string(option.value);
    usage += "\n" + wrapped(option.text, "      ", 80);
  }
  usage +=
      "Each output file is replaced only when complete; until then the old one stays.\n"
      "\"-\", /dev/stdout, /dev/fd/N and other names of an open descriptor, devices and pipes\n"
      "are written directly.\n"
      "Exit codes: 0 done, 106 a typed value was not a number, 2 bad usage,\n"
      "            3 an output could not be opened or written, or memory ran out\n"
      "              (nothing was replaced),\n"
      "            128 + N stopped by signal N (130 SIGINT, 143 SIGTERM; nothing was replaced).\n";
  return usage;
}

std::string headlessOptionsManual() {
  // roff: "\-" for a hyphen, "\e" for a backslash, "\(dq" for a quote.
  const auto roff = [](const char* text) {
    std::string out;
    for (const char* c = text; *c != '\0'; ++c) {
      if (*c == '\\') {
        out += "\\e";
      } else if (*c == '-') {
        out += "\\-";
      } else if (*c == '"') {
        out += "\\(dq";
      } else {
        out += *c;
      }
    }
    return out;
  };
  std::string page;
  for (const OptionEntry& option : kOptionTable) {
    if (*option.value == '\0') {
      page += ".TP\n.B " + roff(option.name);
    } else {
      page += ".TP\n.BI " + roff(option.name) + " \" " + roff(option.value) + "\"";
    }
    page += "\n" + roff(option.text) + "\n";
  }
  return page;
}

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
    if (arg == "--version") {
      options.version = true;
      return true;
    }
    // Every other option of the table takes a value.
    bool known = false;
    for (const OptionEntry& option : kOptionTable) {
      known = known || (arg == option.name && *option.value != '\0');
    }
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
