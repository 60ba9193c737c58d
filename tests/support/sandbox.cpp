/*
 * Lays out bin/ and state/ in a temporary directory, puts the programs for a run into bin/, and
 * builds the environment that points the run at both.
 */
#include "support/sandbox.h"

#include <filesystem>
#include <fstream>

#ifndef MORVIK_CLIENT_SIMULATOR
#error "MORVIK_CLIENT_SIMULATOR must give the path of the client simulator"
#endif

namespace e2e {

Sandbox::Sandbox() {
  std::filesystem::create_directory(bin());
  std::filesystem::create_directory(state());
}

// Throws filesystem_error when bin/nordvpn already exists, so a second call fails.
void Sandbox::installClient() { std::filesystem::create_symlink(MORVIK_CLIENT_SIMULATOR, bin() + "/nordvpn"); }

void Sandbox::installFakeUname() {
  // The newline at the end of kFakeUname stays inside the single quotes, and '%s' prints it
  // unchanged.
  std::string script = "#!/bin/sh\nprintf '%s' '";
  script += kFakeUname;
  script += "'\n";
  dir_.write("bin/uname", script, 0755);
}

void Sandbox::installRealUname() { std::filesystem::create_symlink(findOnPath("uname"), bin() + "/uname"); }

void Sandbox::set(const std::string& name, const std::string& content) const { write("state/" + name, content); }

void Sandbox::remove(const std::string& name) const {
  // A file that is already gone is fine; other failures are dropped too.
  std::error_code ignored;
  std::filesystem::remove(state() + "/" + name, ignored);
}

void Sandbox::write(const std::string& relativePath, const std::string& content, unsigned mode) const {
  dir_.write(relativePath, content, mode);
}

// Empty when the log cannot be opened, as before a first call.
std::vector<std::string> Sandbox::calls() const {
  std::vector<std::string> lines;
  std::ifstream file(state() + "/calls");
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Sandbox::env(const std::vector<std::string>& extra) const {
  std::vector<std::string> env{"PATH=" + bin(), "NORDVPN_SIM_DIR=" + state()};
  if (home_) env.push_back("HOME=" + root());
  // Appended, not merged: a name set above then stands twice.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace e2e
