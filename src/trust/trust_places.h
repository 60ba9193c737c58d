// The system's places of trusted certificates, in the order they are tried
// (trust_store.h says how each kind is used). One place a line: the
// documents that name these places are checked against this table.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvik::trust {

enum class PlaceKind : std::uint8_t {
  hashedDir,  // a hashed directory, used when it is populated
  bundle,     // a bundle file: the first that is a regular file of PEM certificates
};

struct SystemPlace {
  PlaceKind kind;
  std::string_view path;
};

inline constexpr SystemPlace kSystemTrustPlaces[] = {
    {PlaceKind::hashedDir, "/etc/ssl/certs"},                   // Debian, Ubuntu, Arch, Alpine, openSUSE
    {PlaceKind::bundle, "/etc/ssl/certs/ca-certificates.crt"},  // Debian, Ubuntu, Arch, Alpine
    {PlaceKind::bundle, "/etc/pki/tls/certs/ca-bundle.crt"},    // Fedora, RHEL
    {PlaceKind::bundle, "/etc/ssl/ca-bundle.pem"},              // openSUSE
    {PlaceKind::bundle, "/etc/ssl/cert.pem"},                   // Alpine
};

}  // namespace morvik::trust
