#!/usr/bin/env bash
# The tool's sequence as a user would write it with curl and jq: the same
# commands, the same two HTTPS GETs (each curl a new process, connection and
# verified handshake), the same tests and messages, without colour.
#   ADDRESS_URL   address-echo service (required)
#   LOCATION_URL  geolocation service (required)
#   SSL_CERT_FILE CA bundle to trust, when set
address_url=${ADDRESS_URL:?set ADDRESS_URL}
location_url=${LOCATION_URL:?set LOCATION_URL}
curl_opts=(--silent --show-error --fail --ipv4 --noproxy '*' --connect-timeout 3)
if [[ -n "${SSL_CERT_FILE:-}" ]]; then
  curl_opts+=(--cacert "$SSL_CERT_FILE")
fi

plz() {
  echo "nordvpn plz"
  exit 255
}

echo "morvik 1.0"
echo "bash $(uname -a)"

status=$(nordvpn status 2>&1)
if [[ $status == *Connected* ]]; then
  echo "$status"
  answer=$(nordvpn disconnect 2>&1)
  echo "$answer"
  [[ $answer == *disconnected* ]] || plz
elif [[ $status != *Disconnected* ]]; then
  echo "$status"
  plz
fi

answer=$(nordvpn set killswitch off 2>&1)
echo "$answer"
[[ $answer == *Kill* && $answer == *disabled* && ($answer == *success* || $answer == *already*) ]] || plz

if ! baseline=$(curl "${curl_opts[@]}" "$address_url" 2>&1); then
  echo "ERR: $baseline"
  echo "Zarn plz"
  exit 255
fi
echo "$baseline"

answer=$(nordvpn connect Switzerland 2>&1)
echo "$answer"
if [[ $answer != *connected* || $answer != *Switzerland* ]]; then
  echo "nordvpn plz"
  nordvpn set killswitch on 2>&1
  exit 255
fi

answer=$(nordvpn set killswitch on 2>&1)
echo "$answer"
if [[ $answer != *Kill* || $answer != *enabled* || $answer != *success* ]]; then
  echo "nordvpn plz"
  nordvpn disconnect 2>&1
  exit 255
fi

nordvpn status 2>&1

if ! place=$(curl "${curl_opts[@]}" "$location_url" 2>&1); then
  echo "ERR: $place"
  echo "IPLeak plz"
  exit 255
fi
if ! fields=$(jq -r '[.ip, .country_code, .country_name, .region_code, .region_name,
                      .continent_code, .continent_name, .city_name]
                     | map(if type == "string" then . else "" end) | @tsv' <<<"$place" 2>&1); then
  echo "ERR: $fields"
  echo "IPLeak plz"
  exit 255
fi
IFS=$'\t' read -r ip country_code country region_code region continent_code continent city <<<"$fields"
echo "{$ip $country_code $country $region_code $region $continent_code $continent $city}"

if [[ $baseline == *"$ip"* ]]; then
  echo "IP unchanged"
  exit 255
fi
if [[ $country_code == *DE* || $country == *Ger* ]]; then
  echo "BRATWURST"
  exit 255
fi
if [[ $country_code == *CH* || $country == *Switz* ]]; then
  echo "SCHOKI"
fi
echo "どうぞ"
