// The chunked transfer coding of an HTTP/1.1 body, decoded incrementally.
// Pure code, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvik::http {

// Limits of the chunked decoder: hex digits of a chunk size (leading zeros
// included), bytes after the size on one size line (blanks and extensions),
// bytes of the trailer.
inline constexpr int kMaxChunkSizeDigits = 16;
inline constexpr std::size_t kMaxChunkExtensionBytes = 4096;
inline constexpr std::size_t kMaxTrailerBytes = 16384;

// Decodes the chunked transfer coding incrementally, whatever the split of
// the input into pieces.
class ChunkedDecoder {
 public:
  enum class Status : std::uint8_t { needMore, done, error };

  // Decodes as much of in as it can, appending payload bytes to out and
  // setting consumed to the bytes of in used. done once the last chunk and
  // its trailer have been read; bytes after that are left unconsumed.
  Status feed(std::string_view in, std::size_t& consumed, std::string& out);

  const std::string& error() const;

 private:
  enum class State : std::uint8_t {
    size,
    sizeBlank,
    extension,
    sizeLf,
    data,
    dataCr,
    dataLf,
    trailerStart,
    trailerLine,
    trailerLf,
    finalLf,
    done,
    error
  };
  // One byte of the framing, by the state it comes in: needMore, or error
  // (through fail).
  Status frame(char c);
  Status sizeByte(char c);      // State::size
  Status sizeLineByte(char c);  // sizeBlank, extension, sizeLf
  Status dataEndByte(char c);   // dataCr, dataLf
  Status trailerByte(char c);   // trailerStart, trailerLine, trailerLf, finalLf
  Status fail(const char* why);

  State state_ = State::size;
  std::uint64_t remaining_ = 0;   // the size being read, then the bytes left in the chunk
  int digits_ = 0;                // hex digits of the size read so far
  std::size_t lineBytes_ = 0;     // bytes of the current chunk extensions
  std::size_t trailerBytes_ = 0;  // bytes of the trailer so far
  std::string error_;
};

}  // namespace morvik::http
