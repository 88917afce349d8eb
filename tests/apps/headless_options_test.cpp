/*
 * Checks how the headless tool turns its command line, key scripts and script files into options,
 * and what its output writers produce. Key names are tested first, then the step:key tokens built
 * on them, then the options that carry such tokens inline or by file name. File contents are
 * loaded by a separate call after parsing, so file errors appear there and not in the parser. The
 * last tests run the simulation and read its state JSON and its PNG back from temporary files.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/printable.hpp"
#include "headless/key_script.hpp"
#include "headless/options.hpp"
#include "headless/outputs.hpp"
#include "support/run.hpp"

namespace lighttrap {
namespace {

TEST(KeyScript, NamesEveryKey) {
  struct Case {
    const char* name;
    Keystroke key;
  };
  // Keys that type a character map to that byte, the others to an extended scan code. Ctrl+c is 3,
  // the place of the letter in the alphabet. The scan= and byte= forms reach codes by number, so
  // scan=113 gives the same keystroke as Alt+F10.
  const Case cases[] = {
      {"q", character('q')},        {"Q", character('Q')},       {":", character(':')},
      {"Up", extended(72)},         {"Down", extended(80)},      {"Left", extended(75)},
      {"Right", extended(77)},      {"Home", extended(71)},      {"End", extended(79)},
      {"PgUp", extended(73)},       {"PgDn", extended(81)},      {"Ins", extended(82)},
      {"Del", extended(83)},        {"Enter", character(13)},    {"Esc", character(27)},
      {"Space", character(' ')},    {"Backspace", character(8)}, {"Tab", character(9)},
      {"F1", extended(59)},         {"F10", extended(68)},       {"F11", extended(133)},
      {"F12", extended(134)},       {"Shift+F2", extended(85)},  {"Ctrl+F3", extended(96)},
      {"Alt+F10", extended(113)},   {"Alt+F12", extended(140)},  {"Alt+x", extended(45)},
      {"Ctrl+c", character(3)},     {"scan=113", extended(113)}, {"scan=0", extended(0)},
      {"byte=200", character(200)}, {"byte=0", character(0)},
  };
  for (const Case& c : cases) {
    const auto key = keystrokeNamed(c.name);
    // An assertion that stops the test, because the next line dereferences the optional.
    ASSERT_TRUE(key.has_value()) << c.name;
    EXPECT_EQ(*key, c.key) << c.name;
  }
  // Near misses of valid names: wrong case, numbers just outside F1 to F12, a leading zero, a
  // modifier with no key, 256 as the first value past a byte, and trailing characters after a
  // valid start.
  for (const char* bad : {"", "up", "F0", "F13", "F01", "Alt+", "Alt+F13", "scan=256", "scan=-1",
                          "byte=", "byte=1x", "Meta+F1", "Shift+a", "Enterx"}) {
    EXPECT_FALSE(keystrokeNamed(bad).has_value()) << bad;
  }
}

TEST(KeyScript, OrdersTokensByStepKeepingTheTypedOrderWithinAStep) {
  std::vector<ScriptedKey> keys;
  std::string error;
  // Spaces, tabs and newlines all separate tokens. In "3::" the first colon ends the step and the
  // second is the key. The three tokens of step 3 must come out as d, Up, colon, as typed, while
  // 0:w moves to the front from the end.
  ASSERT_TRUE(parseKeyScript("  40:q\n 3:d 3:Up\t3:: 0:w ", keys, error)) << error;
  const std::vector<std::pair<std::uint64_t, Keystroke>> expected = {{0, character('w')},
                                                                     {3, character('d')},
                                                                     {3, extended(72)},
                                                                     {3, character(':')},
                                                                     {40, character('q')}};
  // The loop indexes both lists by the size of keys, so a longer result has to stop here before it
  // reads past expected.
  ASSERT_EQ(keys.size(), expected.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].step, expected[i].first) << i;
    EXPECT_EQ(keys[i].key, expected[i].second) << i;
  }
  // Each token lacks a part or has one that cannot be used. The last step has twenty digits and
  // exceeds the 64-bit maximum of 18446744073709551615, so it must be refused rather than wrapped
  // to a small step.
  for (const char* bad : {"q", "5", "x:q", "-1:q", "5:", "5:Bogus", "99999999999999999999:q"}) {
    EXPECT_FALSE(parseKeyScript(bad, keys, error)) << bad;
    // These tokens are all printable and short, so the message holds them unchanged and a plain
    // search finds them.
    EXPECT_NE(error.find(bad), std::string::npos) << error;
  }
}

// What a message echoes of the user's text is plain printable ASCII, cut when long.
TEST(Messages, EchoUserTextEscapedAndShortened) {
  struct Case {
    // A std::string, because one case has a NUL inside. That case passes its length of 9, since a
    // plain C string would end after the fourth byte.
    std::string text;
    // Counts bytes of the text, not characters shown: with a limit of 2, three escape bytes show
    // two four-character escapes. A text of exactly the limit is shown whole; one byte more is cut
    // and its full length given.
    std::size_t limit;
    const char* shown;
  };
  const Case cases[] = {
      {"plain 0:q", 80, "'plain 0:q'"},
      {"it's a\\b", 80, "'it\\'s a\\\\b'"},
      {std::string("\x1b[2J\0\n\x7f\xc3\xa9", 9), 80, "'\\x1b[2J\\x00\\x0a\\x7f\\xc3\\xa9'"},
      {"abcdef", 6, "'abcdef'"},
      {"abcdefg", 6, "'abcdef'... (7 bytes)"},
      {"\x1b\x1b\x1b", 2, "'\\x1b\\x1b'... (3 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted(c.text, c.limit), c.shown) << c.shown;
  // Unlike quoted, this form adds no quotation marks around the text.
  EXPECT_EQ(printable("/tmp/a\nb"), "/tmp/a\\x0ab");

  // The parsers echo through it: a 100 000-byte token gives a message of a line.
  HeadlessOptions o;
  std::string error;
  EXPECT_FALSE(parseHeadlessOptions({"--steps", "5", "--size", "\x1b[31m"}, o, error));
  EXPECT_NE(error.find("not '\\x1b[31m'"), std::string::npos) << error;
  std::vector<ScriptedKey> keys;
  // The token is "0:" plus 100000 letters, hence the 100002 bytes expected in the message.
  EXPECT_FALSE(parseKeyScript("0:" + std::string(100000, 'x'), keys, error));
  EXPECT_LT(error.size(), 200U) << error.substr(0, 200);
  EXPECT_NE(error.find("... (100002 bytes) names no key"), std::string::npos)
      << error.substr(0, 200);
}

TEST(HeadlessOptions, ParsesTheCommandLine) {
  HeadlessOptions o;
  std::string error;
  ASSERT_TRUE(
      parseHeadlessOptions({"--steps", "50", "--keys", "1:m 2:q", "--console", "0.5\\n", "--size",
                            "800x600", "--state", "-", "--screen", "s.png", "--trace", "t.csv"},
                           o, error))
      << error;
  EXPECT_EQ(o.steps, 50U);
  EXPECT_EQ(o.keys.size(), 2U);
  // The argument holds a backslash followed by an n; parsing turns the pair into one newline.
  EXPECT_EQ(o.console, "0.5\n");
  EXPECT_EQ(o.width, 800);
  EXPECT_EQ(o.height, 600);
  EXPECT_EQ(o.statePath, "-");
  EXPECT_EQ(o.screenPath, "s.png");
  EXPECT_EQ(o.tracePath, "t.csv");
}

TEST(HeadlessOptions, RefusesBadUsageNamingTheProblem) {
  struct Case {
    std::vector<std::string> args;
    const char* mentions;
  };
  // Each row pairs a refused command line with text its message must contain, usually the
  // offending value. The first two rows show that --steps is required. Inline and file forms of
  // the same input exclude each other, and standard input can serve only one of the two files.
  const Case cases[] = {
      {{}, "--steps"},
      {{"--keys", "1:q"}, "--steps"},
      {{"--steps"}, "--steps"},
      {{"--steps", "ten"}, "ten"},
      {{"--steps", "-5"}, "-5"},
      {{"--steps", "5", "--bogus"}, "--bogus"},
      {{"--steps", "5", "extra"}, "extra"},
      {{"--steps", "5", "--size", "640"}, "640"},
      {{"--steps", "5", "--size", "0x480"}, "0x480"},
      {{"--steps", "5", "--size", "9000x480"}, "9000x480"},
      {{"--steps", "5", "--size", "640x480x2"}, "640x480x2"},
      {{"--steps", "5", "--keys", "1:Nope"}, "1:Nope"},
      {{"--steps", "5", "--state", ""}, "--state"},
      // A repeated option is refused rather than one of its values silently winning.
      {{"--steps", "5", "--steps", "6"}, "--steps given twice"},
      {{"--steps", "5", "--keys", "0:d", "--keys", "1:q"}, "--keys given twice"},
      {{"--steps", "5", "--state", "a", "--state", "b"}, "--state given twice"},
      {{"--steps", "5", "--size", "8x8", "--size", "9x9"}, "--size given twice"},
      {{"--steps", "5", "--keys", "0:d", "--keys-file", "k"}, "--keys and --keys-file"},
      {{"--steps", "5", "--console-file", "c", "--console", "x"}, "--console and --console-file"},
      {{"--steps", "5", "--keys-file", "-", "--console-file", "-"}, "standard input"},
      {{"--steps", "5", "--keys-file", ""}, "--keys-file"},
  };
  for (const Case& c : cases) {
    // Fresh options for each row, so nothing stored by a refused line can influence the next one.
    HeadlessOptions o;
    std::string error;
    EXPECT_FALSE(parseHeadlessOptions(c.args, o, error)) << c.mentions;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  }
}

void writeFile(const std::string& path, const std::string& text) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the caller goes on to read it.
  std::ofstream(path, std::ios::binary) << text;
}

// Scripts too long for one argument come from files, or standard input, in the same grammar.
TEST(HeadlessOptions, ReadsTheKeyScriptAndConsoleTextFromFiles) {
  // The process id keeps test processes that run at the same time from sharing these files.
  const std::string keysPath = "/tmp/headless_keys_" + std::to_string(getpid());
  const std::string consolePath = "/tmp/headless_console_" + std::to_string(getpid());
  writeFile(keysPath, "0:d 3:Up\n3:q\n");
  // Holds both an escaped newline and real ones. The escape is decoded as in --console and the
  // real ones stay, so 0.5 is followed by two newlines.
  writeFile(consolePath, "0.5\\n\n0.25\n");
  HeadlessOptions o;
  std::string error;
  ASSERT_TRUE(parseHeadlessOptions(
      {"--steps", "5", "--keys-file", keysPath, "--console-file", consolePath}, o, error))
      << error;
  ASSERT_TRUE(readScriptFiles(o, stdin, error)) << error;
  ASSERT_EQ(o.keys.size(), 3U);
  EXPECT_EQ(o.keys[0].key, character('d'));
  EXPECT_EQ(o.keys[1].step, 3U);
  EXPECT_EQ(o.keys[1].key, extended(72));
  EXPECT_EQ(o.keys[2].key, character('q'));
  EXPECT_EQ(o.console, "0.5\n\n0.25\n");

  // Standard input, here a file of its own.
  std::FILE* in = std::tmpfile();
  ASSERT_NE(in, nullptr);
  std::fputs("7:m", in);
  // Writing left the position at the end; without this the reader would find no token.
  std::rewind(in);
  HeadlessOptions fromInput;
  ASSERT_TRUE(parseHeadlessOptions({"--steps", "5", "--keys-file", "-"}, fromInput, error));
  ASSERT_TRUE(readScriptFiles(fromInput, in, error)) << error;
  std::fclose(in);
  ASSERT_EQ(fromInput.keys.size(), 1U);
  EXPECT_EQ(fromInput.keys[0].step, 7U);

  // A file that holds a bad token, or cannot be read, is named in the message.
  writeFile(keysPath, "0:d 0:Nope");
  HeadlessOptions badToken;
  // Succeeds although the token in the file is bad, because parsing only records the path. The
  // fault shows when readScriptFiles loads the contents.
  ASSERT_TRUE(parseHeadlessOptions({"--steps", "5", "--keys-file", keysPath}, badToken, error));
  EXPECT_FALSE(readScriptFiles(badToken, stdin, error));
  EXPECT_NE(error.find(keysPath), std::string::npos) << error;
  EXPECT_NE(error.find("'0:Nope'"), std::string::npos) << error;
  std::remove(keysPath.c_str());
  std::remove(consolePath.c_str());
  HeadlessOptions missing;
  // The console file was removed just above, so its path now serves as the missing file.
  ASSERT_TRUE(
      parseHeadlessOptions({"--steps", "5", "--console-file", consolePath}, missing, error));
  EXPECT_FALSE(readScriptFiles(missing, stdin, error));
  EXPECT_NE(error.find(consolePath + ": No such file or directory"), std::string::npos) << error;
}

TEST(HeadlessOutputs, StateJsonListsEveryFieldInRecordOrder) {
  support::HeadlessRun run;
  run.steps(3);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  writeStateJson(f, run.state);
  std::rewind(f);
  std::string json;
  // An int keeps EOF apart from a byte of value 255.
  for (int c; (c = std::fgetc(f)) != EOF;) json.push_back(static_cast<char>(c));
  std::fclose(f);
  const char* order[] = {
      "graphDriver", "graphMode",  "maxX",          "centerX",         "maxY",        "centerY",
      "stepCount",   "beamHeight", "beadPixelX",    "beadPixelY",      "arrowLength", "arrowX",
      "arrowY",      "beadRadius", "crossingCount", "reflectEvery",    "dualBeams",   "collimated",
      "menuShown",   "beadX",      "beadY",         "beamWidth",       "forceX",      "forceY",
      "arrowAngle",  "targetX",    "targetY",       "reflectFraction", "lastKey",     "randomState",
      "photons"};
  std::size_t at = 0;
  for (const char* name : order) {
    // Each search starts at the previous match, so a field written earlier than its place in the
    // list is not found. The quotes and colon make the whole name match.
    const std::size_t found = json.find(std::string("\"") + name + "\":", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
  // The 48-bit value of 0.00001, in digits that read back to it exactly.
  EXPECT_NE(json.find("\"forceX\":9.9999999999961231e-06,"), std::string::npos);
  std::size_t slots = 0;
  for (std::size_t p = json.find("\"slot\":"); p != std::string::npos;
       p = json.find("\"slot\":", p + 1)) {
    ++slots;
  }
  EXPECT_EQ(slots, 401U);
  EXPECT_NE(json.find("{\"slot\":-200,"), std::string::npos);
  EXPECT_NE(json.find("{\"slot\":0,\"color\":14,"), std::string::npos);
  EXPECT_EQ(json.back(), '\n');
}

TEST(HeadlessOutputs, PngKeepsThePaletteIndices) {
  support::HeadlessRun run(64, 40);
  run.steps(12);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::string error;
  ASSERT_TRUE(writePng(f, run.io.screen(), error)) << error;
  std::rewind(f);

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point with a non-zero value, which fails the
  // assertion instead of continuing with a broken reader.
  ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
  png_init_io(png, f);
  png_read_info(png, info);
  EXPECT_EQ(png_get_image_width(png, info), 64U);
  EXPECT_EQ(png_get_image_height(png, info), 40U);
  // With a palette type at 8 bits, each byte of a row is the colour index itself, so rows compare
  // directly with the screen's pixels below.
  EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(png_get_bit_depth(png, info), 8);
  png_colorp palette = nullptr;
  int entries = 0;
  png_get_PLTE(png, info, &palette, &entries);
  ASSERT_EQ(entries, 16);
  EXPECT_EQ(palette[14].red, 0xFF);
  EXPECT_EQ(palette[14].blue, 0x55);
  // One byte for each of the 64 pixels; png_read_row fills a whole row, so this must not be
  // shorter than the image is wide.
  std::vector<std::uint8_t> row(64);
  for (int y = 0; y < 40; ++y) {
    png_read_row(png, row.data(), nullptr);
    for (int x = 0; x < 64; ++x) ASSERT_EQ(row[x], run.pixel(x, y)) << x << "," << y;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
}

}  // namespace
}  // namespace lighttrap
