// The colour level rules run in a fixed order and the first that decides
// wins; the environment level (COLORTERM, FORCE_COLOR, TERM_PROGRAM, then
// the capability database) is one rule of its own, reported by its word,
// and a TERM that names anything at all falls back to a level above none.
#include "console/colour_level.h"

#include <optional>

#include "common/text.h"

namespace morvik::console {

namespace {

using common::contains;

// The integer value of a decimal text ("+" or "-" then digits), compared
// only with 3, so any length of digits is a number.
std::optional<bool> decimalIsThree(std::string_view text) {
  // An empty text or a lone sign is no number and gives nullopt. A minus sign still makes a valid
  // number, just never 3, and leading zeros are dropped down to the last digit: "+03" gives true,
  // "-3" and "30" give false, "3b" gives nullopt.
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  while (text.size() > 1 && text[0] == '0') text.remove_prefix(1);
  return !negative && text == "3";
}

// Runs the rules once for one set of inputs. inputs_ is a reference, so the inputs must outlive
// the object, and run() moves state_ out, so an object serves for a single run.
class Decision {
 public:
  explicit Decision(const ColourInputs& inputs) : inputs_(inputs) {}

  ConsoleState run() {
    // Any non-empty NO_COLOR, even "0", switches colour off; the level is worked out regardless,
    // and ConsoleState::colouring() joins the two.
    state_.colour = env("NO_COLOR").empty();
    state_.trace = env("COLOR_DEBUG_MODE") == "on";
    state_.level = level();
    // state_ is a member, so without std::move the return would copy the message list.
    return std::move(state_);
  }

 private:
  std::string env(const char* name) const { return inputs_.env ? inputs_.env(name) : std::string(); }
  void trace(std::string message) { state_.messages.push_back(std::move(message)); }
  void innerError(std::string_view error) { trace("inner error: " + std::string(error)); }

  ColourLevel level() {
    // Set before any rule runs, because environmentLevel() works from term_ too.
    term_ = env("TERM");
    if (!env("WSL_DISTRO_NAME").empty() && inputs_.readVersionFile) {
      VersionFileRead read = inputs_.readVersionFile();
      if (read.opened) {
        // A failed close is only traced; the bytes already read still decide.
        if (!read.closeError.empty()) innerError(read.closeError);
        if (contains(read.bytes, "Microsoft")) {
          trace("True Color support on WSL environment");
          return ColourLevel::millions;
        }
      }
    }
    if (term_ != "screen" && env("TERMINAL_EMULATOR") == "JetBrains-JediTerm") {
      trace("True Color support on JetBrains-JediTerm, is win: false");
      return ColourLevel::millions;
    }
    ColourLevel e = environmentLevel();
    trace("color level: " + std::string(levelWord(e)));
    // A none here can mean a failed look-up as well as an entry with few colours, so the name in
    // TERM gets the last say below.
    if (e != ColourLevel::none) return e;
    trace("level none - fallback check special term color support");
    if (term_.empty()) return ColourLevel::none;
    trace("terminfo check fail - fallback detect color by check TERM value");
    // "xterm" and "tmux-256color" give hundreds, "vt100" falls through to basic.
    if (term_ == "screen" || contains(term_, "256color") || contains(term_, "xterm")) {
      return ColourLevel::hundreds;
    }
    return ColourLevel::basic;
  }

  ColourLevel environmentLevel() {
    const std::string colourTerm = env("COLORTERM");
    const std::string program = env("TERM_PROGRAM");
    const std::string force = env("FORCE_COLOR");
    const bool screen = term_ == "screen";
    if (contains(colourTerm, "truecolor") || contains(colourTerm, "24bit")) {
      return screen ? ColourLevel::hundreds : ColourLevel::millions;
    }
    // Any other non-empty COLORTERM or FORCE_COLOR, "0" included, settles on basic before
    // TERM_PROGRAM or the database is consulted.
    if (!colourTerm.empty() || !force.empty()) return ColourLevel::basic;
    if (program == "Apple_Terminal") return ColourLevel::hundreds;
    if (program == "Terminus" || program == "Hyper") {
      return screen ? ColourLevel::hundreds : ColourLevel::millions;
    }
    if (program == "iTerm.app") {
      if (screen) return ColourLevel::hundreds;
      const std::string version = env("TERM_PROGRAM_VERSION");
      if (version.empty()) return ColourLevel::hundreds;
      std::string_view major = version;
      // Without a dot, find gives npos and substr keeps the whole text, so "3.4.1" and "3" both
      // leave "3".
      major = major.substr(0, major.find('.'));
      std::optional<bool> three = decimalIsThree(major);
      if (!three) {
        innerError("invalid TERM_PROGRAM_VERSION");
        return ColourLevel::hundreds;
      }
      return *three ? ColourLevel::millions : ColourLevel::hundreds;
    }
    if (!term_.empty()) {
      trace("TERM=" + term_ + " - check color level by load terminfo file");
      TerminfoFound found;
      if (inputs_.lookUpTerm) {
        found = inputs_.lookUpTerm(term_);
      } else {
        found.error = "database directory not found";
      }
      if (!found.error.empty()) {
        innerError(found.error);
        return ColourLevel::none;
      }
      trace("the loaded term info file is: " + found.path);
      // 88 colours give basic and 256 give hundreds. 16 or fewer, the negative absent and
      // cancelled marks among them, give none, and level() then judges by the name.
      if (found.colours > 16 && found.colours < 256) return ColourLevel::basic;
      if (found.colours >= 256) return ColourLevel::hundreds;
      return ColourLevel::none;
    }
    return ColourLevel::none;
  }

  const ColourInputs& inputs_;
  ConsoleState state_;
  std::string term_;
};

}  // namespace

std::string_view levelWord(ColourLevel level) {
  switch (level) {
    case ColourLevel::none: return "none";
    case ColourLevel::basic: return "basic";
    case ColourLevel::hundreds: return "hundreds";
    case ColourLevel::millions: return "millions";
  }
  // Reached only by a value outside the enumerators, which a cast can make.
  return "none";
}

ConsoleState decideConsoleState(const ColourInputs& inputs) { return Decision(inputs).run(); }

std::string traceLine(std::string_view message) {
  std::string out = "COLOR_DEBUG: ";
  out += message;
  out += '\n';
  return out;
}

}  // namespace morvik::console
