// The client's texts, release by release, from the one data file that the
// client simulator reads too (testbed/client/texts.tsv): what a release of
// the client writes into a pipe, byte for byte.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace morvik::test {

// A release as the data file numbers it: major * 10000 + minor * 100 + patch.
inline constexpr int kClient5_3 = 50300;
inline constexpr int kClient3_17 = 31700;
// The wording of the releases before 4.3.0 (the simulator's "wording old").
inline constexpr int kClientBefore4_3 = 40299;

using TextFields = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Text KEY of RELEASE with its line feed (none for an empty text or one
// written without), each {NAME} filled in from FIELDS; nothing when that
// release has no known text for KEY.
std::optional<std::string> knownClientText(std::string_view key, int release, TextFields fields = {});
// The same for a text that the release has; std::out_of_range otherwise.
std::string clientText(std::string_view key, int release, TextFields fields = {});

}  // namespace morvik::test
