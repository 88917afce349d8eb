#include "calibration/sweep.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "common/printable.hpp"

namespace lighttrap::calibration {

namespace {

using Json = nlohmann::ordered_json;

/// Quotes a word for a POSIX shell when it needs it. '=' is quoted too: a first word with one
/// would be read as an assignment.
std::string shellWord(const std::string& w) {
  if (!w.empty() && w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                        "0123456789-_.,:/+") == std::string::npos) {
    return w;
  }
  std::string q = "'";
  for (char ch : w) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return q + "'";
}

/// The arguments that make a setup, and the seed: a group of the merge differs from another in
/// these alone when their plans agree.
constexpr std::array kSetupArguments{"--beams",      "--width-presses", "--beam-width",
                                     "--collimated", "--beam-height",   "--axis"};
/// The arguments that take no value.
constexpr std::array kFlags{"--collimated", "--save-traces"};

bool isFlag(const std::string& name) {
  for (const char* f : kFlags) {
    if (name == f) return true;
  }
  return false;
}
bool isSetup(const std::string& name) {
  for (const char* s : kSetupArguments) {
    if (name == s) return true;
  }
  return false;
}

const char* typeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "true or false";
    case Json::value_t::discarded: return "nothing";
    case Json::value_t::binary: return "binary data";
    default: return "a number";
  }
}

/// The checked fields of one piece.
struct Checked {  // NOLINT(bugprone-exception-escape): the ordered json moves may allocate
  std::string version;
  std::uint32_t seed = 0;
  Json setup;                                             ///< without the seed
  std::vector<std::pair<std::string, std::string>> plan;  ///< every argument but the seed
  std::vector<std::string> arguments;                     ///< without the seed, as written
  struct Entry {
    std::string method;
    std::optional<double> value, error;
    std::optional<std::string> doubt;  ///< why the value is not to be trusted: not pooled
    std::uint32_t seed = 0;
  };
  std::vector<Entry> agreement;
};

/// Why a field is unusable, naming the piece and the field's path.
struct FieldError {
  std::string text;
};

[[noreturn]] void refuse(const MergePiece& piece, const std::string& field,
                         const std::string& why) {
  throw FieldError{piece.name + ": " + field + ": " + why};
}

const Json& member(const MergePiece& piece, const Json& object, const std::string& path,
                   const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) refuse(piece, path + key, "missing");
  return *it;
}

std::optional<double> numberOrNull(const MergePiece& piece, const Json& j,
                                   const std::string& path) {
  if (j.is_null()) return std::nullopt;
  if (!j.is_number()) refuse(piece, path, std::string("a number or null, not ") + typeName(j));
  const double v = j.get<double>();
  if (!std::isfinite(v)) refuse(piece, path, "not a finite number");
  return v;
}

Checked check(const MergePiece& piece) {
  const Json& s = piece.summary;
  if (!s.is_object()) refuse(piece, "the summary", std::string("an object, not ") + typeName(s));
  Checked c;
  const Json& tool = member(piece, s, "", "tool");
  if (!tool.is_string() || tool.get<std::string>() != "lighttrap-calibrate") {
    refuse(piece, "tool", "not a lighttrap-calibrate summary");
  }
  if (s.contains("groups")) {
    refuse(piece, "groups", "a merged summary: merge the calibrations it was made from");
  }
  const Json& version = member(piece, s, "", "version");
  if (!version.is_string()) refuse(piece, "version", "not a string");
  c.version = version.get<std::string>();

  const Json& setup = member(piece, s, "", "setup");
  if (!setup.is_object()) refuse(piece, "setup", std::string("an object, not ") + typeName(setup));
  const Json& seed = member(piece, setup, "setup.", "seed");
  if (!seed.is_number_integer() || seed.get<std::int64_t>() < 0 ||
      seed.get<std::uint64_t>() > kMaxSeed) {
    refuse(piece, "setup.seed", "not a whole number from 0 to " + std::to_string(kMaxSeed));
  }
  c.seed = seed.get<std::uint32_t>();
  for (const auto& [key, value] : setup.items()) {
    if (value.is_structured()) refuse(piece, "setup." + key, "not a plain value");
    if (key != "seed") c.setup[key] = value;
  }

  const Json& arguments = member(piece, s, "", "arguments");
  if (!arguments.is_array()) refuse(piece, "arguments", "not an array");
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (!arguments[i].is_string()) {
      refuse(piece, "arguments[" + std::to_string(i) + "]", "not a string");
    }
  }
  std::optional<std::string> seedArgument;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string path = "arguments[" + std::to_string(i) + "]";
    const auto name = arguments[i].get<std::string>();
    if (name.rfind("--", 0) != 0) refuse(piece, path, lighttrap::quoted(name) + " is no option");
    std::string value;
    if (!isFlag(name)) {
      if (i + 1 == arguments.size()) {
        refuse(piece, path, printable(name, 60) + " without its value");
      }
      value = arguments[++i].get<std::string>();
    }
    if (name == "--input") {
      refuse(piece, path,
             "a recorded trace's calibration (--input): the merge pools the model's runs over "
             "seeds");
    }
    if (name == "--seed") {
      seedArgument = value;
      continue;
    }
    c.arguments.push_back(name);
    if (!isFlag(name)) c.arguments.push_back(value);
    if (!isSetup(name)) c.plan.emplace_back(name, value);
  }
  if (seedArgument != std::to_string(c.seed)) {
    refuse(piece, "setup.seed", "does not match the --seed of its arguments");
  }

  const Json& agreement = member(piece, s, "", "agreement");
  if (!agreement.is_array()) refuse(piece, "agreement", "not an array");
  std::set<std::string> methods;
  for (std::size_t i = 0; i < agreement.size(); ++i) {
    const std::string path = "agreement[" + std::to_string(i) + "].";
    const Json& m = agreement[i];
    if (!m.is_object()) refuse(piece, "agreement[" + std::to_string(i) + "]", "not an object");
    const Json& name = member(piece, m, path, "method");
    if (!name.is_string() || name.get<std::string>().empty()) {
      refuse(piece, path + "method", "not a method's name");
    }
    Checked::Entry e;
    e.method = name.get<std::string>();
    if (!methods.insert(e.method).second) {
      refuse(piece, path + "method", lighttrap::quoted(e.method) + " a second time");
    }
    const Json& stiffness = member(piece, m, path, "stiffness");
    if (!stiffness.is_object()) refuse(piece, path + "stiffness", "not an object");
    e.value = numberOrNull(piece, member(piece, stiffness, path + "stiffness.", "value"),
                           path + "stiffness.value");
    e.error = numberOrNull(piece, member(piece, stiffness, path + "stiffness.", "error"),
                           path + "stiffness.error");
    // Far beyond any stiffness (about 1e-3 per step), and within what the weights' squares
    // hold: the pooled numbers stay finite.
    if (e.value && std::abs(*e.value) > 1e100) {
      refuse(piece, path + "stiffness.value", "beyond 1e100, which no stiffness is");
    }
    if (e.error && *e.error < 0) refuse(piece, path + "stiffness.error", "negative");
    // Older summaries have no doubts; a doubt is a string or null.
    if (const auto d = m.find("doubt"); d != m.end() && !d->is_null()) {
      if (!d->is_string()) refuse(piece, path + "doubt", "a string or null");
      e.doubt = d->get<std::string>();
    }
    if (e.error && (*e.error > 1e100 || (*e.error > 0 && *e.error < 1e-100))) {
      refuse(piece, path + "stiffness.error", "outside 1e-100 to 1e100, which no error bar is");
    }
    c.agreement.push_back(e);
  }
  return c;
}

/// The pieces of one group: one version, setup and plan, several seeds.
struct Group {
  std::string version;
  Json setup;
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> plan;
  std::vector<std::uint32_t> seeds;
  std::map<std::uint32_t, std::string> pieceOfSeed;
  std::vector<std::string> methodOrder;
  std::map<std::string, std::vector<Checked::Entry>> methods;
};

/// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string q = "\"";
  for (char ch : text) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return q + "\"";
}

std::string csvValue(const Json& j) {
  if (j.is_null()) return "";
  if (j.is_string()) return csvField(j.get<std::string>());
  if (j.is_number_float()) return exactText(j.get<double>());
  return j.dump();
}

Json pooled(const std::vector<Checked::Entry>& entries) {
  double w = 0, sum = 0, plain = 0;
  std::size_t withValue = 0, weighted = 0;
  Json leftOut = Json::array();
  for (const auto& e : entries) {
    if (!e.value) continue;
    if (e.doubt) {
      leftOut.push_back(Json{{"seed", e.seed}, {"doubt", *e.doubt}});
      continue;
    }
    ++withValue;
    plain += *e.value;
    if (e.error && *e.error > 0) {
      ++weighted;
      w += 1 / (*e.error * *e.error);
      sum += *e.value / (*e.error * *e.error);
    }
  }
  Json value = nullptr, error = nullptr, scatter = nullptr;
  if (weighted > 0 && std::isfinite(w) && std::isfinite(sum)) {
    value = sum / w;
    error = 1 / std::sqrt(w);
  } else if (withValue > 0) {
    // Values without error bars: their mean, with no error to claim.
    value = plain / static_cast<double>(withValue);
  }
  if (withValue > 1) {
    const double mean = plain / static_cast<double>(withValue);
    double squares = 0;
    for (const auto& e : entries) {
      if (e.value && !e.doubt) squares += (*e.value - mean) * (*e.value - mean);
    }
    scatter = std::sqrt(squares / static_cast<double>(withValue - 1));
  }
  return Json{{"runs", entries.size()},
              {"pooled", weighted > 0 ? weighted : withValue},
              {"stiffness", Json{{"value", value}, {"error", error}}},
              {"scatterOverSeeds", scatter},
              {"leftOut", leftOut}};
}

/// What differs between two groups besides their setups, for the notes.
std::string planDifference(const Group& a, const Group& b) {
  if (a.version != b.version) return "version (" + a.version + " and " + b.version + ")";
  std::map<std::string, std::string> pa(a.plan.begin(), a.plan.end());
  std::map<std::string, std::string> pb(b.plan.begin(), b.plan.end());
  for (const auto& [name, value] : pa) {
    const auto it = pb.find(name);
    if (it == pb.end()) return name;
    if (it->second != value) return name;
  }
  for (const auto& [name, value] : pb) {
    if (!pa.contains(name)) return name;
  }
  return {};
}

}  // namespace

bool isStagingName(std::string_view name) {
  if (name.ends_with(".old")) name.remove_suffix(4);
  constexpr std::string_view infix = ".partial-";
  const std::size_t at = name.rfind(infix);
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view suffix = name.substr(at + infix.size());
  return suffix.size() == kStagingSuffixLength &&
         std::all_of(suffix.begin(), suffix.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

std::vector<std::string> planCommands(const std::string& program, const Options& options) {
  std::vector<std::string> lines;
  std::string base = options.out;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base != "/") base += "/";
  for (int presses : options.planWidthPresses) {
    for (unsigned r = 0; r < options.repeats; ++r) {
      Options job = options;
      job.setup.widthPresses = presses;
      job.seed = options.seed + r;
      std::string line = shellWord(program);
      for (const std::string& a : canonicalArguments(job)) line += " " + shellWord(a);
      if (options.saveTraces) line += " --save-traces";
      const std::string name =
          (options.setup.beamWidth ? std::string("w") + "x" : "w" + std::to_string(presses)) +
          "-s" + std::to_string(job.seed);
      line += " --out " + shellWord(base + name);
      lines.push_back(line);
    }
  }
  return lines;
}

bool parseSummary(std::string_view text, MergePiece& piece, std::string& error) {
  if (text.size() > kMaxSummaryBytes) {
    error = piece.name + ": larger than " + std::to_string(kMaxSummaryBytes >> 20) +
            " MB, which no summary is";
    return false;
  }
  try {
    piece.summary = Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    error = piece.name + ": not JSON (at byte " + std::to_string(e.byte) + ")";
    return false;
  } catch (const nlohmann::json::exception&) {
    error = piece.name + ": a number beyond the range of a double";
    return false;
  }
  return true;
}

PieceRead readSummary(const std::string& dir, MergePiece& piece, std::string& error) {
  piece.name = dir + "/summary.json";
  // Opened once, so that the summary and its mark are read from one directory.
  const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    error = errno == ENOTDIR ? dir + ": not a directory (a calibration's output is one)"
                             : dir + ": " + std::strerror(errno);
    return PieceRead::refused;
  }
  struct stat info {};
  const bool marked = ::fstatat(folder, kCompleteMark, &info, 0) == 0;
  const int fd = ::openat(folder, "summary.json", O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  const int openErrno = errno;
  ::close(folder);
  std::string base = dir;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  base = base.substr(base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1);
  // A run's staging directory holds its output until it is in place, and the output it
  // replaces while that is removed: neither is to be pooled, mark or not.
  if (isStagingName(base)) {
    if (fd >= 0) ::close(fd);
    error = dir + ": not a complete output (the staging directory of a run)";
    return PieceRead::incomplete;
  }
  // A run stopped before it finished writing: there is nothing to pool yet. A directory that is
  // no output at all is told as such.
  if (!marked && fd >= 0) {
    if (fd >= 0) ::close(fd);
    error = dir + ": not a complete output (no " + std::string(kCompleteMark) +
            ": its run was stopped before it finished, or is still writing)";
    return PieceRead::incomplete;
  }
  if (fd < 0) {
    error = "cannot read " + piece.name + ": " + std::strerror(openErrno);
    return PieceRead::refused;
  }
  std::string text;
  bool ok = ::fstat(fd, &info) == 0;
  if (ok && !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = piece.name + ": not a regular file";
    return PieceRead::refused;
  }
  if (ok && static_cast<std::uint64_t>(info.st_size) > kMaxSummaryBytes) {
    ::close(fd);
    error = piece.name + ": larger than " + std::to_string(kMaxSummaryBytes >> 20) +
            " MB, which no summary is";
    return PieceRead::refused;
  }
  char buffer[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxSummaryBytes) break;
  }
  const int readErrno = errno;
  ::close(fd);
  if (!ok) {
    error = "cannot read " + piece.name + ": " + std::strerror(readErrno);
    return PieceRead::refused;
  }
  return parseSummary(text, piece, error) ? PieceRead::read : PieceRead::refused;
}

bool mergeSummaries(const std::vector<MergePiece>& pieces, Json& merged, std::string& table,
                    std::vector<std::string>& notes, std::string& error) {
  std::vector<Group> groups;
  std::map<std::string, std::size_t> groupOfKey;
  try {
    for (const MergePiece& piece : pieces) {
      Checked c = check(piece);
      Json key = Json::array({c.version, c.setup, c.arguments});
      const auto [it, added] = groupOfKey.emplace(key.dump(), groups.size());
      if (added) {
        groups.push_back(Group{c.version, c.setup, c.arguments, c.plan, {}, {}, {}, {}});
      }
      Group& g = groups[it->second];
      const auto [seen, fresh] = g.pieceOfSeed.emplace(c.seed, piece.name);
      if (!fresh) {
        error = piece.name + " and " + seen->second +
                " are one calibration (the same setup, plan and seed " + std::to_string(c.seed) +
                "): pooling both would count it twice";
        return false;
      }
      g.seeds.push_back(c.seed);
      for (Checked::Entry& e : c.agreement) {
        e.seed = c.seed;
        if (!g.methods.contains(e.method)) g.methodOrder.push_back(e.method);
        g.methods[e.method].push_back(std::move(e));
      }
    }
  } catch (const FieldError& e) {
    error = e.text;
    return false;
  }

  // The groups in the order of their setups' values, and each group's seeds in numeric order,
  // whatever order the pieces were named in (a shell's glob puts w10 before w2, s10 before s2).
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Group& a, const Group& b) { return a.setup < b.setup; });
  for (Group& g : groups) {
    std::sort(g.seeds.begin(), g.seeds.end());
    for (auto& [name, entries] : g.methods) {
      std::stable_sort(
          entries.begin(), entries.end(),
          [](const Checked::Entry& a, const Checked::Entry& b) { return a.seed < b.seed; });
    }
  }

  constexpr std::array kColumns{"beams",      "widthPresses", "beamWidth",
                                "collimated", "beamHeight",   "axis"};
  table = "group,";
  for (const char* column : kColumns) table += std::string(column) + ",";
  table += "seed,method,stiffness,error\n";
  merged = Json{{"tool", "lighttrap-calibrate"},
                {"version", LIGHTTRAP_CALIBRATE_VERSION},
                {"merged", pieces.size()}};
  Json out = Json::array();
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    const Group& g = groups[gi];
    Json methods = Json::array();
    for (const std::string& name : g.methodOrder) {
      Json m = Json{{"method", name}};
      m.update(pooled(g.methods.at(name)));
      if (!m["leftOut"].empty()) {
        notes.push_back("group " + std::to_string(gi) + ": " + std::to_string(m["leftOut"].size()) +
                        " " + name + " value(s) left out of the pool as doubtful, first: " +
                        m["leftOut"][0]["doubt"].get<std::string>());
      }
      methods.push_back(m);
    }
    out.push_back(Json{{"version", g.version},
                       {"arguments", g.arguments},
                       {"setup", g.setup},
                       {"seeds", g.seeds},
                       {"methods", methods}});
    std::string prefix = std::to_string(gi) + ",";
    for (const char* column : kColumns) {
      prefix += (g.setup.contains(column) ? csvValue(g.setup[column]) : std::string()) + ",";
    }
    for (const std::string& name : g.methodOrder) {
      for (const auto& e : g.methods.at(name)) {
        table += prefix + std::to_string(e.seed) + "," + csvField(name) + "," +
                 (e.value ? exactText(*e.value) : std::string()) + "," +
                 (e.error ? exactText(*e.error) : std::string()) + "\n";
      }
    }
    for (std::size_t other = 0; other < gi; ++other) {
      const std::string why = planDifference(groups[other], g);
      if (!why.empty()) {
        notes.push_back("groups " + std::to_string(other) + " and " + std::to_string(gi) +
                        " are kept apart: they differ in " + why);
        break;
      }
    }
  }
  merged["groups"] = out;
  return true;
}

}  // namespace lighttrap::calibration
