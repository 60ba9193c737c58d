// Reading a file that the environment or the system names, without ever
// blocking on it: the file is opened with O_NONBLOCK (so a FIFO or a device
// does not wait for a peer), checked with fstat to be a regular file, and
// read whole up to a size bound. Nothing else is ever opened this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/unique_fd.h"

namespace morvik::common {

// The most bytes a file of certificates or of configuration may hold.
inline constexpr std::size_t kMaxRegularFileBytes = 16 * 1024 * 1024;

enum class ReadStatus : std::uint8_t {
  ok,
  missing,  // no such file (ENOENT): the caller may look elsewhere
  failed,   // anything else; error says what
};

// A file opened without blocking (O_NONBLOCK, O_NOCTTY, close-on-exec) and
// looked at with fstat: what it is and, for a regular file, its size.
struct OpenedFile {
  common::UniqueFd fd;
  bool regular = false;
  bool directory = false;
  unsigned long long size = 0;
};

// Opens path so; error is the system's text when it cannot be opened.
ReadStatus openWithoutBlocking(const std::string& path, OpenedFile& file, std::string& error);

// Reads an opened regular file whole into out, up to maxBytes; error as for
// readRegularFile.
ReadStatus readOpenedFile(const OpenedFile& file, std::string& out, std::string& error,
                          std::size_t maxBytes = kMaxRegularFileBytes);

// Reads the regular file at path into out. On failure error is a one-line
// text: "not a regular file", "larger than N bytes", or the system's text.
ReadStatus readRegularFile(const std::string& path, std::string& out, std::string& error,
                           std::size_t maxBytes = kMaxRegularFileBytes);

// A path as the messages show it: as is when it holds only printable ASCII
// other than blank, double quote, backslash, comma and semicolon; else in
// double quotes with escapes (quoteText, quote.h), so it stays on one line.
std::string pathForMessage(const std::string& path);

// True when path names a directory (following links); else false with error
// set: "not a directory", or the system's text when it cannot be looked at.
bool isDirectory(const std::string& path, std::string& error);

}  // namespace morvik::common
