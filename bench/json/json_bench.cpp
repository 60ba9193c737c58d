// Times readDocument (plus the probe's look-ups and text reads) on generated
// documents of the sizes given in MiB (default 16 32 64), and python3's
// json.load on the same bytes from a file, in the same run. Prints one line
// per size; the time per byte of the reader shows whether it stays linear.
//
// The document is one top-level object with many members, each holding a
// nested object with arrays, numbers, literals and strings full of escapes.
// A second table times the same reads on 16 MiB documents of the shapes that
// hostile answers take: very many tiny members, duplicates of the keys read,
// values nested to the depth limit, long strings of escapes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json/reader.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string makeDocument(std::size_t bytes) {
  std::string doc = "{\"ip\":\"192.0.2.7\",\"country_name\":\"Z\\u00fcrich\\/Schweiz\"";
  doc.reserve(bytes + 1024);
  unsigned long state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005UL + 1442695040888963407UL;
    return static_cast<unsigned>(state >> 33);
  };
  for (std::size_t n = 0; doc.size() < bytes; ++n) {
    doc += ",\n  \"member";
    doc += std::to_string(n);
    doc += "\": {\"id\": ";
    doc += std::to_string(next());
    doc += ", \"score\": -";
    doc += std::to_string(next() % 1000);
    doc += ".";
    doc += std::to_string(next() % 100000);
    doc += "e-3, \"name\": \"Stra\\u00dfe \\\"";
    doc += std::to_string(next() % 97);
    doc += "\\\" \\ud83d\\ude00 tab\\there\\nline \\\\ end\", \"tags\": [\"alpha\", \"beta\", \"\\u0041\\u0042\", ";
    doc += std::to_string(next() % 50);
    doc +=
        "], \"deep\": [[1, 2, [3, {\"x\": null, \"y\": true, \"z\": false}]], {}], \"plain\": "
        "\"abcdefghijklmnopqrstuvwxyz0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ\"}";
  }
  doc += "\n}\n";
  return doc;
}

// A 16 MiB document of one shape: the probe's "ip" member, then unit again
// and again (a %x in it counts the copies in hex), then the closing brace;
// or, when unit is empty, a "city_name" string of escape again and again.
std::string makeShape(const std::string& unit, const std::string& escape) {
  constexpr std::size_t kBytes = 16u << 20;
  std::string doc = "{\"ip\":\"192.0.2.7\"";
  doc.reserve(kBytes);
  if (unit.empty()) {
    doc += ",\"city_name\":\"";
    while (doc.size() + escape.size() + 2 <= kBytes) doc += escape;
    doc += '"';
  } else {
    const std::size_t count = unit.find("%x");
    for (unsigned n = 0;; ++n) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%x", n);
      const std::string piece =
          count == std::string::npos ? unit : unit.substr(0, count) + hex + unit.substr(count + 2);
      if (doc.size() + piece.size() + 1 > kBytes) break;
      doc += piece;
    }
  }
  doc += '}';
  return doc;
}

double readSeconds(const std::string& doc, int runs) {
  double best = 1e9;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    const morvik::json::ReadResult result = morvik::json::readDocument(doc);
    if (!result.document) {
      std::printf("read failed: %s\n", result.error.c_str());
      std::exit(1);
    }
    const morvik::json::Value root = result.document->root();
    std::size_t total = 0;
    for (const char* key : {"ip", "country_code", "country_name", "region_code", "region_name", "continent_code",
                            "continent_name", "city_name"}) {
      if (auto member = morvik::json::lookUp(root, key)) total += morvik::json::readTextLenient(*member).size();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (total == 0) std::exit(1);
    best = std::min(best, seconds);
  }
  return best;
}

// Wall time of python3 reading the file on its standard input; negative when
// python3 cannot be run.
double pythonSeconds(const std::string& file, int runs) {
  double best = 1e9;
  for (int r = 0; r < runs; ++r) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, file.c_str(), O_RDONLY, 0);
    const char* argv[] = {"python3", "-c", "import json,sys; json.load(sys.stdin)", nullptr};
    pid_t pid = -1;
    const auto start = Clock::now();
    const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    best = std::min(best, seconds);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {16, 32, 64};

  std::string dir = (std::filesystem::temp_directory_path() / "morvik-json-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  const std::string file = dir + "/doc.json";

  std::printf("%8s %12s %10s %10s %12s %9s\n", "MiB", "reader ms", "MB/s", "ns/byte", "python3 ms", "speed-up");
  bool faster = true;
  for (std::size_t mib : sizes) {
    const std::string doc = makeDocument(mib << 20);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << doc;
    const double ours = readSeconds(doc, 5);
    const double python = pythonSeconds(file, 3);
    std::printf("%8zu %12.1f %10.0f %10.3f", mib, ours * 1e3, doc.size() / ours / 1e6, ours * 1e9 / doc.size());
    if (python > 0) {
      std::printf(" %12.1f %8.1fx\n", python * 1e3, python / ours);
      faster = faster && ours < python;
    } else {
      std::printf(" %12s %9s\n", "n/a", "");
    }
  }
  std::filesystem::remove_all(dir);

  const std::string arrays = ",\"n\":" + std::string(299, '[') + std::string(299, ']');
  std::string objects = ",\"n\":";
  for (int level = 0; level < 298; ++level) objects += "{\"a\":";
  objects += '0' + std::string(298, '}');
  struct Shape {
    const char* name;
    std::string unit;
    std::string escape;
  };
  const Shape shapes[] = {
      {"tiny members, distinct keys", ",\"%x\":1", ""},
      {"tiny members, empty keys", ",\"\":0", ""},
      {"duplicate keys (city_name)", ",\"city_name\":\"Bern\"", ""},
      {"duplicate escaped keys (city_name)", ",\"\\u0063ity_name\":\"Bern\"", ""},
      {"arrays nested 300 levels", arrays, ""},
      {"objects nested 300 levels", objects, ""},
      {"city_name of \\u00e9 escapes", "", "\\u00e9"},
      {"city_name of surrogate pairs", "", "\\ud83d\\ude00"},
  };
  std::printf("\n%-36s %12s %10s\n", "16 MiB of", "reader ms", "ns/byte");
  for (const Shape& shape : shapes) {
    const std::string doc = makeShape(shape.unit, shape.escape);
    const double ours = readSeconds(doc, 5);
    std::printf("%-36s %12.1f %10.3f\n", shape.name, ours * 1e3, ours * 1e9 / doc.size());
  }
  std::printf("reader faster than python3 at every size: %s\n", faster ? "yes" : "no");
  return faster ? 0 : 1;
}
