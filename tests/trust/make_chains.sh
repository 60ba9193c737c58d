#!/bin/sh
# make_chains.sh DIR: throw-away certificate chains for the strict checks,
# each rule broken once, and a chain shaped like the common public ones.
# Nothing here is ever committed; the test runs this into a temporary
# directory.
#
#   ROOT.pem         roots: root (as public roots are), root-no-skid,
#                    root-no-bc, root-bc-not-critical
#   INTERMEDIATE.pem below root: intermediate, intermediate-no-akid,
#                    intermediate-no-skid, intermediate-excludes (excludes
#                    bad.example.com), intermediate-excludes-subdomains
#                    (excludes .bad.example.com), intermediate-permits
#                    (permits example.com only)
#   LEAF.pem         leaves, each named by its issuer and what it breaks
#
# P-256 keys and -days 30 only (no negative -days): fast, and the same from
# OpenSSL 3.0 to 3.5.
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
mkdir -p "$1"
cd "$1"

# quiet CMD...: runs CMD with its chatter kept back, shown only if it fails.
quiet() {
  if ! "$@" 2>.make_chains.err; then
    echo "make_chains.sh: failed: $*" >&2
    cat .make_chains.err >&2
    exit 1
  fi
  rm -f .make_chains.err
}

serial=100

# cert NAME ISSUER SUBJECT EXTENSIONS: NAME.pem and NAME.key, issued by
# ISSUER (self for a root) with exactly EXTENSIONS (lines of an extension
# file; "none" keeps OpenSSL from adding a key identifier of its own).
cert() {
  serial=$((serial + 1))
  quiet openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1.key" -out "$1.csr" \
    -subj "$3"
  printf '%b\n' "$4" >"$1.ext"
  if [ "$2" = self ]; then
    quiet openssl x509 -req -in "$1.csr" -signkey "$1.key" -set_serial "$serial" -days 30 -extfile "$1.ext" \
      -out "$1.pem"
  else
    quiet openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "$serial" -days 30 \
      -extfile "$1.ext" -out "$1.pem"
  fi
  rm -f "$1.csr" "$1.ext"
}

ca='basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign'
sub='basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign'
ids='subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid'
somekeyid='DER:30:16:80:14:01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f:10:11:12:13:14'
server='basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth'

cert root self "/CN=strict root" "$ca\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=none"
cert root-no-skid self "/CN=strict root without skid" "$ca\nsubjectKeyIdentifier=none\nauthorityKeyIdentifier=none"
cert root-no-bc self "/CN=strict root without basic constraints" \
  "keyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=none"
cert root-bc-not-critical self "/CN=strict root with basic constraints not critical" \
  "basicConstraints=CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=none"

cert intermediate root "/CN=strict intermediate" "$sub\n$ids"
cert intermediate-no-akid root "/CN=strict intermediate without akid" \
  "$sub\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=none"
cert intermediate-no-skid root "/CN=strict intermediate without skid" \
  "$sub\nsubjectKeyIdentifier=none\nauthorityKeyIdentifier=keyid"
cert intermediate-excludes root "/CN=strict intermediate excluding bad.example.com" \
  "$sub\n$ids\nnameConstraints=critical,excluded;DNS:bad.example.com"
cert intermediate-excludes-subdomains root "/CN=strict intermediate excluding below bad.example.com" \
  "$sub\n$ids\nnameConstraints=critical,excluded;DNS:.bad.example.com"
cert intermediate-permits root "/CN=strict intermediate permitting example.com" \
  "$sub\n$ids\nnameConstraints=critical,permitted;DNS:example.com"

# A leaf of the usual public shape, below each root and intermediate (one
# below an issuer without a subject key identifier carries a key identifier
# of its own making, which nothing can check against the issuer).
for issuer in root root-no-skid root-no-bc root-bc-not-critical intermediate intermediate-no-akid \
  intermediate-no-skid intermediate-excludes intermediate-excludes-subdomains intermediate-permits; do
  akid=keyid
  case $issuer in *-no-skid) akid=$somekeyid ;; esac
  cert "leaf-$issuer" "$issuer" "/CN=www.example.com" \
    "$server\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=$akid\nsubjectAltName=DNS:www.example.com,DNS:*.example.com"
done
cert leaf-no-akid intermediate "/CN=www.example.com" \
  "$server\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=none\nsubjectAltName=DNS:www.example.com"
cert leaf-key-cert-sign intermediate "/CN=www.example.com" \
  "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyCertSign\nextendedKeyUsage=serverAuth\n$ids\nsubjectAltName=DNS:www.example.com"
cert leaf-empty-subject intermediate "/" \
  "$server\n$ids\nsubjectAltName=DNS:www.example.com"
cert leaf-empty-subject-critical-san intermediate "/" \
  "$server\n$ids\nsubjectAltName=critical,DNS:www.example.com"
cert leaf-outside-permitted intermediate-permits "/CN=www.example.net" \
  "$server\n$ids\nsubjectAltName=DNS:www.example.net"
