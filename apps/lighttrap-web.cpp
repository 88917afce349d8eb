// lighttrap in a web page: the same core, drawn into the page's canvas and steered by its keys,
// with a small view of the state that the page reads for its readouts and chart.
#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "headless/key_script.hpp"
#include "platform/named_keys.hpp"
#include "platform/web/web_platform.hpp"
#include "sim/loop.hpp"

// The page's hooks, if it gave them: onView (where the view lives), onActivity, and its stop
// request.
// The functions below are JavaScript, which clang-format would break apart.
// clang-format off
EM_JS(void, announceView, (const void* view, int slots, int traceLength, const char* names,
                          const char* activities, const void* script, const void* console), {
  if (Module['onView']) {
    Module['onView'](view, slots, traceLength, UTF8ToString(names).split(' '),
                     UTF8ToString(activities).split(' '), script, console);
  }
});

// The run the page's link asks for: its key script (0) and console text (1), as the headless
// tool takes them; empty when there is none.
EM_JS(int, replayTextSize, (int which), {
  const text = (Module['replay'] || {})[which === 0 ? 'keys' : 'console'] || "";
  return lengthBytesUTF8(String(text)) + 1;
});
EM_JS(void, replayTextCopy, (int which, char* out, int size), {
  const text = (Module['replay'] || {})[which === 0 ? 'keys' : 'console'] || "";
  stringToUTF8(String(text), out, size);
});
EM_JS(void, announceReplayError, (const char* message), {
  if (Module['onReplayError']) Module['onReplayError'](UTF8ToString(message));
});

EM_JS(void, announceActivity, (int activity), {
  if (Module['onActivity']) Module['onActivity'](activity);
});

// The line typed at the prompt so far, for the page's field that shows the same text.
EM_JS(void, announceTypedLine, (const char* line), {
  if (Module['onTypedLine']) Module['onTypedLine'](UTF8ToString(line));
});

// The page asks an old run to end before it starts a new one on the same canvas.
EM_JS(bool, stopAsked, (), {
  return !!Module['lighttrapStop'];
});
// clang-format on

namespace {

using lighttrap::Keyboard;
using lighttrap::Raster;
using lighttrap::SimulationState;

// What the program is doing, as the page's status line and key filter need it; the page knows
// each by its name in kActivityNames.
enum class Activity : int { running = 0, waitingForKey = 1, readingLine = 2 };
constexpr std::array<std::string_view, 3> kActivityNames{"running", "halted", "asking"};

// The page reads these doubles straight from the module's memory. This list is the one place
// that names and orders them: the page learns it from announceView.
constexpr std::array<std::string_view, 24> kSlotNames{
    "steps",            // steps finished since the program started
    "beadX",            // bead centre relative to the focus, pixels, x right
    "beadY",            // the same, y down
    "forceX",           // applied force as the state holds it
    "forceY",           //
    "dualBeams",        // 1 with beam 2 from the right
    "beamWidth",        // full angular width of each fan, radians
    "collimated",       // 1 for parallel rays, 0 focused
    "reflectFraction",  // the typed fraction plus its offset (0 until one is typed)
    "reflectEvery",     // every n-th crossing reflects
    "crossings",        // crossings of the surface so far, wrapping at 16 bits
    "stepCount",        // the 0..800 cadence counter
    "randomState",      // the random source, a fingerprint of the whole run
    "beamHeight",       // beam 1's offset, pixels, positive down
    "activity",         // Activity
    "traceNext",        // count of trace samples written so far; sample i is at i % kTraceLength
    "keysEntered",      // keys that have entered the program's buffer; entry i is at
                        // i % kKeyLogLength
    "scriptLength",     // bytes of the run's key script so far
    "consoleLength",    // bytes of the lines read at the prompt so far
    "logFull",          // 1 once the run is too long for its log
    "replayKeysLeft",   // keys of the page's link still to enter
    "kickX",            // the photons' push on the bead's target per step, pixels, averaged
    "kickY",            // over the last kKickWindow steps: the optical force
    "menuShown",        // 1 while the full menu is shown
};

// A slot's index by its name; a name not in the list does not compile.
consteval int slot(std::string_view name) {
  for (std::size_t i = 0; i < kSlotNames.size(); ++i) {
    if (kSlotNames[i] == name) return static_cast<int>(i);
  }
  throw "no such slot";
}

constexpr int kSteps = slot("steps");
constexpr int kBeadX = slot("beadX");
constexpr int kBeadY = slot("beadY");
constexpr int kForceX = slot("forceX");
constexpr int kForceY = slot("forceY");
constexpr int kDualBeams = slot("dualBeams");
constexpr int kBeamWidth = slot("beamWidth");
constexpr int kCollimated = slot("collimated");
constexpr int kReflectFraction = slot("reflectFraction");
constexpr int kReflectEvery = slot("reflectEvery");
constexpr int kCrossings = slot("crossings");
constexpr int kStepCount = slot("stepCount");
constexpr int kRandomState = slot("randomState");
constexpr int kBeamHeight = slot("beamHeight");
constexpr int kActivity = slot("activity");
constexpr int kTraceNext = slot("traceNext");
constexpr int kKeysEntered = slot("keysEntered");
constexpr int kScriptLength = slot("scriptLength");
constexpr int kConsoleLength = slot("consoleLength");
constexpr int kLogFull = slot("logFull");
constexpr int kReplayKeysLeft = slot("replayKeysLeft");
constexpr int kKickX = slot("kickX");
constexpr int kKickY = slot("kickY");
constexpr int kMenuShown = slot("menuShown");
constexpr int kSlotCount = static_cast<int>(kSlotNames.size());

// About a second of steps: long enough to average the photons' single kicks into a force,
// short enough to follow the bead.
constexpr std::size_t kKickWindow = 512;

// The names as the page takes them: one line, separated by spaces.
std::string joined(const auto& names) {
  std::string line;
  for (const auto name : names) {
    if (!line.empty()) line += ' ';
    line += name;
  }
  return line;
}

constexpr int kTraceLength = 4096;  // about eight seconds of steps
constexpr int kKeyLogLength = 64;

// Laid out for the page: the slots, the trace as x, y pairs, then the step before which each key
// entered the program's buffer (a run to repeat elsewhere, key for key).
struct View {
  std::array<double, kSlotCount> slot{};
  std::array<double, 2 * kTraceLength> trace{};
  std::array<double, kKeyLogLength> keySteps{};
  // The run so far as the headless tool takes it: "STEP:KEY " tokens, and the lines read at the
  // prompt, each ended by a line end.
  std::array<char, 65536> script{};
  std::array<char, 8192> console{};
};

// A keystroke as a key script names it.
std::string_view keyToken(lighttrap::Keystroke key, std::array<char, 16>& buffer) {
  for (const auto& row : lighttrap::kNamedKeys) {
    if (row.keystroke == key) return row.name;
  }
  if (key.code != 0 && key.code > 32 && key.code < 127) {
    buffer[0] = static_cast<char>(key.code);
    return {buffer.data(), 1};
  }
  const std::string_view prefix = key.code == 0 ? "scan=" : "byte=";
  std::copy(prefix.begin(), prefix.end(), buffer.begin());
  const auto [end, error] =
      std::to_chars(buffer.data() + prefix.size(), buffer.data() + buffer.size(),
                    key.code == 0 ? key.scan : key.code);
  return {buffer.data(), static_cast<std::size_t>(end - buffer.data())};
}

void fillView(View& view, const SimulationState& s, std::uint64_t steps) {
  const double cx = s.centerX;
  const double cy = s.centerY;
  auto& v = view.slot;
  v[kSteps] = static_cast<double>(steps);
  v[kBeadX] = s.beadX.toDouble() - cx;
  v[kBeadY] = s.beadY.toDouble() - cy;
  v[kForceX] = s.forceX.toDouble();
  v[kForceY] = s.forceY.toDouble();
  v[kDualBeams] = s.dualBeams ? 1 : 0;
  v[kBeamWidth] = s.beamWidth.toDouble();
  v[kCollimated] = s.collimated ? 1 : 0;
  v[kReflectFraction] = s.reflectFraction.toDouble();
  v[kReflectEvery] = s.reflectEvery;
  v[kCrossings] = s.crossingCount;
  v[kStepCount] = s.stepCount;
  v[kRandomState] = s.randomState;
  v[kBeamHeight] = s.beamHeight;
  v[kMenuShown] = s.menuShown ? 1 : 0;
}

// Between the program and the web back end: keeps the view current after each step and at each
// wait (a halt or the prompt stops in the middle of a step), and tells the page what the program
// is doing. The back end itself never sees the state.
class ViewedPlatform final : public lighttrap::Platform, public lighttrap::StepObserver {
 public:
  ViewedPlatform(lighttrap::WebPlatform& web, const SimulationState& state)
      : web_(web), state_(state), view_(std::make_unique<View>()) {}

  bool openScreen(int& width, int& height) override {
    if (!web_.openScreen(width, height)) return false;
    const std::string names = joined(kSlotNames);
    const std::string activities = joined(kActivityNames);
    announceView(view_.get(), kSlotCount, kTraceLength, names.c_str(), activities.c_str(),
                 view_->script.data(), view_->console.data());
    return true;
  }
  /// A link's run to replay, as the headless tool would run it: each key enters the keyboard
  /// before its step, a wait for a key takes the next one at once, and the prompt reads the
  /// console's lines. Once they are used up the page's own keys take over.
  void replay(std::vector<lighttrap::ScriptedKey> keys, std::string console) {
    script_ = std::move(keys);
    console_ = std::move(console);
    view_->slot[kReplayKeysLeft] = static_cast<double>(script_.size());
  }

  void stepStarting(Keyboard& keyboard) override {
    while (nextScripted_ < script_.size() && script_[nextScripted_].step <= steps_) {
      enterScripted(keyboard);
    }
    web_.stepStarting(keyboard);
  }
  // The back end feeds keys one at a time into an empty buffer, and says which entered.
  void stepFinished(const Raster& screen, Keyboard& keyboard) override {
    if (readingLine_ && !lineScripted_ && typedLine_ != nullptr) logLine(*typedLine_);
    readingLine_ = false;
    setActivity(Activity::running);
    web_.stepFinished(screen, keyboard);
    if (const auto key = web_.takeEntered()) logKey(steps_ + 1, *key);  // before the next step
    if (stopAsked()) throw lighttrap::ProgramEnd{0};
  }
  void waitForKey(const Raster& screen, Keyboard& keyboard) override {
    fillView(*view_, state_, steps_);  // a halt stops in the middle of a step
    setActivity(readingLine_ ? Activity::readingLine : Activity::waitingForKey);
    if (readingLine_ && typedLine_ != nullptr && (!lineShown_ || *typedLine_ != shownLine_)) {
      shownLine_ = *typedLine_;
      lineShown_ = true;
      announceTypedLine(shownLine_.c_str());
    }
    if (nextScripted_ < script_.size()) {
      enterScripted(keyboard);
    } else {
      web_.waitForKey(screen, keyboard);
      // Read within this step; typed at the prompt, it is part of the console's line.
      if (const auto key = web_.takeEntered()) logKey(steps_, *key, !readingLine_);
    }
    if (stopAsked()) throw lighttrap::ProgramEnd{0};
  }
  /// Where the services keep the line being typed at the prompt.
  void showTypedLine(const std::string& line) { typedLine_ = &line; }
  /// A run that ends at the prompt (a line that is no number ends it there, with error 106)
  /// never finishes its step: the line it read is logged here, so that its link ends the same way.
  void programEnded() {
    if (readingLine_ && !lineScripted_ && typedLine_ != nullptr) logLine(*typedLine_);
    readingLine_ = false;
    fillView(*view_, state_, steps_);
  }

  bool readConsoleLine(std::string& line) override {
    // Asked again within one prompt: the line before was blank.
    if (readingLine_ && !lineScripted_ && typedLine_ != nullptr) logLine(*typedLine_);
    readingLine_ = true;  // until the step finishes: the line is typed through waits for keys
    lineShown_ = false;
    lineScripted_ = consoleAt_ < console_.size();
    if (!lineScripted_) return web_.readConsoleLine(line);
    std::size_t end = console_.find('\n', consoleAt_);
    if (end == std::string::npos) end = console_.size();
    line.assign(console_, consoleAt_, end - consoleAt_);
    consoleAt_ = end + 1;
    logLine(line);
    return true;
  }

  void stepDone(std::uint64_t runStep, const SimulationState& state) override {
    steps_ = runStep + 1;
    fillView(*view_, state, steps_);
    noteKick(state);
    const auto next = static_cast<std::uint64_t>(view_->slot[kTraceNext]);
    const auto at = static_cast<std::size_t>(next % kTraceLength) * 2;
    view_->trace[at] = view_->slot[kBeadX];
    view_->trace[at + 1] = view_->slot[kBeadY];
    view_->slot[kTraceNext] = static_cast<double>(next + 1);
  }

 private:
  // The target moves by the photons' kicks less the applied force each step; a bead that jumps
  // further than it can move in a step was put back in the centre, and that step says nothing.
  void noteKick(const SimulationState& s) {
    const double targetX = s.targetX.toDouble();
    const double targetY = s.targetY.toDouble();
    const double beadX = s.beadX.toDouble();
    const double beadY = s.beadY.toDouble();
    const bool moved = haveLast_ && std::abs(beadX - lastBeadX_) <= 0.5 + 1e-9 &&
                       std::abs(beadY - lastBeadY_) <= 0.5 + 1e-9;
    if (moved) {
      const double kickX = targetX - lastTargetX_ + s.forceX.toDouble();
      const double kickY = targetY - lastTargetY_ + s.forceY.toDouble();
      const std::size_t at = kicks_ % kKickWindow;
      if (kicks_ >= kKickWindow) {
        sumX_ -= kickRing_[at][0];
        sumY_ -= kickRing_[at][1];
      }
      kickRing_[at] = {kickX, kickY};
      sumX_ += kickX;
      sumY_ += kickY;
      ++kicks_;
      const auto n = static_cast<double>(std::min(kicks_, kKickWindow));
      view_->slot[kKickX] = sumX_ / n;
      view_->slot[kKickY] = sumY_ / n;
    }
    haveLast_ = true;
    lastTargetX_ = targetX;
    lastTargetY_ = targetY;
    lastBeadX_ = beadX;
    lastBeadY_ = beadY;
  }

  void enterScripted(Keyboard& keyboard) {
    const lighttrap::Keystroke key = script_[nextScripted_++].key;
    if (keyboard.push(key)) logKey(steps_, key);  // a full buffer drops it, as a PC's would
    view_->slot[kReplayKeysLeft] = static_cast<double>(script_.size() - nextScripted_);
  }

  // Where each key entered, and the run as a key script; nothing allocates here.
  void logKey(std::uint64_t step, lighttrap::Keystroke key, bool scripted = true) {
    const auto count = static_cast<std::uint64_t>(view_->slot[kKeysEntered]);
    view_->keySteps[static_cast<std::size_t>(count % kKeyLogLength)] = static_cast<double>(step);
    view_->slot[kKeysEntered] = static_cast<double>(count + 1);
    if (!scripted) return;
    std::array<char, 24> number{};
    const auto [end, error] = std::to_chars(number.data(), number.data() + number.size(), step);
    std::array<char, 16> buffer{};
    const std::string_view name = keyToken(key, buffer);
    append(view_->script, kScriptLength, std::string_view(number.data(), end - number.data()));
    append(view_->script, kScriptLength, ":");
    append(view_->script, kScriptLength, name);
    append(view_->script, kScriptLength, " ");
  }
  void logLine(std::string_view line) {
    append(view_->console, kConsoleLength, line);
    append(view_->console, kConsoleLength, "\n");
  }
  template <std::size_t N>
  void append(std::array<char, N>& log, int lengthSlot, std::string_view text) {
    const auto length = static_cast<std::size_t>(view_->slot[lengthSlot]);
    if (view_->slot[kLogFull] != 0 || length + text.size() > N) {
      view_->slot[kLogFull] = 1;
      return;
    }
    std::copy(text.begin(), text.end(), log.begin() + static_cast<std::ptrdiff_t>(length));
    view_->slot[lengthSlot] = static_cast<double>(length + text.size());
  }

  // The view is brought up to date first, so that the page never sees the new activity with
  // the old numbers.
  void setActivity(Activity activity) {
    if (activity == activity_) return;
    activity_ = activity;
    fillView(*view_, state_, steps_);
    view_->slot[kActivity] = static_cast<double>(activity);
    announceActivity(static_cast<int>(activity));
  }

  lighttrap::WebPlatform& web_;
  const SimulationState& state_;
  std::unique_ptr<View> view_;  // at a fixed address the page keeps
  std::uint64_t steps_ = 0;
  bool readingLine_ = false;
  const std::string* typedLine_ = nullptr;
  std::string shownLine_;  // as the page was last told
  bool lineShown_ = false;
  bool lineScripted_ = false;  // the line being read came from the link's console
  std::array<std::array<double, 2>, kKickWindow> kickRing_{};
  std::size_t kicks_ = 0;
  double sumX_ = 0;
  double sumY_ = 0;
  bool haveLast_ = false;
  double lastTargetX_ = 0;
  double lastTargetY_ = 0;
  double lastBeadX_ = 0;
  double lastBeadY_ = 0;
  std::vector<lighttrap::ScriptedKey> script_;
  std::size_t nextScripted_ = 0;
  std::string console_;
  std::size_t consoleAt_ = 0;
  Activity activity_ = Activity::running;
};

std::string replayText(int which) {
  std::string text(static_cast<std::size_t>(replayTextSize(which)), '\0');
  replayTextCopy(which, text.data(), static_cast<int>(text.size()));
  text.resize(std::strlen(text.c_str()));
  return text;
}

}  // namespace

int main() {  // the program takes no arguments
  lighttrap::WebPlatform platform("#screen");
  int exitCode = 0;
  {
    auto state = std::make_unique<SimulationState>();
    ViewedPlatform viewed(platform, *state);
    lighttrap::Services io(viewed);
    viewed.showTypedLine(io.typedLine());
    const std::string keys = replayText(0);
    const std::string console = replayText(1);
    if (!keys.empty() || !console.empty()) {
      std::vector<lighttrap::ScriptedKey> script;
      std::string error;
      if (lighttrap::parseKeyScript(keys, script, error)) {
        viewed.replay(std::move(script), lighttrap::unescapeConsole(console));
      } else {
        announceReplayError(error.c_str());
      }
    }
    exitCode =
        lighttrap::runProgram(*state, io, std::numeric_limits<std::uint64_t>::max(), &viewed);
    viewed.programEnded();
    // Resumed after a wait, main returns to the browser, not to whoever started it: the page
    // learns the exit code from the platform, and keeps the view as it was at the end while it
    // is still there.
    platform.ended(exitCode);
  }
  return exitCode;
}
