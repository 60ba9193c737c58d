#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "http/gzip.h"
#include "support/exact_buffer.h"
#include "support/gzip.h"

namespace morvik::http {
namespace {

using test::ExactBuffer;
using test::gzipMember;
using MemberOptions = test::GzipOptions;

// Bytes that compress poorly, the same on every run.
std::string noise(std::size_t n) {
  // The start value must not be zero: the shifts and xors would then yield zeros for ever. Since x
  // starts the same on each call, noise(70000) can be called once for the input and again for the
  // expected output, and a shorter result is a prefix of a longer one.
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Keeps the low 8 bits of the 32-bit state.
    c = static_cast<char>(x);
  }
  return s;
}

// Far above every body decoded here.
constexpr std::size_t kTestLimit = 64 << 20;

// Both tooLarge and failed come back as false, so a test that must tell them apart cannot use this
// helper.
bool gunzipExact(std::string_view in, std::string& out) {
  ExactBuffer buffer(in);
  return gunzipAtMost(buffer.view(), out, kTestLimit) == GunzipStatus::ok;
}

struct RoundTrip {
  const char* name;
  std::string data;
  MemberOptions options;
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class GunzipRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(GunzipRoundTrip, GivesTheDataBack) {
  const RoundTrip& c = GetParam();
  // The old text must be gone afterwards: unlike ChunkedDecoder::feed, gunzipAtMost replaces out
  // and does not append to it.
  std::string out = "stale";
  ASSERT_TRUE(gunzipExact(gzipMember(c.data, c.options), out));
  EXPECT_EQ(out.size(), c.data.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print both strings, which reach 20 MiB
  // in the zeros case; the size check above already gives a number to start from.
  EXPECT_TRUE(out == c.data);
}

INSTANTIATE_TEST_SUITE_P(
    Gzip, GunzipRoundTrip,
    testing::Values(RoundTrip{"emptyData", "", {}}, RoundTrip{"address", "203.0.113.7\n", {}},
                    RoundTrip{"stored", "stored, not compressed", {Z_NO_COMPRESSION, nullptr}},
                    RoundTrip{"withFileNameAndHeaderCrc", "named member", {Z_BEST_COMPRESSION, "body.json"}},
                    RoundTrip{"noise", noise(300000), {}},
                    // Far larger than the first guess at the output size.
                    RoundTrip{"zeros", std::string(20 << 20, '\0'), {Z_BEST_COMPRESSION, nullptr}}),
    [](const testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

TEST(Gunzip, MembersFollowingOneAnother) {
  // The empty member in the middle adds nothing to the output and must not be taken for the end of
  // the input.
  std::string in = gzipMember("first ") + gzipMember("") + gzipMember("second ", {1, "x"}) + gzipMember(noise(70000));
  std::string out;
  ASSERT_TRUE(gunzipExact(in, out));
  EXPECT_TRUE(out == "first second " + noise(70000));
}

// The last member's trailer tells nothing of the size of those before it.
TEST(Gunzip, LongMemberBeforeAShortOne) {
  // The gzip trailer ends with the length of its own member's data, here 1 for "!", while the
  // whole output has 3145729 bytes. A buffer sized from those last bytes has to grow.
  std::string data = noise(3 << 20);
  std::string out;
  ASSERT_TRUE(gunzipExact(gzipMember(data) + gzipMember("!"), out));
  EXPECT_TRUE(out == data + "!");
}

TEST(Gunzip, ZeroPaddingAfterTheLastMemberIsAccepted) {
  std::string out;
  ASSERT_TRUE(gunzipExact(gzipMember("padded") + std::string(512, '\0'), out));
  EXPECT_EQ(out, "padded");
  // out still holds "padded" from the call above, so this also checks that a second use starts
  // afresh.
  ASSERT_TRUE(gunzipExact(gzipMember("a") + gzipMember("b") + std::string(1, '\0'), out));
  EXPECT_EQ(out, "ab");
}

struct BadInput {
  const char* name;
  std::string in;
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

// Flips the lowest bit of one byte in a copy, leaving the caller's string as it was. at must be
// below s.size().
std::string flipped(std::string s, std::size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x01);
  return s;
}

class GunzipFails : public testing::TestWithParam<BadInput> {};

TEST_P(GunzipFails, LeavesOutputEmpty) {
  std::string out = "stale";
  // Several inputs begin with a complete member, whose text must not be left in out when what
  // follows it is bad.
  EXPECT_FALSE(gunzipExact(GetParam().in, out));
  EXPECT_EQ(out, "");
}

// Defined ahead of the instantiation that reads it, as namespace-scope objects of one source file
// are initialised in the order of their definitions.
const std::string kMember = gzipMember("The quick brown fox jumps over the lazy dog, twice: the quick brown fox.");

INSTANTIATE_TEST_SUITE_P(Gzip, GunzipFails,
                         testing::Values(BadInput{"emptyInput", ""}, BadInput{"plainText", "203.0.113.7\n"},
                                         BadInput{"badMagic", flipped(kMember, 0)},
                                         BadInput{"badMethod", flipped(kMember, 2)},
                                         BadInput{"corruptData", flipped(kMember, 12)},
                                         BadInput{"badCrc", flipped(kMember, kMember.size() - 6)},
                                         BadInput{"badLength", flipped(kMember, kMember.size() - 2)},
                                         BadInput{"garbageAfterMember", kMember + "junk"},
                                         BadInput{"zerosThenGarbage", kMember + std::string(4, '\0') + "x"},
                                         BadInput{"truncatedSecondMember", kMember + kMember.substr(0, 20)},
                                         BadInput{"lonelyMagicAfterMember", kMember + "\x1f"},
                                         BadInput{"zlibStream",
                                                  [] {
                                                    std::string s(128, '\0');
                                                    uLongf n = s.size();
                                                    compress(reinterpret_cast<Bytef*>(s.data()), &n,
                                                             reinterpret_cast<const Bytef*>("zlib, not gzip"), 14);
                                                    s.resize(n);
                                                    return s;
                                                  }()}),
                         [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// The output limit holds whatever the members claim or expand to: exactly
// the limit passes, one byte more is too large, across members too, and the
// buffer never grows far past the limit.
TEST(GunzipAtMost, OutputLimit) {
  // 16 MiB of zeros, 16 times the limit its case sets, packed into a small fraction of that size.
  const std::string bomb = gzipMember(std::string(1 << 24, '\0'), {9, nullptr});
  struct Case {
    const char* name;
    std::string in;
    std::size_t limit;
    GunzipStatus status;
    std::size_t size;
  };
  // The limit applies to the sum over the members: 3000 + 2001 is one byte over 5000 although each
  // member alone would fit. A limit of 0 still accepts a member without data.
  const Case cases[] = {
      {"at the limit", gzipMember(noise(5000)), 5000, GunzipStatus::ok, 5000},
      {"one over", gzipMember(noise(5001)), 5000, GunzipStatus::tooLarge, 0},
      {"over across members", gzipMember(noise(3000)) + gzipMember(noise(2001)), 5000, GunzipStatus::tooLarge, 0},
      {"bomb", bomb, 1 << 20, GunzipStatus::tooLarge, 0},
      {"empty member", gzipMember(""), 0, GunzipStatus::ok, 0},
      {"corrupt", "not gzip at all", 5000, GunzipStatus::failed, 0},
  };
  for (const Case& c : cases) {
    std::string out = "old";
    ExactBuffer buffer(c.in);
    EXPECT_EQ(gunzipAtMost(buffer.view(), out, c.limit), c.status) << c.name;
    EXPECT_EQ(out.size(), c.size) << c.name;
    // For the bomb this allows 2 * 1048576 + 64 = 2097216 bytes, far below the 16777216 it would
    // expand to. With the other limits, 5000 and 0, the floor of 65536 decides.
    EXPECT_LE(out.capacity(), std::max<std::size_t>(2 * c.limit + 64, 1 << 16)) << c.name;
  }
}

TEST(Gunzip, EveryTruncationFails) {
  for (const std::string& member : {kMember, gzipMember("named", {9, "f.txt"}), gzipMember(noise(5000))}) {
    // The full length is left out, since it would succeed. The last 8 prefixes hold the complete
    // data but not the whole trailer, and must fail all the same.
    for (std::size_t n = 0; n < member.size(); ++n) {
      std::string out = "stale";
      ASSERT_FALSE(gunzipExact(std::string_view(member).substr(0, n), out)) << "prefix of " << n << " bytes";
      ASSERT_EQ(out, "");
    }
  }
}

// Files written by the gzip command (the gzip fuzz seeds), with a file name
// and modification time in their headers.
TEST(Gunzip, FilesFromTheGzipCommand) {
  std::string numbers;
  for (int i = 1; i <= 300; ++i) numbers += std::to_string(i) + "\n";
  const std::vector<std::pair<const char*, std::string>> files = {
      {"empty.gz", ""},
      {"address.gz", "203.0.113.7\n"},
      {"named.gz", R"({"ip":"203.0.113.7","country_code":"CH"})"},
      {"two-members.gz", "first second"},
      {"numbers.gz", numbers},
  };
  for (const auto& [name, expected] : files) {
    // MORVIK_GZIP_SEEDS has to be defined by the build as the directory of the seed files; a
    // missing file fails the test and does not skip it. Binary mode keeps the bytes unchanged on
    // platforms that translate line ends.
    std::ifstream in(std::filesystem::path(MORVIK_GZIP_SEEDS) / name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string out;
    ASSERT_TRUE(gunzipExact(bytes.str(), out)) << name;
    EXPECT_EQ(out, expected) << name;
  }
}

}  // namespace
}  // namespace morvik::http
