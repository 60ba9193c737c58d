// The location probe against the local TLS test service: for each scripted
// answer, the exact text on the result queue, then the record, then whether
// the record queue was closed; after a failure text, that nothing came on the
// record queue and that it was left open.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "probes/ip_data.h"
#include "probes/location_probe.h"
#include "support/gzip.h"
#include "support/temp_dir.h"
#include "support/test_service.h"

namespace morvik::probes {
namespace {

struct Case {
  std::string name;
  std::string body;
  std::string text;                        // expected on the result queue
  std::optional<IPData> record;            // expected on the record queue
  // Without the header the probe reports text/plain; charset=utf-8, as the NoContentType case
  // expects.
  std::optional<std::string> contentType;  // none: no header
  std::optional<std::string> contentEncoding;
  // Kept apart from contentEncoding so that GzipUndecodable can announce gzip and still send plain
  // JSON.
  bool compress = false;  // send the body gzip-compressed
};

// Leaving out contentType gives application/json, while passing std::nullopt for it drops the
// header altogether.
Case answer(std::string name, std::string body, std::string text, std::optional<IPData> record,
            std::optional<std::string> contentType = "application/json",
            std::optional<std::string> contentEncoding = std::nullopt, bool compress = false) {
  Case c;
  c.name = std::move(name);
  c.body = std::move(body);
  c.text = std::move(text);
  c.record = std::move(record);
  c.contentType = std::move(contentType);
  c.contentEncoding = std::move(contentEncoding);
  c.compress = compress;
  return c;
}

// GoogleTest finds this overload through the type's namespace and shows the name in place of the
// raw bytes of the case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Builds the full HTTP answer. The length is that of the bytes sent, so it must be taken after
// compression: with the plain size, the client would wait for missing bytes or stop too early.
std::string rawAnswer(const Case& c) {
  const std::string body = c.compress ? test::gzipMember(c.body) : c.body;
  std::string answer = "HTTP/1.1 200 OK\r\n";
  if (c.contentType) answer += "Content-Type: " + *c.contentType + "\r\n";
  if (c.contentEncoding) answer += "Content-Encoding: " + *c.contentEncoding + "\r\n";
  answer += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return answer + body;
}

// The expected record when the other members are absent or not strings: their fields are empty and
// the probe still succeeds.
IPData onlyIp(std::string ip) {
  IPData data;
  data.IP = std::move(ip);
  return data;
}

// The arguments fill IPData by position, so their order must match its member order; a swap would
// compile, since all eight are strings.
IPData record(std::string ip, std::string countryC, std::string country, std::string regionC, std::string region,
              std::string continentC, std::string continent, std::string city) {
  return IPData{std::move(ip),     std::move(countryC),   std::move(country),   std::move(regionC),
                std::move(region), std::move(continentC), std::move(continent), std::move(city)};
}

// Turns a record into a vector, which GoogleTest can compare and print field by field when two
// records differ.
std::vector<std::string> fields(const IPData& d) {
  return {d.IP, d.CountryC, d.Country, d.RegionC, d.Region, d.ContinentC, d.Continent, d.City};
}

// Has no line feed at the end, unlike the other failure texts in cases(). The comparison is exact,
// so adding one would break the cases that use it.
const char kNoIp[] = "ERR: Error while parsing JSON";

const std::string kZurich =
    R"({"ip":"192.0.2.7","country_code":"CH","country_name":"Switzerland","region_code":"ZH",)"
    R"("region_name":"Zurich","continent_code":"EU","continent_name":"Europe","city_name":"Zurich"})";
const IPData kZurichRecord = record("192.0.2.7", "CH", "Switzerland", "ZH", "Zurich", "EU", "Europe", "Zurich");

std::vector<Case> cases() {
  std::vector<Case> all = {
      // The body is not one JSON document.
      answer("EmptyBody", "", "ERR: unexpected end of JSON input at offset 0\n", std::nullopt),
      answer("WhiteSpaceOnly", " \r\n\t", "ERR: unexpected end of JSON input at offset 4\n", std::nullopt),
      answer("TwoObjects", R"({"ip":"192.0.2.7"}{"ip":"192.0.2.8"})",
             "ERR: invalid character '{' after top-level value at offset 18\n", std::nullopt),
      answer("StrayCharacter", "{\"ip\":\"192.0.2.7\"}\n]",
             "ERR: invalid character ']' after top-level value at offset 19\n", std::nullopt),
      answer("LineBreakInString", "{\"ip\":\"192.0.2.7\n\"}",
             "ERR: invalid character '\\n' in string literal at offset 16\n", std::nullopt),
      // No top-level "ip" member.
      answer("Array", R"(["192.0.2.7"])", kNoIp, std::nullopt),
      answer("BareString", R"("192.0.2.7")", kNoIp, std::nullopt),
      answer("Number", "42", kNoIp, std::nullopt),
      answer("EmptyObject", "{}", kNoIp, std::nullopt),
      answer("CapitalIP", R"({"IP":"192.0.2.7"})", kNoIp, std::nullopt),
      answer("NestedIp", R"({"data":{"ip":"192.0.2.7"},"list":[{"ip":"192.0.2.8"}]})", kNoIp, std::nullopt),
      // "ip" is not a string.
      answer("IpNull", R"({"ip":null,"country_code":"CH"})", "ERR: cannot read null as a string\n", std::nullopt),
      answer("IpNumber", R"({"ip":19202})", "ERR: cannot read a number as a string\n", std::nullopt),
      answer("IpTrue", R"({"ip":true})", "ERR: cannot read true as a string\n", std::nullopt),
      answer("IpFalse", R"({"ip":false})", "ERR: cannot read false as a string\n", std::nullopt),
      answer("IpObject", R"({"ip":{"v4":"192.0.2.7"}})", "ERR: cannot read an object as a string\n", std::nullopt),
      answer("IpArray", R"({"ip":["192.0.2.7"]})", "ERR: cannot read an array as a string\n", std::nullopt),
      // Success.
      answer("Full", kZurich, "192.0.2.7\n", kZurichRecord),
      answer("MembersInAnyOrder",
             R"({"city_name":"Zurich","continent_name":"Europe","continent_code":"EU","region_name":"Zurich",)"
             R"("region_code":"ZH","country_name":"Switzerland","country_code":"CH","ip":"192.0.2.7","extra":[1,{}]})",
             "192.0.2.7\n", kZurichRecord),
      answer("OnlyIp", R"({"ip":"192.0.2.7"})", "192.0.2.7\n", onlyIp("192.0.2.7")),
      answer("EmptyIp", R"({"ip":""})", "\n", onlyIp("")),
      answer("IpNotAnAddress", R"({"ip":"not an address"})", "not an address\n", onlyIp("not an address")),
      answer("DuplicateMembers",
             R"({"ip":"192.0.2.7","country_code":"CH","ip":"198.51.100.1","country_code":"DE","city_name":"Bern",)"
             R"("city_name":"Berlin"})",
             "192.0.2.7\n", record("192.0.2.7", "CH", "", "", "", "", "", "Bern")),
      answer("NonStringMembers",
             R"({"ip":"192.0.2.7","country_code":{"a":"CH"},"country_name":["Switzerland"],"region_code":null,)"
             R"("region_name":true,"continent_code":false,"continent_name":-1.5,"city_name":8001})",
             "192.0.2.7\n", onlyIp("192.0.2.7")),
      answer("NestedLocationMembersIgnored", R"({"ip":"192.0.2.7","location":{"city_name":"Zurich"}})", "192.0.2.7\n",
             onlyIp("192.0.2.7")),
      answer(
          "EscapedValues",
          R"({"ip":"192.0.2.7","country_name":"Z\u00fcrich\/Schweiz","city_name":"\x41","region_name":"a\tb\ud83d\ude00"})",
          "192.0.2.7\n", record("192.0.2.7", "", "Z\xc3\xbcrich/Schweiz", "", "a\tb\xf0\x9f\x98\x80", "", "", "\\x41")),
      answer("EscapedKey", R"({"\u0069p":"192.0.2.7","country\u005fcode":"CH"})", "192.0.2.7\n",
             record("192.0.2.7", "CH", "", "", "", "", "", "")),
      answer("EscapedIpText", R"({"ip":"192.0.2.7\n"})", "192.0.2.7\n\n", onlyIp("192.0.2.7\n")),
      // The content type.
      answer("ContentTypeWithCharset", kZurich, "192.0.2.7\n", kZurichRecord, "application/json; charset=utf-8"),
      answer("ContentTypeCapitals", kZurich, "ERR: Unexpected content type Application/JSON\n", std::nullopt,
             "Application/JSON"),
      answer("ContentTypeTextJson", kZurich, "ERR: Unexpected content type text/json\n", std::nullopt, "text/json"),
      answer("ContentTypeLater", kZurich, "ERR: Unexpected content type text/plain; x=application/json\n", std::nullopt,
             "text/plain; x=application/json"),
      answer("NoContentType", kZurich, "ERR: Unexpected content type text/plain; charset=utf-8\n", std::nullopt,
             std::nullopt),
      // The content coding.
      answer("Gzip", kZurich, "192.0.2.7\n", kZurichRecord, "application/json", "gzip", true),
      answer("GzipCapitals", kZurich, "192.0.2.7\n", kZurichRecord, "application/json", "GZIP", true),
      answer("GzipMixedCase", kZurich, "192.0.2.7\n", kZurichRecord, "application/json", "GZip", true),
      answer("GzipUndecodable", kZurich, "ERR: unexpected end of JSON input at offset 0\n", std::nullopt,
             "application/json", "gzip", false),
  };
  return all;
}

class LocationProbeTest : public ::testing::TestWithParam<Case> {
 protected:
  // The answers and the service are made for the suite's first test, in its
  // SetUp rather than in SetUpTestSuite: GoogleTest reports every test of a
  // suite whose SetUpTestSuite failed (a service that did not start) as
  // skipped, with no reason, instead of failed.
  void SetUp() override {
    if (service_ != nullptr) return;
    answers_ = new test::TempDir;
    std::vector<std::string> routes;
    for (const Case& c : cases()) {
      routes.push_back("/" + c.name + "/json/=file:" + answers_->write(c.name + ".raw", rawAnswer(c)));
    }
    service_ = new test::TestService(routes);
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
    delete answers_;
    answers_ = nullptr;
  }

  static test::TempDir* answers_;
  static test::TestService* service_;
};

test::TempDir* LocationProbeTest::answers_ = nullptr;
test::TestService* LocationProbeTest::service_ = nullptr;

// What one run of the probe showed. The record is empty after a failure text, and also when the
// queue was closed without one.
struct Outcome {
  std::string text;
  std::optional<IPData> record;
  bool recordQueueClosed = false;
};

// Runs the probe as the driver would: takes the text, then the record only
// when the text carries no failure signal. Once the probe has ended, a
// sentinel sent on the record queue shows whether the queue is still open
// (the sentinel arrives) or closed (nothing arrives).
Outcome runProbe(const std::string& url) {
  queue::Rendezvous<std::string> retChan;
  queue::Rendezvous<IPData> recChan;
  // A thread cannot be joined with a time limit, so the future provides the limit. It becomes
  // ready only after getIPData has returned, when no send of the probe is pending.
  std::promise<void> ended;
  std::future<void> probeEnded = ended.get_future();
  std::thread probe([&] {
    probes::getIPData(url, retChan, recChan);
    ended.set_value();
  });

  Outcome outcome;
  // The fallback stands for a queue closed without a text; no case expects it, so it shows up as a
  // mismatch.
  outcome.text = retChan.receive().value_or("(no text)");
  // Looks for ERR anywhere in the text. After a failure the queue stays open with nothing sent, so
  // a receive here would block for good.
  if (outcome.text.find("ERR") == std::string::npos) outcome.record = recChan.receive();
  // On a timeout the run goes on rather than returning, since destroying a thread that was not
  // joined ends the whole program. Closing both queues is meant to release a blocked send so that
  // the join can finish.
  if (probeEnded.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the probe is still waiting to send";
    retChan.close();
    recChan.close();
  }
  probe.join();

  // The send has its own thread so that this one can receive. It must come after the probe's join,
  // or the sentinel could be mixed up with a record of the probe.
  std::thread sentinel([&] { recChan.send(onlyIp("sentinel")); });
  const std::optional<IPData> next = recChan.receive();
  sentinel.join();
  outcome.recordQueueClosed = !next.has_value();
  if (next) {
    // Another value here would be a record the probe sent beyond the one already taken.
    EXPECT_EQ(next->IP, "sentinel") << "a second record was sent";
  }
  return outcome;
}

// The record is compared only when the case has one. For a failure case the open queue is checked
// instead, as runProbe has then skipped the receive.
TEST_P(LocationProbeTest, SendsTheTextThenTheRecordThenCloses) {
  ASSERT_EQ(service_->error(), "");
  const Case& c = GetParam();
  const Outcome outcome = runProbe(service_->url("/" + c.name + "/json/", "127.0.0.1"));
  EXPECT_EQ(outcome.text, c.text);
  if (c.record) {
    ASSERT_TRUE(outcome.record.has_value());
    EXPECT_EQ(fields(*outcome.record), fields(*c.record));
    EXPECT_TRUE(outcome.recordQueueClosed) << "the record queue was left open";
  } else {
    EXPECT_FALSE(outcome.recordQueueClosed) << "the record queue was closed after a failure";
  }
}

// GoogleTest accepts only letters, digits and underscores in these names and refuses duplicates.
INSTANTIATE_TEST_SUITE_P(Answers, LocationProbeTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// No case has this route, so the service answers 404. The fetch's own text must arrive as it is,
// with no attempt to parse the body.
TEST_F(LocationProbeTest, FetchFailureTextPassesUnchanged) {
  ASSERT_EQ(service_->error(), "");
  const Outcome outcome = runProbe(service_->url("/no-such-route/json/", "127.0.0.1"));
  EXPECT_EQ(outcome.text, "ERR: Status code 404\n");
  EXPECT_FALSE(outcome.record.has_value());
  EXPECT_FALSE(outcome.recordQueueClosed);
}

}  // namespace
}  // namespace morvik::probes
