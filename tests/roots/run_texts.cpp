// morvik_roots_texts: the service answers and the tool's expected output for
// the runs of the installed tool in Debian roots, taken from the end-to-end
// tests' own texts, so both kinds of test expect the same bytes. The output
// is without colour (NO_COLOR=1) and starts after the system line.
//
//   morvik_roots_texts answers DIR   writes the ordinary answers of the two
//                                    services: DIR/address.http (the baseline
//                                    address) and DIR/location.http (Zurich)
//   morvik_roots_texts swiss         a whole run from a disconnected client
//                                    with its kill switch on: SCHOKI
//   morvik_roots_texts no-client     the run without a nordvpn program
//   morvik_roots_texts address-failed ERROR
//                                    a run whose baseline address cannot be
//                                    fetched, the fetch failing with the
//                                    one-line text ERROR ("ERR: ...")
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "support/client_answers.h"
#include "support/expected.h"
#include "support/service_answers.h"

namespace {

using namespace e2e;
using namespace e2e::answers;

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out.flush());
}

int usage() {
  std::fputs("usage: morvik_roots_texts answers DIR | swiss | no-client | address-failed ERROR\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view what = argv[1];
  if (what == "answers") {
    if (argc != 3) return usage();
    const std::string dir = argv[2];
    for (const Route& route : ordinaryRoutes()) {
      const std::string file = route.path == "/" ? "/address.http" : "/location.http";
      if (!writeFile(dir + file, route.answer)) {
        std::fprintf(stderr, "morvik_roots_texts: cannot write %s%s\n", dir.c_str(), file.c_str());
        return 1;
      }
    }
    return 0;
  }
  if (what != "address-failed" && argc != 2) return usage();
  Expected o(false);
  if (what == "swiss") {
    o.plain(kKillSwitchOff).styled(Style::info, kBaseline);
    o.plain(kConnectedSwiss).plain(kKillSwitchOn).plain(kStatusConnected);
    o.styled(Style::comment, kSwissRecordLine).styledLine(Style::success, "SCHOKI").styledLine(Style::notice, "どうぞ");
  } else if (what == "no-client") {
    o.styledLine(Style::error, o.runnerError("exec: \"nordvpn\": executable file not found in $PATH"));
    o.styledLine(Style::error, "nordvpn plz");
  } else if (what == "address-failed" && argc == 3) {
    o.plain(kKillSwitchOff);
    o.styledLine(Style::error, std::string(argv[2]) + "\n").styledLine(Style::error, "Zarn plz");
  } else {
    return usage();
  }
  std::fwrite(o.text().data(), 1, o.text().size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
