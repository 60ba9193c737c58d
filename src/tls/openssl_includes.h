// The .include lines of an OpenSSL configuration, followed by the client
// itself, so that OpenSSL is handed one text from memory and opens no file:
// OpenSSL opens included files with a plain fopen, which waits for ever on
// a FIFO.
//
// The text is read as OpenSSL's parser reads it (its character classes,
// continued lines, comments, ".include PATH" and ".include = PATH",
// ".pragma includedir:DIR", ".pragma abspath:true", OPENSSL_CONF_INCLUDE
// before includedir, relative paths from the working folder), and each
// .include line is replaced by the lines of what it names, in the order
// OpenSSL would read them: a folder gives its files whose names end in .cnf
// or .conf (any case) in the order the folder lists them; a folder named
// while one is being read is left out, and so is a file or a folder that
// cannot be opened, as OpenSSL leaves them out; a file that ends while a
// folder is being read is followed by the folder's next file, and the files
// that included it go on only after the folder, as in OpenSSL.
//
// Everything is opened with common/regular_file.h (O_NONBLOCK, fstat, a size
// bound). The whole configuration is passed over when an included name is
// neither a regular file nor a folder (a FIFO, a device, a socket), when a
// file is larger than the bound, when the files or the nesting pass their
// bounds (a file that includes itself), when a path holds a quote, an
// escape or a variable (OpenSSL would rewrite it first), or when the text
// holds a NUL byte (OpenSSL would cut the line there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/regular_file.h"

namespace morvik::tls {

struct IncludeLimits {
  std::size_t maxFiles = 64;        // files and folders included, all together
  std::size_t maxDepth = 16;        // files that wait for an included one to end
  std::size_t maxFolderNames = 4096;  // names looked at in one folder
  std::size_t maxBytes = common::kMaxRegularFileBytes;  // the whole text
};

struct ExpandedConfig {
  std::string text;                 // no .include line left
  std::vector<std::string> files;   // files[0]: the top-level file
  // For each line of text: the index of its file and its line there.
  std::vector<std::pair<std::size_t, long>> origins;

  // "line N" for a line of the top-level file, "line N of FILE" for one of
  // an included file (line counts from 1 in text).
  std::string where(long line) const;
};

enum class ExpandStatus : std::uint8_t {
  ok,
  doesNotParse,  // error: "does not parse (line ...)", as OpenSSL would say
  passedOver,    // error: "not used: ..."
};

// Expands text, the content of the file named name. includeVariable is
// OPENSSL_CONF_INCLUDE's value (nullopt when unset; an empty value counts, as
// in OpenSSL).
ExpandStatus expandIncludes(const std::string& name, const std::string& text,
                            const std::optional<std::string>& includeVariable, ExpandedConfig& out,
                            std::string& error, const IncludeLimits& limits = {});

}  // namespace morvik::tls
