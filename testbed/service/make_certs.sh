#!/bin/sh
# make_certs.sh DIR: a throw-away test CA and the server certificates the
# local TLS test service can present. Nothing here is ever committed; tests
# run this into a temporary directory.
#
#   ca.pem ca.key                   the test CA (trust it with SSL_CERT_FILE=DIR/ca.pem)
#   localhost.pem localhost.key     from the CA, for localhost and 127.0.0.1
#   other.pem other.key             from the CA, for other.invalid only
#   expired.pem expired.key         from the CA, for localhost, already expired
#   self-signed.pem self-signed.key for localhost, signed by itself
#   common-name-only.pem .key       from the CA, naming localhost only in its
#                                   subject's common name (no subjectAltName)
#   intermediate.pem intermediate.key  a CA below the test CA, as public
#                                   chains have
#   chained.pem chained.key         from the intermediate, for localhost;
#                                   chained.pem holds the leaf, then the
#                                   intermediate (the chain a service sends)
#   wildcard.pem wildcard.key       for *.example.com, from an intermediate
#                                   that excludes bad.example.com (the file
#                                   holds both)
#   no-akid.pem no-akid.key         from the CA, for localhost, without an
#                                   authority key identifier (strict checks
#                                   refuse it)
#
# make_certs.sh DIR NAME SAN also makes NAME.pem NAME.key from the CA for the
# subjectAltName SAN (for example "DNS:example.com,DNS:example.net").
#
# P-256 keys keep this fast enough to run once per test process.
set -eu

if [ $# -ne 1 ] && [ $# -ne 3 ]; then
  echo "usage: $0 DIR [NAME SAN]" >&2
  exit 2
fi
dir=$1
mkdir -p "$dir"
cd "$dir"

newkey="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"

# quiet CMD...: runs CMD with its chatter kept back, shown only if it fails.
quiet() {
  if ! "$@" 2>.make_certs.err; then
    echo "make_certs.sh: failed: $*" >&2
    cat .make_certs.err >&2
    exit 1
  fi
  rm -f .make_certs.err
}

# shellcheck disable=SC2086  # $newkey is several options, split on purpose
quiet openssl req -x509 -new $newkey -keyout ca.key -out ca.pem -days 30 \
  -subj "/CN=morvik test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"

# leaf NAME SAN DAYS SERIAL [ISSUER [AKID]]: a server certificate from the
# CA (or from ISSUER), with the authority key identifier AKID (keyid, or
# none for no such extension), valid from now for DAYS days. DAYS "expired"
# makes one whose whole validity lies in the past (2020-01-01 to
# 2020-01-02): openssl x509 has no options for explicit dates before OpenSSL
# 3.4, and OpenSSL 3.5 refuses a negative -days, so that one is signed with
# openssl ca, which has had -startdate and -enddate in every OpenSSL 3.
leaf() {
  # shellcheck disable=SC2086  # $newkey is several options, split on purpose
  quiet openssl req -new $newkey -keyout "$1.key" -out "$1.csr" -subj "/CN=$2"
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' > "$1.ext"
  printf 'subjectKeyIdentifier=hash\nauthorityKeyIdentifier=%s\n' "${7:-keyid}" >> "$1.ext"
  if [ -n "$3" ]; then printf 'subjectAltName=%s\n' "$3" >> "$1.ext"; fi
  if [ "$4" = expired ]; then
    # openssl ca's own book-keeping, made and removed here.
    printf '[ca]\ndefault_ca = test\n[test]\ndatabase = %s.index\nnew_certs_dir = .\nserial = %s.serial\ndefault_md = sha256\npolicy = any\nunique_subject = no\nemail_in_dn = no\n[any]\ncommonName = supplied\n' \
      "$1" "$1" > "$1.cnf"
    : > "$1.index"
    printf '%04X\n' "$5" > "$1.serial"
    quiet openssl ca -batch -notext -config "$1.cnf" -cert "${6:-ca}.pem" -keyfile "${6:-ca}.key" \
      -startdate 200101000000Z -enddate 200102000000Z -extfile "$1.ext" \
      -in "$1.csr" -out "$1.pem"
    rm -f "$1.cnf" "$1.index"* "$1.serial"* "$(printf '%04X' "$5").pem"
  else
    quiet openssl x509 -req -in "$1.csr" -CA "${6:-ca}.pem" -CAkey "${6:-ca}.key" -set_serial "$5" \
      -days "$4" -extfile "$1.ext" -out "$1.pem"
  fi
  rm -f "$1.csr" "$1.ext"
}

leaf localhost localhost "DNS:localhost,IP:127.0.0.1" 30 1001
leaf other other.invalid "DNS:other.invalid" 30 1002
leaf expired localhost "DNS:localhost,IP:127.0.0.1" expired 1003
leaf common-name-only localhost "" 30 1004
leaf no-akid localhost "DNS:localhost,IP:127.0.0.1" 30 1006 ca none

# shellcheck disable=SC2086  # $newkey is several options, split on purpose
# intermediate NAME SERIAL [EXTENSION]: a CA below the test CA.
intermediate() {
  # shellcheck disable=SC2086  # $newkey is several options, split on purpose
  quiet openssl req -new $newkey -keyout "$1.key" -out "$1.csr" -subj "/CN=morvik test $1"
  printf 'basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n%s\n' \
    "${3:-}" > "$1.ext"
  quiet openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -set_serial "$2" -days 30 \
    -extfile "$1.ext" -out "$1.pem"
  rm -f "$1.csr" "$1.ext"
}

intermediate intermediate 2001
leaf chained localhost "DNS:localhost,IP:127.0.0.1" 30 2002 intermediate
cat intermediate.pem >> chained.pem
intermediate excluding 2003 "nameConstraints=critical,excluded;DNS:bad.example.com"
leaf wildcard "*.example.com" "DNS:*.example.com" 30 2004 excluding
cat excluding.pem >> wildcard.pem

# shellcheck disable=SC2086  # $newkey is several options, split on purpose
quiet openssl req -x509 -new $newkey -keyout self-signed.key -out self-signed.pem -days 30 \
  -subj "/CN=localhost" \
  -addext "basicConstraints=critical,CA:FALSE" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"

if [ $# -eq 3 ]; then
  leaf "$2" "$2" "$3" 30 1005
fi
