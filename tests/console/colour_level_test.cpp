// The console state decision on tables of environments, with the exact
// trace messages in order and the calls made to the version file and the
// capability database.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/colour_level.h"
#include "console/terminfo_entry.h"

namespace morvik::console {
namespace {

using Env = std::map<std::string, std::string>;
using Messages = std::vector<std::string>;

// These fragments are compared for exact equality, so their spacing and spelling matter. This one
// begins with a space because it is appended to "TERM=" and the terminal name.
const std::string kCheck = " - check color level by load terminfo file";
// Expected right after "color level: none", when neither the variables nor the database gave a
// level.
const std::string kFallback = "level none - fallback check special term color support";
// Follows kFallback only in the cases where TERM is not empty; with an empty TERM the trace ends
// at kFallback and the level stays none.
const std::string kByTerm = "terminfo check fail - fallback detect color by check TERM value";
const std::string kLoaded = "the loaded term info file is: ";

struct Fakes {
  Env env;
  std::optional<VersionFileRead> version;  // nullopt: the file does not open
  std::optional<TerminfoFound> found;      // nullopt: database directory not found
  int versionReads = 0;
  std::vector<std::string> lookedUp;

  // The lambdas capture this and update the counters in place, so a caller can read versionReads
  // and lookedUp once the decision is back.
  ConsoleState decide() {
    ColourInputs inputs;
    // An unset variable and an empty one both read as an empty string, so the cases here cannot
    // tell them apart.
    inputs.env = [this](const char* name) {
      auto it = env.find(name);
      return it == env.end() ? std::string() : it->second;
    };
    inputs.readVersionFile = [this] {
      ++versionReads;
      // Without a version the default value is returned, lacking the opened flag that versionText
      // sets.
      return version.value_or(VersionFileRead{});
    };
    // The name is recorded before the answer is chosen, so failed lookups count too. The same
    // entry is returned for whatever name is asked, which leaves lookedUp as the only proof that
    // the right name was passed.
    inputs.lookUpTerm = [this](const std::string& term) {
      lookedUp.push_back(term);
      if (found) return *found;
      TerminfoFound missing;
      // This text comes back in the trace behind "inner error: ", as the unknown-name cases
      // expect.
      missing.error = "database directory not found";
      return missing;
    };
    return decideConsoleState(inputs);
  }
};

// The path matters only because the trace repeats it after kLoaded; no file is opened. colours may
// also be kAbsentNumber or kCancelledNumber, for an entry that gives no usable count.
TerminfoFound entryWith(std::int32_t colours, std::string path = "/usr/share/terminfo/x/xterm-256color") {
  TerminfoFound found;
  found.path = std::move(path);
  found.colours = colours;
  return found;
}

// A closeError beside full bytes models a file that was read whole but failed on close: the error
// must be traced and the bytes still used.
VersionFileRead versionText(std::string bytes, std::string closeError = "") {
  VersionFileRead read;
  read.opened = true;
  read.bytes = std::move(bytes);
  read.closeError = std::move(closeError);
  return read;
}

TEST(ColourLevel, DocumentedXtermTrace) {
  Fakes f;
  f.env = {{"TERM", "xterm-256color"}, {"COLOR_DEBUG_MODE", "on"}};
  f.found = entryWith(256);
  ConsoleState s = f.decide();
  EXPECT_TRUE(s.colour);
  EXPECT_TRUE(s.trace);
  EXPECT_EQ(s.level, ColourLevel::hundreds);
  EXPECT_TRUE(s.colouring());
  EXPECT_EQ(s.messages, (Messages{"TERM=xterm-256color" + kCheck, kLoaded + "/usr/share/terminfo/x/xterm-256color",
                                  "color level: hundreds"}));
  EXPECT_EQ(f.lookedUp, (std::vector<std::string>{"xterm-256color"}));
  EXPECT_EQ(f.versionReads, 0);
  EXPECT_EQ(traceLine(s.messages[2]), "COLOR_DEBUG: color level: hundreds\n");
}

// colour and trace are the two switches by themselves, while colouring is the outcome, which also
// depends on the level found.
struct SwitchCase {
  const char* name;
  Env env;
  bool colour;
  bool trace;
  bool colouring;
};

// A non-empty NO_COLOR turns colour off, even "0", and tracing needs exactly "on". With no
// variables at all colour stays true but the level is none, so colouring is false; FORCE_COLOR=0
// lifts the level to basic and colouring becomes true. No entry is set here, so the TERM=xterm
// rows that colour get their level from the name.
TEST(ColourLevel, ColourAndTraceSwitches) {
  const SwitchCase cases[] = {
      {"NO_COLOR=1 turns colour off", {{"NO_COLOR", "1"}, {"TERM", "xterm-256color"}}, false, false, false},
      {"NO_COLOR=0 turns colour off too", {{"NO_COLOR", "0"}, {"TERM", "xterm"}}, false, false, false},
      {"NO_COLOR empty keeps colour on", {{"NO_COLOR", ""}, {"TERM", "xterm"}}, true, false, true},
      {"trace on", {{"COLOR_DEBUG_MODE", "on"}, {"TERM", "xterm"}}, true, true, true},
      {"trace ON in capitals is off", {{"COLOR_DEBUG_MODE", "ON"}, {"TERM", "xterm"}}, true, false, true},
      {"trace 1 is off", {{"COLOR_DEBUG_MODE", "1"}, {"TERM", "xterm"}}, true, false, true},
      {"empty TERM, nothing else: no colouring", {}, true, false, false},
      {"FORCE_COLOR=0 with empty TERM colours", {{"FORCE_COLOR", "0"}}, true, false, true},
  };
  for (const SwitchCase& c : cases) {
    Fakes f;
    f.env = c.env;
    ConsoleState s = f.decide();
    // The row's name is streamed because one test covers the whole table; EXPECT lets the later
    // rows run after a failure.
    EXPECT_EQ(s.colour, c.colour) << c.name;
    EXPECT_EQ(s.trace, c.trace) << c.name;
    EXPECT_EQ(s.colouring(), c.colouring) << c.name;
  }
}

// Besides the result, a row fixes which sources were consulted: versionReads of 0 or an empty
// lookedUp shows that a source was left alone.
struct LevelCase {
  const char* name;
  Env env;
  std::optional<VersionFileRead> version;
  std::optional<TerminfoFound> found;
  ColourLevel level;
  Messages messages;
  int versionReads;
  std::vector<std::string> lookedUp;
};

TEST(ColourLevel, RulesInOrder) {
  const Env wsl{{"WSL_DISTRO_NAME", "Ubuntu"}};
  const std::string kernel = "Linux version 4.4.0-19041-Microsoft (Microsoft@Microsoft.com)";
  const LevelCase cases[] = {
      // Windows subsystem.
      {"wsl Microsoft",
       {{"WSL_DISTRO_NAME", "Ubuntu"}, {"TERM", "xterm"}},
       versionText(kernel),
       {},
       ColourLevel::millions,
       {"True Color support on WSL environment"},
       1,
       {}},
      {"wsl lower-case microsoft runs the other rules",
       wsl,
       versionText("Linux version 5.15 microsoft-standard"),
       {},
       ColourLevel::none,
       {"color level: none", kFallback},
       1,
       {}},
      {"wsl file does not open",
       {{"WSL_DISTRO_NAME", "Ubuntu"}, {"FORCE_COLOR", "1"}},
       std::nullopt,
       {},
       ColourLevel::basic,
       {"color level: basic"},
       1,
       {}},
      {"wsl failed close is traced and still decides",
       wsl,
       versionText(kernel, "close /proc/version: input/output error"),
       {},
       ColourLevel::millions,
       {"inner error: close /proc/version: input/output error", "True Color support on WSL environment"},
       1,
       {}},
      {"no WSL_DISTRO_NAME: file not read",
       {{"TERM", ""}},
       versionText(kernel),
       {},
       ColourLevel::none,
       {"color level: none", kFallback},
       0,
       {}},
      {"empty WSL_DISTRO_NAME: file not read",
       {{"WSL_DISTRO_NAME", ""}},
       versionText(kernel),
       {},
       ColourLevel::none,
       {"color level: none", kFallback},
       0,
       {}},

      // JetBrains terminal.
      {"jetbrains",
       {{"TERMINAL_EMULATOR", "JetBrains-JediTerm"}, {"TERM", "xterm"}},
       {},
       {},
       ColourLevel::millions,
       {"True Color support on JetBrains-JediTerm, is win: false"},
       0,
       {}},
      {"jetbrains with empty TERM",
       {{"TERMINAL_EMULATOR", "JetBrains-JediTerm"}},
       {},
       {},
       ColourLevel::millions,
       {"True Color support on JetBrains-JediTerm, is win: false"},
       0,
       {}},
      {"jetbrains under screen goes on",
       {{"TERMINAL_EMULATOR", "JetBrains-JediTerm"}, {"TERM", "screen"}},
       {},
       entryWith(8, "/lib/terminfo/s/screen"),
       ColourLevel::hundreds,
       {"TERM=screen" + kCheck, kLoaded + "/lib/terminfo/s/screen", "color level: none", kFallback, kByTerm},
       0,
       {"screen"}},
      {"other emulator name",
       {{"TERMINAL_EMULATOR", "JetBrains"}, {"FORCE_COLOR", "1"}},
       {},
       {},
       ColourLevel::basic,
       {"color level: basic"},
       0,
       {}},

      // COLORTERM and FORCE_COLOR.
      {"truecolor",
       {{"COLORTERM", "truecolor"}, {"TERM", "xterm"}},
       {},
       {},
       ColourLevel::millions,
       {"color level: millions"},
       0,
       {}},
      {"24bit", {{"COLORTERM", "24bit"}}, {}, {}, ColourLevel::millions, {"color level: millions"}, 0, {}},
      {"truecolor contained",
       {{"COLORTERM", "x-truecolor-y"}},
       {},
       {},
       ColourLevel::millions,
       {"color level: millions"},
       0,
       {}},
      {"truecolor under screen",
       {{"COLORTERM", "truecolor"}, {"TERM", "screen"}},
       {},
       {},
       ColourLevel::hundreds,
       {"color level: hundreds"},
       0,
       {}},
      {"truecolor is case-sensitive",
       {{"COLORTERM", "TrueColor"}},
       {},
       {},
       ColourLevel::basic,
       {"color level: basic"},
       0,
       {}},
      {"COLORTERM any value",
       {{"COLORTERM", "0"}, {"TERM_PROGRAM", "Hyper"}},
       {},
       {},
       ColourLevel::basic,
       {"color level: basic"},
       0,
       {}},
      {"FORCE_COLOR beats TERM_PROGRAM",
       {{"FORCE_COLOR", "0"}, {"TERM_PROGRAM", "iTerm.app"}},
       {},
       {},
       ColourLevel::basic,
       {"color level: basic"},
       0,
       {}},

      // TERM_PROGRAM.
      {"Apple_Terminal",
       {{"TERM_PROGRAM", "Apple_Terminal"}, {"TERM", "screen"}},
       {},
       {},
       ColourLevel::hundreds,
       {"color level: hundreds"},
       0,
       {}},
      {"Terminus", {{"TERM_PROGRAM", "Terminus"}}, {}, {}, ColourLevel::millions, {"color level: millions"}, 0, {}},
      {"Hyper",
       {{"TERM_PROGRAM", "Hyper"}, {"TERM", "xterm"}},
       {},
       {},
       ColourLevel::millions,
       {"color level: millions"},
       0,
       {}},
      {"Hyper under screen",
       {{"TERM_PROGRAM", "Hyper"}, {"TERM", "screen"}},
       {},
       {},
       ColourLevel::hundreds,
       {"color level: hundreds"},
       0,
       {}},
      {"iTerm under screen",
       {{"TERM_PROGRAM", "iTerm.app"}, {"TERM", "screen"}, {"TERM_PROGRAM_VERSION", "3.4"}},
       {},
       {},
       ColourLevel::hundreds,
       {"color level: hundreds"},
       0,
       {}},
      {"iTerm without version",
       {{"TERM_PROGRAM", "iTerm.app"}},
       {},
       {},
       ColourLevel::hundreds,
       {"color level: hundreds"},
       0,
       {}},
      {"iTerm 3.4.19",
       {{"TERM_PROGRAM", "iTerm.app"}, {"TERM_PROGRAM_VERSION", "3.4.19"}},
       {},
       {},
       ColourLevel::millions,
       {"color level: millions"},
       0,
       {}},
      {"iTerm 3",
       {{"TERM_PROGRAM", "iTerm.app"}, {"TERM_PROGRAM_VERSION", "3"}},
       {},
       {},
       ColourLevel::millions,
       {"color level: millions"},
       0,
       {}},
      {"iTerm 03.1",
       {{"TERM_PROGRAM", "iTerm.app"}, {"TERM_PROGRAM_VERSION", "03.1"}},
       {},
       {},
       ColourLevel::millions,
       {"color level: millions"},
       0,
       {}},
      {"iTerm 2.9",
       {{"TERM_PROGRAM", "iTerm.app"}, {"TERM_PROGRAM_VERSION", "2.9"}},
       {},
       {},
       ColourLevel::hundreds,
       {"color level: hundreds"},
       0,
       {}},
      {"iTerm 30",
       {{"TERM_PROGRAM", "iTerm.app"}, {"TERM_PROGRAM_VERSION", "30"}},
       {},
       {},
       ColourLevel::hundreds,
       {"color level: hundreds"},
       0,
       {}},
      {"iTerm -3",
       {{"TERM_PROGRAM", "iTerm.app"}, {"TERM_PROGRAM_VERSION", "-3.0"}},
       {},
       {},
       ColourLevel::hundreds,
       {"color level: hundreds"},
       0,
       {}},
      {"iTerm huge number",
       {{"TERM_PROGRAM", "iTerm.app"}, {"TERM_PROGRAM_VERSION", "99999999999999999999.1"}},
       {},
       {},
       ColourLevel::hundreds,
       {"color level: hundreds"},
       0,
       {}},
      {"iTerm invalid version",
       {{"TERM_PROGRAM", "iTerm.app"}, {"TERM_PROGRAM_VERSION", "v3.1"}},
       {},
       {},
       ColourLevel::hundreds,
       {"inner error: invalid TERM_PROGRAM_VERSION", "color level: hundreds"},
       0,
       {}},
      {"iTerm empty major",
       {{"TERM_PROGRAM", "iTerm.app"}, {"TERM_PROGRAM_VERSION", ".5"}},
       {},
       {},
       ColourLevel::hundreds,
       {"inner error: invalid TERM_PROGRAM_VERSION", "color level: hundreds"},
       0,
       {}},
      {"iTerm sign alone",
       {{"TERM_PROGRAM", "iTerm.app"}, {"TERM_PROGRAM_VERSION", "+"}},
       {},
       {},
       ColourLevel::hundreds,
       {"inner error: invalid TERM_PROGRAM_VERSION", "color level: hundreds"},
       0,
       {}},
      {"other program goes to the database",
       {{"TERM_PROGRAM", "vscode"}, {"TERM", "xterm"}},
       {},
       entryWith(8, "/d/x/xterm"),
       ColourLevel::hundreds,
       {"TERM=xterm" + kCheck, kLoaded + "/d/x/xterm", "color level: none", kFallback, kByTerm},
       0,
       {"xterm"}},

      // The capability database and the fall-back by TERM.
      {"dumb colours all the same",
       {{"TERM", "dumb"}},
       {},
       entryWith(kAbsentNumber, "/lib/terminfo/d/dumb"),
       ColourLevel::basic,
       {"TERM=dumb" + kCheck, kLoaded + "/lib/terminfo/d/dumb", "color level: none", kFallback, kByTerm},
       0,
       {"dumb"}},
      {"unknown name",
       {{"TERM", "nosuchterm"}},
       {},
       std::nullopt,
       ColourLevel::basic,
       {"TERM=nosuchterm" + kCheck, "inner error: database directory not found", "color level: none", kFallback,
        kByTerm},
       0,
       {"nosuchterm"}},
      {"unknown 256color name",
       {{"TERM", "foo-256color"}},
       {},
       std::nullopt,
       ColourLevel::hundreds,
       {"TERM=foo-256color" + kCheck, "inner error: database directory not found", "color level: none", kFallback,
        kByTerm},
       0,
       {"foo-256color"}},
      {"unknown xterm name",
       {{"TERM", "my-xterm"}},
       {},
       std::nullopt,
       ColourLevel::hundreds,
       {"TERM=my-xterm" + kCheck, "inner error: database directory not found", "color level: none", kFallback, kByTerm},
       0,
       {"my-xterm"}},
      {"empty TERM", {}, {}, entryWith(256), ColourLevel::none, {"color level: none", kFallback}, 0, {}},
  };
  for (const LevelCase& c : cases) {
    Fakes f;
    f.env = c.env;
    f.version = c.version;
    f.found = c.found;
    ConsoleState s = f.decide();
    EXPECT_EQ(s.level, c.level) << c.name;
    EXPECT_EQ(s.messages, c.messages) << c.name;
    EXPECT_EQ(f.versionReads, c.versionReads) << c.name;
    EXPECT_EQ(f.lookedUp, c.lookedUp) << c.name;
  }
}

// environmentLevel is the level traced from the entry's count, before any fall-back by TERM; level
// is the final one.
struct CountCase {
  std::int32_t colours;
  ColourLevel environmentLevel;
  ColourLevel level;
};

// The rows sit on both sides of the limits: up to 16 colours the entry gives none, 17 to 255
// basic, from 256 hundreds. Even 16777216 stays at hundreds, so the count alone never gives
// millions in these rows. Counts of 16 and 17 both end at basic, the first through the fall-back
// and the second directly, and only the traced word tells them apart.
TEST(ColourLevel, ColourCountOfTheEntry) {
  const CountCase cases[] = {
      {kAbsentNumber, ColourLevel::none, ColourLevel::basic},
      {kCancelledNumber, ColourLevel::none, ColourLevel::basic},
      {0, ColourLevel::none, ColourLevel::basic},
      {8, ColourLevel::none, ColourLevel::basic},
      {16, ColourLevel::none, ColourLevel::basic},
      {17, ColourLevel::basic, ColourLevel::basic},
      {88, ColourLevel::basic, ColourLevel::basic},
      {255, ColourLevel::basic, ColourLevel::basic},
      {256, ColourLevel::hundreds, ColourLevel::hundreds},
      {32768, ColourLevel::hundreds, ColourLevel::hundreds},
      {16777216, ColourLevel::hundreds, ColourLevel::hundreds},
  };
  for (const CountCase& c : cases) {
    Fakes f;
    // The fall-back gives this name just basic; a name containing xterm would be raised to
    // hundreds and hide the lower counts.
    f.env = {{"TERM", "vt"}};
    f.found = entryWith(c.colours, "/t/v/vt");
    ConsoleState s = f.decide();
    EXPECT_EQ(s.level, c.level) << c.colours;
    // Guards the index below. Being an ASSERT, it ends the test at the first row that falls short.
    ASSERT_GE(s.messages.size(), 3u) << c.colours;
    // Index 2 is the level, after the TERM check and the loaded path.
    EXPECT_EQ(s.messages[2], "color level: " + std::string(levelWord(c.environmentLevel))) << c.colours;
  }
}

}  // namespace
}  // namespace morvik::console
