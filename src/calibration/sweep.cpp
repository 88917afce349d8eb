#include "calibration/sweep.hpp"

#include <cmath>
#include <cstdio>
#include <map>

#include "calibration/reports.hpp"

namespace lighttrap::calibrate {

namespace {

using Json = nlohmann::ordered_json;

/// Quotes a word for a POSIX shell when it needs it.
std::string shellWord(const std::string& w) {
  if (!w.empty() && w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                        "0123456789-_.,:/=+") == std::string::npos) {
    return w;
  }
  std::string q = "'";
  for (char ch : w) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return q + "'";
}

/// The summaries of one setup.
struct Pool {  // NOLINT(bugprone-exception-escape): the ordered json moves may allocate
  Json setup;
  std::vector<unsigned> seeds;
  std::map<std::string, std::vector<std::pair<double, double>>> methods;
};

}  // namespace

std::vector<std::string> planCommands(const std::string& program, const Options& options) {
  std::vector<std::string> lines;
  for (int presses : options.planWidthPresses) {
    for (unsigned r = 0; r < options.repeats; ++r) {
      Options job = options;
      job.setup.widthPresses = presses;
      job.seed = options.seed + r;
      std::string line = shellWord(program);
      for (const std::string& a : canonicalArguments(job)) line += " " + shellWord(a);
      const std::string name =
          (options.setup.beamWidth ? std::string("w") + "x" : "w" + std::to_string(presses)) +
          "-s" + std::to_string(job.seed);
      line += " --out " + shellWord(options.out + "/" + name);
      lines.push_back(line);
    }
  }
  return lines;
}

bool mergeSummaries(const std::vector<Json>& summaries, Json& merged, std::string& table,
                    std::string& error) {
  std::map<std::string, Pool> pools;
  std::vector<std::string> order;
  table = "beams,widthPresses,beamWidth,collimated,beamHeight,axis,seed,method,stiffness,error\n";
  for (const Json& s : summaries) {
    if (!s.contains("setup") || !s.contains("agreement") ||
        s.value("tool", "") != "lighttrap-calibrate") {
      error = "not a lighttrap-calibrate summary";
      return false;
    }
    Json setup = s["setup"];
    const auto seed = setup["seed"].get<unsigned>();
    setup.erase("seed");
    const std::string key = setup.dump();
    if (!pools.contains(key)) {
      order.push_back(key);
      pools[key].setup = setup;
    }
    Pool& p = pools[key];
    p.seeds.push_back(seed);
    for (const Json& m : s["agreement"]) {
      const auto name = m["method"].get<std::string>();
      const double v = m["stiffness"]["value"].get<double>();
      const double e = m["stiffness"]["error"].get<double>();
      p.methods[name].emplace_back(v, e);
      table += setup["beams"].get<std::string>() + "," + setup["widthPresses"].dump() + "," +
               setup["beamWidth"].dump() + "," + setup["collimated"].dump() + "," +
               setup["beamHeight"].dump() + "," + setup["axis"].get<std::string>() + "," +
               std::to_string(seed) + "," + name + "," + exactText(v) + "," + exactText(e) + "\n";
    }
  }
  merged =
      Json{{"tool", "lighttrap-calibrate"}, {"version", kVersion}, {"merged", summaries.size()}};
  Json groups = Json::array();
  for (const std::string& key : order) {
    const Pool& p = pools[key];
    Json methods = Json::array();
    for (const auto& [name, values] : p.methods) {
      double w = 0, sum = 0, plain = 0;
      for (const auto& [v, e] : values) {
        plain += v;
        if (e > 0) {
          w += 1 / (e * e);
          sum += v / (e * e);
        }
      }
      const auto n = static_cast<double>(values.size());
      plain /= n;
      double scatter = 0;
      for (const auto& [v, e] : values) scatter += (v - plain) * (v - plain);
      scatter = values.size() > 1 ? std::sqrt(scatter / (n - 1)) : 0;
      methods.push_back(Json{{"method", name},
                             {"runs", values.size()},
                             {"stiffness", Json{{"value", w > 0 ? sum / w : plain},
                                                {"error", w > 0 ? 1 / std::sqrt(w) : 0.0}}},
                             {"scatterOverSeeds", scatter}});
    }
    groups.push_back(Json{{"setup", p.setup}, {"seeds", p.seeds}, {"methods", methods}});
  }
  merged["groups"] = groups;
  return true;
}

}  // namespace lighttrap::calibrate
