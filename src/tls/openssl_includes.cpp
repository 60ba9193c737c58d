#include "tls/openssl_includes.h"

#include <dirent.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace morvik::tls {

using common::OpenedFile;
using common::openWithoutBlocking;
using common::pathForMessage;
using common::readOpenedFile;
using common::ReadStatus;

namespace {

// OpenSSL's character classes for its default configuration syntax.
bool isWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isEsc(char c) { return c == '\\'; }
bool isQuote(char c) { return c == '"' || c == '\'' || c == '`'; }
bool isAlnumPunct(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') return true;
  return c != '\0' && std::strchr("!%&*+,-./;?@^|~", c) != nullptr;
}

// A logical line as OpenSSL's parser walks it: NUL past the end.
class LineText {
 public:
  explicit LineText(std::string text) : s_(std::move(text)) {}
  char at(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  const std::string& str() const { return s_; }

  // Cuts a comment off (a '#' outside quotes and escapes).
  void clearComments() {
    std::size_t i = 0;
    while (isWs(at(i))) ++i;
    for (;;) {
      const char c = at(i);
      if (c == '#') {
        s_.resize(i);
        return;
      }
      if (c == '\0') return;
      if (isQuote(c)) {
        i = scanQuote(i);
      } else if (isEsc(c)) {
        i = scanEsc(i);
      } else {
        ++i;
      }
    }
  }
  std::size_t eatWs(std::size_t i) const {
    while (isWs(at(i))) ++i;
    return i;
  }
  std::size_t eatName(std::size_t i, bool dollarid) const {
    for (;;) {
      if (isEsc(at(i))) {
        i = scanEsc(i);
        continue;
      }
      if (!(isAlnumPunct(at(i)) || (dollarid && at(i) == '$'))) return i;
      ++i;
    }
  }
  // From i to the end of the line, trailing white space left out.
  std::string trimmedFrom(std::size_t i) const {
    std::size_t end = s_.size();
    while (end > i && isWs(s_[end - 1])) --end;
    return i < end ? s_.substr(i, end - i) : std::string();
  }

 private:
  std::size_t scanEsc(std::size_t i) const { return at(i + 1) == '\0' ? i + 1 : i + 2; }
  std::size_t scanQuote(std::size_t i) const {
    const char q = at(i++);
    while (at(i) != '\0' && at(i) != q) {
      if (isEsc(at(i))) {
        ++i;
        if (at(i) == '\0') return i;
      }
      ++i;
    }
    return at(i) == q ? i + 1 : i;
  }

  std::string s_;
};

enum class Directive : std::uint8_t { none, pragma, include };

// What a logical line is to OpenSSL's parser; argument: the text after the
// directive (and its '='), trimmed.
Directive classify(const std::string& logical, bool dollarid, std::string& argument) {
  LineText line(logical);
  line.clearComments();
  const std::size_t s = line.eatWs(0);
  if (line.at(s) == '\0' || line.at(s) == '[') return Directive::none;
  std::size_t name = s;
  std::size_t end = line.eatName(s, dollarid);
  if (line.at(end) == ':' && line.at(end + 1) == ':') {
    name = end + 2;
    end = line.eatName(name, dollarid);
  }
  std::size_t p = line.eatWs(end);
  const auto is = [&](std::string_view word) {
    return line.str().compare(name, word.size(), word) == 0 && (p != name + word.size() || line.at(p) == '=');
  };
  Directive kind = Directive::none;
  if (is(".pragma")) {
    kind = Directive::pragma;
  } else if (is(".include")) {
    kind = Directive::include;
  } else {
    return Directive::none;
  }
  if (line.at(p) == '=') p = line.eatWs(p + 1);
  argument = line.trimmedFrom(p);
  return kind;
}

bool parseBool(const std::string& value, bool& flag) {
  const auto same = [&](const char* word) { return ::strcasecmp(value.c_str(), word) == 0; };
  if (same("on") || same("true")) {
    flag = true;
  } else if (same("off") || same("false")) {
    flag = false;
  } else {
    return false;
  }
  return true;
}

bool configName(const std::string& name) {
  const auto endsWith = [&](std::string_view suffix) {
    return name.size() > suffix.size() &&
           ::strcasecmp(name.c_str() + name.size() - suffix.size(), std::string(suffix).c_str()) == 0;
  };
  return endsWith(".conf") || endsWith(".cnf");
}

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

struct Source {
  std::size_t file = 0;
  std::string text;
  std::size_t pos = 0;
  long line = 0;
};

struct Folder {
  std::string path;
  std::vector<std::string> names;
  std::size_t next = 0;
};

class Expander {
 public:
  Expander(const std::optional<std::string>& includeVariable, ExpandedConfig& out, std::string& error,
           const IncludeLimits& limits)
      : includeVariable_(includeVariable), out_(out), error_(error), limits_(limits) {}

  ExpandStatus run(const std::string& text);

 private:
  enum class Step : std::uint8_t { go, stop };

  void emit(const std::string& text, std::pair<std::size_t, long> origin) {
    out_.text += text;
    out_.text += '\n';
    out_.origins.push_back(origin);
  }
  std::string origin(std::pair<std::size_t, long> at) const {
    std::string text = "line " + std::to_string(at.second);
    if (at.first != 0) text += " of " + pathForMessage(out_.files[at.first]);
    return text;
  }
  ExpandStatus passOver(const std::string& why) {
    error_ = "not used: " + why;
    return ExpandStatus::passedOver;
  }
  Step pragma(const std::string& argument);
  Step include(std::string path, std::pair<std::size_t, long> at);
  Step openFile(const std::string& path, const OpenedFile& file);
  Step nextFolderFile(bool pushParent);
  bool countFile();

  const std::optional<std::string>& includeVariable_;
  ExpandedConfig& out_;
  std::string& error_;
  const IncludeLimits& limits_;
  ExpandStatus status_ = ExpandStatus::ok;

  Source in_;
  std::vector<Source> waiting_;
  std::optional<Folder> folder_;
  bool dollarid_ = false;
  bool abspath_ = false;
  std::optional<std::string> includedir_;
  std::size_t included_ = 0;
  std::size_t bytes_ = 0;
};

Expander::Step Expander::pragma(const std::string& argument) {
  // Mistakes are left for OpenSSL, which refuses the file for them.
  const std::size_t colon = argument.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == argument.size()) return Step::go;
  std::string keyword = argument.substr(0, colon);
  while (!keyword.empty() && isWs(keyword.back())) keyword.pop_back();
  std::size_t v = colon + 1;
  while (v < argument.size() && isWs(argument[v])) ++v;
  const std::string value = argument.substr(v);
  if (keyword == "dollarid") {
    parseBool(value, dollarid_);
  } else if (keyword == "abspath") {
    parseBool(value, abspath_);
  } else if (keyword == "includedir") {
    includedir_ = value;
  }
  return Step::go;
}

bool Expander::countFile() {
  if (++included_ <= limits_.maxFiles) return true;
  status_ = passOver("more than " + std::to_string(limits_.maxFiles) + " included files");
  return false;
}

Expander::Step Expander::openFile(const std::string& path, const OpenedFile& file) {
  std::string text;
  std::string why;
  if (readOpenedFile(file, text, why) != ReadStatus::ok) {
    status_ = passOver(".include " + pathForMessage(path) + ": " + why);
    return Step::stop;
  }
  if (text.find('\0') != std::string::npos) {
    status_ = passOver(".include " + pathForMessage(path) + ": holds a NUL byte");
    return Step::stop;
  }
  bytes_ += text.size();
  if (bytes_ > limits_.maxBytes) {
    status_ = passOver("its included files pass " + std::to_string(limits_.maxBytes) + " bytes");
    return Step::stop;
  }
  out_.files.push_back(path);
  in_ = Source{out_.files.size() - 1, std::move(text)};
  return Step::go;
}

// The folder's next file that opens becomes the one read; the file that
// included the folder waits (pushParent) or the one that ended is dropped.
Expander::Step Expander::nextFolderFile(bool pushParent) {
  if (!folder_) return Step::go;
  Folder& folder = *folder_;
  while (folder.next < folder.names.size()) {
    const std::string path = folder.path + "/" + folder.names[folder.next++];
    OpenedFile file;
    std::string why;
    if (openWithoutBlocking(path, file, why) != ReadStatus::ok) continue;  // as OpenSSL: left out
    if (!countFile()) return Step::stop;
    if (pushParent) {
      if (waiting_.size() >= limits_.maxDepth) {
        status_ = passOver("includes nested deeper than " + std::to_string(limits_.maxDepth));
        return Step::stop;
      }
      waiting_.push_back(std::move(in_));
    }
    return openFile(path, file);
  }
  folder_.reset();
  return Step::go;
}

Expander::Step Expander::include(std::string path, std::pair<std::size_t, long> at) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    const bool variable = c == '$' && (!dollarid_ || (i + 1 < path.size() && (path[i + 1] == '{' || path[i + 1] == '(')));
    if (isQuote(c) || isEsc(c) || variable) {
      status_ = passOver(".include with a quote, an escape or a variable (" + origin(at) + ")");
      return Step::stop;
    }
  }
  const std::optional<std::string>& dir = includeVariable_ ? includeVariable_ : includedir_;
  if (dir && (path.empty() || path[0] != '/')) {
    path = *dir + (!dir->empty() && dir->back() == '/' ? "" : "/") + path;
  }
  if (abspath_ && (path.empty() || path[0] != '/')) {
    error_ = "does not parse (" + origin(at) + ")";
    status_ = ExpandStatus::doesNotParse;
    return Step::stop;
  }
  OpenedFile file;
  std::string why;
  if (openWithoutBlocking(path, file, why) != ReadStatus::ok) return Step::go;  // as OpenSSL: left out
  if (file.directory) {
    if (folder_) return Step::go;  // OpenSSL reads no folder inside a folder
    std::unique_ptr<DIR, DirClose> listing(::opendir(path.c_str()));  // O_DIRECTORY | O_NONBLOCK
    if (!listing) return Step::go;
    if (!countFile()) return Step::stop;
    Folder folder{path, {}};
    std::size_t looked = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
      if (++looked > limits_.maxFolderNames) {
        status_ = passOver(".include " + pathForMessage(path) + ": more than " +
                           std::to_string(limits_.maxFolderNames) + " names");
        return Step::stop;
      }
      if (configName(entry->d_name)) folder.names.emplace_back(entry->d_name);
    }
    folder_ = std::move(folder);
    return nextFolderFile(true);
  }
  if (!countFile()) return Step::stop;
  if (waiting_.size() >= limits_.maxDepth) {
    status_ = passOver("includes nested deeper than " + std::to_string(limits_.maxDepth));
    return Step::stop;
  }
  waiting_.push_back(std::move(in_));
  return openFile(path, file);
}

ExpandStatus Expander::run(const std::string& text) {
  if (text.find('\0') != std::string::npos) return passOver("holds a NUL byte");
  bytes_ = text.size();
  in_ = Source{0, text};
  std::string logical;
  std::vector<std::pair<std::string, std::pair<std::size_t, long>>> physical;  // the lines of logical
  bool again = false;  // logical goes on in the next line
  for (;;) {
    const bool atEnd = in_.pos >= in_.text.size();
    if (atEnd && !again) {
      // An empty line ends a continued last line, as the end of a file
      // does in OpenSSL.
      if (in_.file != 0) emit("", {in_.file, in_.line + 1});
      if (folder_) {
        if (nextFolderFile(false) == Step::stop) return status_;
        if (folder_) continue;  // the folder's next file is read now
      }
      if (waiting_.empty()) break;
      in_ = std::move(waiting_.back());
      waiting_.pop_back();
      continue;
    }
    if (!atEnd) {
      const std::size_t newline = in_.text.find('\n', in_.pos);
      const std::size_t end = newline == std::string::npos ? in_.text.size() : newline + 1;
      std::string line = in_.text.substr(in_.pos, end - in_.pos);
      in_.pos = end;
      ++in_.line;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      logical += line;
      physical.emplace_back(std::move(line), std::make_pair(in_.file, in_.line));
      if (!logical.empty() && isEsc(logical.back()) && (logical.size() == 1 || !isEsc(logical[logical.size() - 2]))) {
        logical.pop_back();
        again = true;
        continue;
      }
    }
    again = false;
    std::string argument;
    const Directive kind = classify(logical, dollarid_, argument);
    if (kind == Directive::include) {
      for (const auto& [lineText, at] : physical) emit("", at);
      const std::pair<std::size_t, long> at = physical.back().second;
      logical.clear();
      physical.clear();
      if (include(argument, at) == Step::stop) return status_;
      continue;
    }
    for (const auto& [lineText, at] : physical) emit(lineText, at);
    logical.clear();
    physical.clear();
    if (kind == Directive::pragma) pragma(argument);
  }
  return ExpandStatus::ok;
}

// True when text still holds a line that OpenSSL would take for .include.
bool holdsInclude(const std::string& text) {
  bool dollarid = false;
  std::string logical;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t newline = text.find('\n', pos);
    const std::size_t end = newline == std::string::npos ? text.size() : newline + 1;
    std::string line = text.substr(pos, end - pos);
    pos = end;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    logical += line;
    if (!logical.empty() && isEsc(logical.back()) && (logical.size() == 1 || !isEsc(logical[logical.size() - 2]))) {
      logical.pop_back();
      if (pos < text.size()) continue;
    }
    std::string argument;
    const Directive kind = classify(logical, dollarid, argument);
    if (kind == Directive::include) return true;
    if (kind == Directive::pragma && argument.rfind("dollarid", 0) == 0) {
      const std::size_t colon = argument.find(':');
      if (colon != std::string::npos) {
        std::size_t v = colon + 1;
        while (v < argument.size() && isWs(argument[v])) ++v;
        parseBool(argument.substr(v), dollarid);
      }
    }
    logical.clear();
  }
  return false;
}

}  // namespace

std::string ExpandedConfig::where(long line) const {
  if (line < 1 || static_cast<std::size_t>(line) > origins.size()) return "line " + std::to_string(line);
  const auto& [file, at] = origins[static_cast<std::size_t>(line) - 1];
  std::string place = "line " + std::to_string(at);
  if (file != 0) place += " of " + pathForMessage(files[file]);
  return place;
}

ExpandStatus expandIncludes(const std::string& name, const std::string& text,
                            const std::optional<std::string>& includeVariable, ExpandedConfig& out,
                            std::string& error, const IncludeLimits& limits) {
  out = ExpandedConfig{};
  out.files.push_back(name);
  Expander expander(includeVariable, out, error, limits);
  const ExpandStatus status = expander.run(text);
  if (status != ExpandStatus::ok) return status;
  if (holdsInclude(out.text)) {
    error = "not used: an .include line could not be followed";
    return ExpandStatus::passedOver;
  }
  return ExpandStatus::ok;
}

}  // namespace morvik::tls
