// The web fetch against the local TLS test service: each case scripts one
// raw answer (or a close / reset), runs WebFetch::run and compares the whole
// outcome and the number of connections the service saw.
#include "probes/web_fetch.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

#include "http/head.h"
#include "support/gzip.h"
#include "support/test_service.h"

namespace morvik::probes {
namespace {

using test::TempDir;
using test::TestService;

// file: the answer, then close_notify and close; cut: the answer, then a
// TCP close without close_notify; reset: the answer, then a reset.
enum class Serve { file, cut, reset, close };

// One scripted answer and the whole outcome expected from it. The prefix is the start that the
// content type must have. On success the text is the decoded body, otherwise the failure text with
// its line feed.
struct Case {
  const char* name;
  Serve serve;
  std::string answer;  // raw answer bytes (file and reset)
  const char* prefix;
  bool ok;
  std::string text;  // whole outcome text
  // 1 when the first answer settles the outcome, good or bad; 5 when each try breaks off or brings
  // a head that cannot be parsed.
  int connections;
};

// Shows the case by name in failure messages, as the raw answers may hold binary gzip data.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Takes the expected words from the parser itself. The cases thus check that the fetch passes its
// error on between ERR: and a line feed, and a rewording in the parser does not break them.
std::string headError(const std::string& raw) { return "ERR: " + http::parseHead(raw).error + "\n"; }

// Expected whenever the connection ends before a single answer byte, be it by a close, a cut or a
// reset. Once some bytes have come, the text is unexpected EOF or the read error instead.
const std::string kClosed =
    "ERR: the server closed connection before returning the first response byte. Make sure the server returns "
    "'Connection: close' response header before closing the connection\n";

// Each header in headers must bring its own \r\n, since the length line follows directly. An empty
// string is fine and leaves a head with only a length. For kAddress the length is 10: nine
// characters and the line feed.
std::string plain(const std::string& headers, const std::string& body) {
  return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kAddress = "192.0.2.7\n";
// The head comes to 5028 bytes: 17 for the status line, 7 for the header name, 5000 of padding and
// 4 for the line ends. It is complete, so its size is the only thing to object to.
const std::string kHeadTooLong = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(5000, 'a') + "\r\n\r\n";
// A complete head, so the failure comes from the letter in the status code and not from an early
// close.
const std::string kBadStatus = "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n";
// The empty line ends the head here too, so the parser judges the text itself instead of waiting
// for more.
const std::string kGarbage = "hello there\r\n\r\n";

std::vector<Case> cases() {
  const std::string gz = test::gzipMember(kAddress);
  return {
      {"Plain", Serve::file, plain("Content-Type: text/plain\r\n", kAddress), "text/plain", true, kAddress, 1},
      {"EmptyBody", Serve::file, plain("Content-Type: text/plain\r\n", ""), "text/plain", true, "", 1},
      {"StatusZeroCountsAs200", Serve::file,
       "HTTP/1.1 0 Nothing\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nabc", "text/plain", true, "abc", 1},
      {"ContinueThen200", Serve::file, "HTTP/1.1 100 Continue\r\n\r\n" + plain("Content-Type: text/plain\r\n", "ok"),
       "text/plain", true, "ok", 1},
      {"SecondContinueIsTheAnswer", Serve::file,
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n" + plain("Content-Type: text/plain\r\n", "ok"),
       "text/plain", false, "ERR: Status code 100\n", 1},
      {"EarlyHintsIsTheAnswer", Serve::file,
       "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + plain("Content-Type: text/plain\r\n", "ok"), "text/plain",
       false, "ERR: Status code 103\n", 1},
      {"NoContent", Serve::file, "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\n\r\n", "text/plain", false,
       "ERR: Status code 204\n", 1},
      {"MovedIsNotFollowed", Serve::file,
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n", "text/plain", false,
       "ERR: Status code 301\n", 1},
      {"FoundIsNotFollowed", Serve::file, "HTTP/1.1 302 Found\r\nLocation: /\r\nContent-Length: 0\r\n\r\n",
       "text/plain", false, "ERR: Status code 302\n", 1},
      {"NotModified", Serve::file, "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", "text/plain", false,
       "ERR: Status code 304\n", 1},
      {"StatusTestedBeforeType", Serve::file,
       "HTTP/1.1 500 Oops\r\nContent-Type: text/html\r\nContent-Length: 4\r\n\r\noops", "text/plain", false,
       "ERR: Status code 500\n", 1},
      {"MissingTypeIsPlainText", Serve::file, plain("", kAddress), "text/plain", true, kAddress, 1},
      {"MissingTypeIsNotJson", Serve::file, plain("", kAddress), "application/json", false,
       "ERR: Unexpected content type text/plain; charset=utf-8\n", 1},
      {"EmptyTypeIsPlainText", Serve::file, plain("Content-Type: \r\n", kAddress), "text/plain", true, kAddress, 1},
      {"EmptyTypeIsNotJson", Serve::file, plain("Content-Type:\r\n", "{}"), "application/json", false,
       "ERR: Unexpected content type text/plain; charset=utf-8\n", 1},
      {"HtmlIsNotPlain", Serve::file, plain("Content-Type: text/html\r\n", "<p>"), "text/plain", false,
       "ERR: Unexpected content type text/html\n", 1},
      {"TypeIsCaseSensitive", Serve::file, plain("Content-Type: TEXT/PLAIN\r\n", kAddress), "text/plain", false,
       "ERR: Unexpected content type TEXT/PLAIN\n", 1},
      {"ParameterAfterBlank", Serve::file, plain("Content-Type: text/plain; charset=utf-8\r\n", kAddress), "text/plain",
       true, kAddress, 1},
      {"ParameterWithoutBlank", Serve::file, plain("Content-Type: text/plain;charset=utf-8\r\n", kAddress),
       "text/plain", true, kAddress, 1},
      {"JsonWithParameter", Serve::file, plain("Content-Type: application/json; charset=utf-8\r\n", "{}"),
       "application/json", true, "{}", 1},
      {"PrefixOnlyAtTheStart", Serve::file, plain("Content-Type: text/x; application/json\r\n", "{}"),
       "application/json", false, "ERR: Unexpected content type text/x; application/json\n", 1},
      {"LastTypeCountsPass", Serve::file, plain("Content-Type: text/html\r\nContent-Type: text/plain\r\n", kAddress),
       "text/plain", true, kAddress, 1},
      {"LastTypeCountsFail", Serve::file, plain("Content-Type: text/plain\r\nContent-Type: text/html\r\n", kAddress),
       "text/plain", false, "ERR: Unexpected content type text/html\n", 1},
      {"Gzip", Serve::file, plain("Content-Type: text/plain\r\nContent-Encoding: gzip\r\n", gz), "text/plain", true,
       kAddress, 1},
      {"GzipInCapitals", Serve::file, plain("Content-Type: text/plain\r\nContent-Encoding: GZIP\r\n", gz), "text/plain",
       true, kAddress, 1},
      {"XGzipIsNotDecoded", Serve::file, plain("Content-Type: text/plain\r\nContent-Encoding: x-gzip\r\n", gz),
       "text/plain", true, gz, 1},
      {"DeflateIsNotDecoded", Serve::file, plain("Content-Type: text/plain\r\nContent-Encoding: deflate\r\n", gz),
       "text/plain", true, gz, 1},
      {"LastEncodingCounts", Serve::file,
       plain("Content-Type: text/plain\r\nContent-Encoding: gzip\r\nContent-Encoding: identity\r\n", gz), "text/plain",
       true, gz, 1},
      {"GzipThatDoesNotDecodeIsEmpty", Serve::file,
       plain("Content-Type: text/plain\r\nContent-Encoding: gzip\r\n", "192.0.2.7 is not gzip"), "text/plain", true, "",
       1},
      {"TruncatedGzipIsEmpty", Serve::file,
       plain("Content-Type: text/plain\r\nContent-Encoding: gzip\r\n", gz.substr(0, gz.size() - 4)), "text/plain", true,
       "", 1},
      {"Chunked", Serve::file,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n",
       "text/plain", true, "hello world", 1},
      {"ChunkedGzip", Serve::file,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
           [&] {
             char size[16];
             std::snprintf(size, sizeof size, "%zx", gz.size());
             return std::string(size) + "\r\n" + gz + "\r\n0\r\n\r\n";
           }(),
       "text/plain", true, kAddress, 1},
      {"BodyUntilClose", Serve::file, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + kAddress, "text/plain",
       true, kAddress, 1},
      // Without the closure alert, a body framed by the close may be cut short.
      {"BodyUntilCutConnectionIsNotWhole", Serve::cut, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + kAddress,
       "text/plain", false, "ERR: unexpected EOF\n", 5},
      {"LengthBodyThenCut", Serve::cut, plain("Content-Type: text/plain\r\n", kAddress), "text/plain", true, kAddress,
       1},
      {"LeadingEmptyLines", Serve::file, "\r\n\r\n" + plain("Content-Type: text/plain\r\n", kAddress), "text/plain",
       true, kAddress, 1},
      {"ShortContentLength", Serve::file,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\nabc", "text/plain", false,
       "ERR: unexpected EOF\n", 5},
      {"ChunkedCutShort", Serve::file,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", "text/plain", false,
       "ERR: unexpected EOF\n", 5},
      {"CloseInsideHead", Serve::file, "HTTP/1.1 200 OK\r\nContent-Type: text/pl", "text/plain", false,
       "ERR: unexpected EOF\n", 5},
      {"CloseBeforeAnswer", Serve::close, "", "text/plain", false, kClosed, 5},
      {"CutBeforeAnswer", Serve::cut, "", "text/plain", false, kClosed, 5},
      {"ResetBeforeAnswer", Serve::reset, "", "text/plain", false, kClosed, 5},
      {"CutShortOfContentLength", Serve::cut,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\nabc", "text/plain", false,
       "ERR: unexpected EOF\n", 5},
      {"EmptyAnswer", Serve::file, "", "text/plain", false, kClosed, 5},
      {"ResetInBodyFails", Serve::reset,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\npartial", "text/plain", false,
       "ERR: tls: read: connection reset by peer\n", 5},
      {"ResetInChunkedBodyFails", Serve::reset,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n4\r\npart\r\n", "text/plain",
       false, "ERR: tls: read: connection reset by peer\n", 5},
      {"ResetAfterWholeBody", Serve::reset, plain("Content-Type: text/plain\r\n", kAddress), "text/plain", true,
       kAddress, 1},
      {"HeadTooLong", Serve::file, kHeadTooLong, "text/plain", false, headError(kHeadTooLong), 5},
      {"MalformedStatusLine", Serve::file, kBadStatus, "text/plain", false, headError(kBadStatus), 5},
      {"NotHttp", Serve::file, kGarbage, "text/plain", false, headError(kGarbage), 5},
  };
}

class WebFetchAnswers : public ::testing::TestWithParam<Case> {};

TEST_P(WebFetchAnswers, GiveTheirOutcome) {
  const Case& c = GetParam();
  TempDir dir;
  std::string route = "/a=";
  switch (c.serve) {
    case Serve::file: route += "file:" + dir.write("answer.raw", c.answer); break;
    case Serve::cut: route += "cut:" + dir.write("answer.raw", c.answer); break;
    case Serve::reset: route += "reset:" + dir.write("answer.raw", c.answer); break;
    case Serve::close: route += "close"; break;
  }
  TestService service({route});
  ASSERT_NE(service.port(), 0);

  WebFetch fetch;
  const FetchResult result = fetch.run(service.url("/a"), c.prefix);
  EXPECT_EQ(result.ok, c.ok);
  EXPECT_EQ(std::string(result.text), c.text);
  EXPECT_EQ(service.connections(), c.connections);
  if (c.connections == 1) {
    EXPECT_EQ(service.requests(), std::vector<std::string>{"/a"});
  }
}

// The generator has to return a std::string, hence the conversion from the char pointer. Names
// must be unique and free of blanks or dashes.
INSTANTIATE_TEST_SUITE_P(Cases, WebFetchAnswers, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvik::probes
