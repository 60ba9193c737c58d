// The two network steps end to end: the baseline address before connecting
// and the location verdicts after, with the loopback service playing each
// answer. Whole standard output byte for byte, exit status, empty standard
// error and the client commands that ran, under both colour settings.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/client_answers.h"
#include "support/service_answers.h"
#include "tool.h"

namespace e2e {
namespace {

using namespace answers;

// Compared as an exact list, so order and repeats count: "status" stands twice, as the first and
// the last command of a run that gets past the baseline.
const std::vector<std::string> kFullRun{"status", "set killswitch off", "connect Switzerland", "set killswitch on",
                                        "status"};
// A refused baseline ends the run before the connect command, so the list stops here.
const std::vector<std::string> kUpToKillSwitchOff{"status", "set killswitch off"};

struct Outcome {
  std::string out;
  int status;
};

// A test calls run first and check second, because check reads the commands that run left in
// calls.
class ProbeStep : public ::testing::Test {
 protected:
  // Runs the tool with the given service answers; the client simulator
  // passes every step.
  RunResult run(const std::vector<Route>& routes, const ColourMode& mode) {
    Sandbox sandbox;
    // calls is still empty on this path, so check fails against either expected list, neither of
    // which is empty.
    if (!sandbox.ok()) return {};
    sandbox.installClient();
    sandbox.installFakeUname();
    sandbox.set("killswitch", "enabled");
    // Built after the sandbox because it keeps its certificates, answer files and log under the
    // sandbox root; as the later local it is also destroyed first.
    LoopbackService service(sandbox, routes);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a RunResult.
    EXPECT_EQ(service.error(), "");
    RunResult result = runTool(sandbox, service, mode.env);
    // Copied out now, since the sandbox is local and ends with this function.
    calls = sandbox.calls();
    return result;
  }

  void check(const RunResult& result, const Expected& expected, int status,
             const std::vector<std::string>& expectedCalls) {
    EXPECT_EQ(result.spawnError, "");
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.out, expected.text());
    EXPECT_EQ(result.err, "");
    // The exit status below is worth comparing when the process ended by itself and not by a
    // signal.
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(calls, expectedCalls);
  }

  std::vector<std::string> calls;
};

// ---- The baseline address -------------------------------------------------

const char kClosedEarly[] =
    "ERR: the server closed connection before returning the first response byte. Make sure the server returns "
    "'Connection: close' response header before closing the connection\n";

// One answer of the address service and what the tool makes of it. The location service gives the
// Swiss answer throughout, so the baseline alone decides the outcome.
struct BaselineCase {
  const char* name;
  Route address;
  std::function<void(Expected&)> output;  // after the kill switch off answer
  int status;
};

// GoogleTest finds this overload by argument type and prints the case name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const BaselineCase& c, std::ostream* os) { *os << c.name; }

void zarn(Expected& o, const std::string& text) {
  o.styledLine(Style::error, text).styledLine(Style::error, "Zarn plz");
}

// Connect, kill switch on, final status, the Swiss location, closing line.
void connectedSwissEnd(Expected& o) {
  o.plain(kConnectedSwiss).plain(kKillSwitchOn).plain(kStatusConnected);
  o.styled(Style::comment, kSwissRecordLine).styledLine(Style::success, "SCHOKI").styledLine(Style::notice, "どうぞ");
}

const std::vector<BaselineCase>& baselineCases() {
  static const std::vector<BaselineCase> all{
      {"ServiceFails",
       {"/", httpAnswer("text/plain", "busy\n", 500, "Internal Server Error")},
       [](Expected& o) { zarn(o, "ERR: Status code 500\n"); },
       255},
      {"WrongContentType",
       {"/", httpAnswer("text/html", "<p>203.0.113.5</p>\n")},
       [](Expected& o) { zarn(o, "ERR: Unexpected content type text/html\n"); },
       255},
      {"ClosedWithoutAnswer", {"/", "", true}, [](Expected& o) { zarn(o, kClosedEarly); }, 255},
      {"AnswerHoldingERR", addressRoute("203.0.113.5 ERRATUM\n"), [](Expected& o) { zarn(o, "203.0.113.5 ERRATUM\n"); },
       255},
      {"EmptyAnswerPasses", addressRoute(""), [](Expected& o) { connectedSwissEnd(o); }, 0},
      {"AnswerWithoutLineFeed", addressRoute("203.0.113.5"),
       [](Expected& o) {
         o.styled(Style::info, "203.0.113.5");
         connectedSwissEnd(o);
       },
       0},
  };
  return all;
}

class BaselineStep : public ProbeStep, public ::testing::WithParamInterface<std::tuple<BaselineCase, ColourMode>> {};

TEST_P(BaselineStep, OutputAndStatus) {
  const auto& [c, mode] = GetParam();
  const RunResult result = run({c.address, locationRoute(kSwissJson)}, mode);
  Expected expected = startOfRun(mode.colour);
  expected.plain(kKillSwitchOff);
  c.output(expected);
  // The status also picks the command list: ServiceFails (255) must stop after two commands,
  // EmptyAnswerPasses (0) must run the five of a full run.
  check(result, expected, c.status, c.status == 0 ? kFullRun : kUpToKillSwitchOff);
}

INSTANTIATE_TEST_SUITE_P(Cases, BaselineStep,
                         ::testing::Combine(::testing::ValuesIn(baselineCases()), ::testing::ValuesIn(colourModes())),
                         [](const auto& info) {
                           // The joined name has to be unique and made of letters, digits and
                           // underscores, or GoogleTest refuses the suite, so new case names must
                           // keep to that.
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// ---- The location verdicts ------------------------------------------------

std::string json(const std::string& ip, const std::string& code, const std::string& country) {
  // The arguments go in unescaped, so a quote or backslash in one would break the JSON. The
  // region, continent and city values are fixed and must match those in recordLine.
  return R"({"ip":")" + ip + R"(","country_code":")" + code + R"(","country_name":")" + country +
         R"(","region_code":"R1","region_name":"Region","continent_code":"EU","continent_name":"Europe",)"
         R"("city_name":"Town"})";
}

// Eight fields with one blank between them. An empty field keeps its blanks, which is why a record
// with nothing but the address ends in seven blanks before the brace.
std::string recordLine(const std::string& ip, const std::string& code, const std::string& country) {
  return "{" + ip + " " + code + " " + country + " R1 Region EU Europe Town}\n";
}

struct LocationCase {
  const char* name;
  // Also what the new address is compared with, so it decides the "IP unchanged" cases.
  std::string baseline;  // the address service's body
  Route location;
  std::function<void(Expected&)> output;  // after the final status
  int status;
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

// The text is passed on as it stands: the one for NoAddressMember has no line feed of its own,
// unlike the others given here.
void ipLeak(Expected& o, const std::string& text) {
  o.styledLine(Style::error, text).styledLine(Style::error, "IPLeak plz");
}

std::function<void(Expected&)> verdict(const std::string& record, Style style, const std::string& message) {
  // Captured by copy, because the function is kept in the case table long after the argument
  // strings are gone.
  return [=](Expected& o) { o.styled(Style::comment, record).styledLine(style, message); };
}

// The ending of a run with status 0; a country that is not Switzerland drops "SCHOKI" but still
// gets the closing line.
std::function<void(Expected&)> closing(const std::string& record, bool swiss) {
  return [=](Expected& o) {
    o.styled(Style::comment, record);
    if (swiss) o.styledLine(Style::success, "SCHOKI");
    o.styledLine(Style::notice, "どうぞ");
  };
}

const std::vector<LocationCase>& locationCases() {
  static const std::vector<LocationCase> all{
      {"Swiss", kBaseline, locationRoute(kSwissJson), closing(kSwissRecordLine, true), 0},
      {"German", kBaseline, locationRoute(json("185.0.2.9", "DE", "Germany")),
       verdict(recordLine("185.0.2.9", "DE", "Germany"), Style::danger, "BRATWURST"), 255},
      {"GermanCodeWithSwissCountry", kBaseline, locationRoute(json("185.0.2.9", "DE", "Switzerland")),
       verdict(recordLine("185.0.2.9", "DE", "Switzerland"), Style::danger, "BRATWURST"), 255},
      {"SwissCountryWithoutCode", kBaseline, locationRoute(json("185.0.2.9", "", "Switzerland")),
       closing(recordLine("185.0.2.9", "", "Switzerland"), true), 0},
      {"NeitherGermanNorSwiss", kBaseline, locationRoute(json("185.0.2.9", "FR", "France")),
       closing(recordLine("185.0.2.9", "FR", "France"), false), 0},
      {"OnlyTheAddress", kBaseline, locationRoute(R"({"ip":"185.0.2.9"})"), closing("{185.0.2.9       }\n", false), 0},
      {"UnchangedAddress", kBaseline, locationRoute(json("203.0.113.5", "CH", "Switzerland")),
       verdict(recordLine("203.0.113.5", "CH", "Switzerland"), Style::danger, "IP unchanged"), 255},
      {"AddressInsideTheBaseline", "192.0.2.10\n", locationRoute(json("192.0.2.1", "CH", "Switzerland")),
       verdict(recordLine("192.0.2.1", "CH", "Switzerland"), Style::danger, "IP unchanged"), 255},
      {"EmptyAddressCountsAsUnchanged", kBaseline, locationRoute(json("", "CH", "Switzerland")),
       verdict(recordLine("", "CH", "Switzerland"), Style::danger, "IP unchanged"), 255},
      {"OtherAddressFamily", "192.0.2.1\n", locationRoute(json("2001:db8::1", "CH", "Switzerland")),
       closing(recordLine("2001:db8::1", "CH", "Switzerland"), true), 0},
      {"ServiceFails",
       kBaseline,
       {"/json/", httpAnswer("application/json", "{}", 500, "Internal Server Error")},
       [](Expected& o) { ipLeak(o, "ERR: Status code 500\n"); },
       255},
      {"WrongContentType",
       kBaseline,
       {"/json/", httpAnswer("text/plain", kSwissJson)},
       [](Expected& o) { ipLeak(o, "ERR: Unexpected content type text/plain\n"); },
       255},
      {"NoContentType",
       kBaseline,
       {"/json/", httpAnswer("", kSwissJson)},
       [](Expected& o) { ipLeak(o, "ERR: Unexpected content type text/plain; charset=utf-8\n"); },
       255},
      {"UnparsableJson", kBaseline, locationRoute(R"({"ip":)"),
       [](Expected& o) { ipLeak(o, "ERR: unexpected end of JSON input at offset 6\n"); }, 255},
      {"NoAddressMember", kBaseline, locationRoute(R"({"country_code":"CH"})"),
       [](Expected& o) { ipLeak(o, "ERR: Error while parsing JSON"); }, 255},
      {"AddressNotAString", kBaseline, locationRoute(R"({"ip":null,"country_code":"CH"})"),
       [](Expected& o) { ipLeak(o, "ERR: cannot read null as a string\n"); }, 255},
      // A success text that merely holds "ERR": the run ends at once, while
      // the probe still waits to hand over its record.
      {"AddressHoldingERR", kBaseline, locationRoute(json("ERR", "CH", "Switzerland")),
       [](Expected& o) { ipLeak(o, "ERR\n"); }, 255},
  };
  return all;
}

class LocationStep : public ProbeStep, public ::testing::WithParamInterface<std::tuple<LocationCase, ColourMode>> {};

TEST_P(LocationStep, OutputAndStatus) {
  const auto& [c, mode] = GetParam();
  const RunResult result = run({addressRoute(c.baseline), c.location}, mode);
  Expected expected = startOfRun(mode.colour);
  // The baseline is printed before the connect answer, the location record after the final status,
  // so the output is put together in that order.
  expected.plain(kKillSwitchOff).styled(Style::info, c.baseline);
  expected.plain(kConnectedSwiss).plain(kKillSwitchOn).plain(kStatusConnected);
  c.output(expected);
  // A full command list even for status 255: a bad location ends the run after the last client
  // command, not before it.
  check(result, expected, c.status, kFullRun);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocationStep,
                         ::testing::Combine(::testing::ValuesIn(locationCases()), ::testing::ValuesIn(colourModes())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace e2e
