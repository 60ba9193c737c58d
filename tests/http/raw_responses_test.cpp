// Runs the public collection of raw answers through the head parser and the
// body framing, from memory. Each must give a result without crashing or
// hanging, the same whether the bytes arrive at once or one at a time, and,
// where our framing rules agree with the verdict listed in cases.txt, that
// verdict.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "http/chunked.h"
#include "http/head.h"
#include "support/exact_buffer.h"
#include "support/shared_data.h"
#include "support/temp_dir.h"

namespace morvik::http {
namespace {

using test::ExactBuffer;

using test::readFile;

const char kShared[] = "http-responses";

// What our reader makes of one whole answer, in the words of cases.txt.
struct Outcome {
  std::string verdict;  // "complete", "eof" (runs until close), "error", or "incomplete"
  int status = -1;
};

Outcome readAnswer(std::string_view bytes) {
  ExactBuffer buffer(bytes);
  std::string_view in = buffer.view();
  HeadParse head = parseHead(in);
  if (head.status == ParseStatus::error) {
    EXPECT_FALSE(head.error.empty());
    return {"error"};
  }
  if (head.status == ParseStatus::incomplete) return {"incomplete"};
  EXPECT_LE(head.consumed, in.size());
  std::string_view body = in.substr(head.consumed);
  int status = head.head.status;
  switch (bodyKind(head.head)) {
    case BodyKind::none: return {"complete", status};
    case BodyKind::untilClose: return {"eof", status};
    case BodyKind::length: return {body.size() >= *head.head.contentLength ? "complete" : "incomplete", status};
    case BodyKind::chunked: {
      ChunkedDecoder decoder;
      std::size_t consumed = 0;
      std::string payload;
      ChunkedDecoder::Status s = decoder.feed(body, consumed, payload);
      EXPECT_LE(consumed, body.size());
      if (s == ChunkedDecoder::Status::error) return {"error", status};
      return {s == ChunkedDecoder::Status::done ? "complete" : "incomplete", status};
    }
  }
  return {"?"};
}

// The head parsed from a buffer that grows one byte at a time ends where
// the whole one does.
void checkGrowingBuffer(const std::string& bytes) {
  HeadParse whole = parseHead(bytes);
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    ExactBuffer buffer(std::string_view(bytes).substr(0, n));
    HeadParse r = parseHead(buffer.view());
    if (r.status == ParseStatus::incomplete) continue;
    EXPECT_EQ(r.status, whole.status) << "after " << n << " bytes";
    EXPECT_EQ(r.consumed, whole.consumed);
    // The quoted start of what was received grows with the buffer.
    auto reason = [](const std::string& e) { return e.substr(0, e.find("; received ")); };
    EXPECT_EQ(reason(r.error), reason(whole.error));
    return;
  }
  EXPECT_EQ(whole.status, ParseStatus::incomplete);
}

// Where our rules give another answer than the strict parser behind
// cases.txt, and why.
const std::map<std::string, std::string>& differences() {
  static const std::map<std::string, std::string> d = {
      // Data after "Connection: close" and Upgrade are no concern of a
      // client that reads one answer.
      {"connection-06", "complete"},
      {"connection-08", "complete"},
      {"connection-10", "complete"},
      {"connection-11", "complete"},
      // The file ends before the body reaches its Content-Length.
      {"content-length-03", "incomplete"},
      {"content-length-04", "incomplete"},
      {"sample-06", "incomplete"},
      // The protocol name is any word up to the first blank, and the status
      // code any number of digits.
      {"invalid-01", "eof"},
      {"invalid-02", "eof"},
      {"invalid-03", "eof"},
      {"invalid-04", "eof"},
      {"invalid-11", "eof"},
      {"invalid-15", "eof"},
      {"sample-04", "eof"},
      // A bare CR is never a line end, lenient mode or not.
      {"invalid-09", "error"},
      // A first header line that begins with a blank fails once it ends;
      // this one never ends.
      {"invalid-12", "incomplete"},
      // Lines may end with a bare LF.
      {"invalid-16", "complete"},
      {"invalid-18", "eof"},
      {"sample-11", "eof"},
      // "identity" is no transfer coding, so chunked stays the last one.
      {"transfer-encoding-03", "error"},
      // Chunk extensions are passed over unread, quotes and all.
      {"transfer-encoding-07", "complete"},
      {"transfer-encoding-08", "incomplete"},
      {"transfer-encoding-09", "incomplete"},
  };
  return d;
}

std::string expectedFromCases(const std::string& verdict) {
  if (verdict.rfind("ERR", 0) == 0) return "error";
  if (verdict.rfind("no-complete", 0) == 0) return "eof";
  return verdict;
}

TEST(RawResponses, EachGivesAResult) {
  const std::optional<std::filesystem::path> dir = test::sharedDataDir(kShared);
  if (!dir) GTEST_SKIP() << test::noSharedData(kShared);
  std::ifstream cases(*dir / "cases.txt");
  ASSERT_TRUE(cases) << "cannot read " << *dir / "cases.txt";
  std::string line;
  std::size_t seen = 0;
  while (std::getline(cases, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    std::filesystem::path file = *dir / (name + ".raw");
    if (!std::filesystem::is_regular_file(file)) continue;
    ++seen;
    // The verdict follows the "st=" column; the status code is in it.
    std::size_t st = line.find(" st=");
    ASSERT_NE(st, std::string::npos) << line;
    std::istringstream rest(line.substr(st + 4));
    std::string code, verdict;
    rest >> code;
    std::getline(rest, verdict);
    verdict.erase(0, verdict.find_first_not_of(' '));

    SCOPED_TRACE(name);
    std::string bytes = readFile(file);
    Outcome ours = readAnswer(bytes);
    checkGrowingBuffer(bytes);
    auto known = differences().find(name);
    std::string expected = known != differences().end() ? known->second : expectedFromCases(verdict);
    EXPECT_EQ(ours.verdict, expected) << "cases.txt says: " << verdict;
    if (ours.verdict != "error" && ours.verdict != "incomplete" && code != "-") {
      EXPECT_EQ(std::to_string(ours.status), code);
    }
  }
  EXPECT_GT(seen, 0u) << "cases.txt names no .raw file";
}

TEST(RawResponses, FilesNotListedStillGiveAResult) {
  const std::optional<std::filesystem::path> dir = test::sharedDataDir(kShared);
  if (!dir) GTEST_SKIP() << test::noSharedData(kShared);
  for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
    if (entry.path().extension() != ".raw") continue;
    SCOPED_TRACE(entry.path().filename().string());
    Outcome ours = readAnswer(readFile(entry.path()));
    EXPECT_NE(ours.verdict, "?");
  }
}

}  // namespace
}  // namespace morvik::http
