// The answer is read as a JSON document whose top-level "ip" member must be
// a string; the seven location members are read leniently, a missing or
// non-string member leaving its field empty. The WebFetch lives until the
// last send, so the texts handed over are copies made while the body is
// still there.
#include "probes/location_probe.h"

#include <optional>

#include "json/reader.h"
#include "probes/web_fetch.h"

namespace morvik::probes {

namespace {

// The one failure text that carries no line feed.
constexpr char kNoAddress[] = "ERR: Error while parsing JSON";

// The answer as a text and, on success only, the record.
struct Reading {
  std::string text;
  std::optional<IPData> record;
};

Reading readLocation(WebFetch& fetch, std::string_view url) {
  const FetchResult fetched = fetch.run(url, "application/json");
  if (!fetched.ok) return {std::string(fetched.text), std::nullopt};

  const json::ReadResult read = json::readDocument(fetched.text);
  if (!read.document) return {"ERR: " + read.error + "\n", std::nullopt};
  const json::Value root = read.document->root();

  const std::optional<json::Value> ip = json::lookUp(root, "ip");
  if (!ip) return {kNoAddress, std::nullopt};
  json::TextResult address = json::readText(*ip);
  if (!address.ok) return {"ERR: " + address.text + "\n", std::nullopt};

  IPData record;
  record.IP = std::move(address.text);
  struct Field {
    const char* key;
    std::string IPData::*text;
  };
  static constexpr Field kFields[] = {
      {"country_code", &IPData::CountryC},
      {"country_name", &IPData::Country},
      {"region_code", &IPData::RegionC},
      {"region_name", &IPData::Region},
      {"continent_code", &IPData::ContinentC},
      {"continent_name", &IPData::Continent},
      {"city_name", &IPData::City},
  };
  for (const Field& field : kFields) {
    if (const std::optional<json::Value> member = json::lookUp(root, field.key)) {
      record.*field.text = json::readTextLenient(*member);
    }
  }
  // Sized once: the address can be as long as the body, and growing a copy
  // of it would hold it twice more while it moves.
  std::string text;
  text.reserve(record.IP.size() + 1);
  text += record.IP;
  text += '\n';
  return {std::move(text), std::move(record)};
}

}  // namespace

void getIPData(std::string_view url, queue::Rendezvous<std::string>& retChan, queue::Rendezvous<IPData>& recChan) {
  std::optional<WebFetch> fetch;  // gives its objects back only after the last send below
  Reading reading;
  try {
    fetch.emplace();
    reading = readLocation(*fetch, url);
    // The text and the record are copies: the body, as large as the body
    // limit, need not be held while they are handed over.
    fetch->dropAnswer();
  } catch (...) {  // only allocation throws
    reading.text = outOfMemoryText();
    reading.record.reset();
  }
  retChan.send(std::move(reading.text));
  if (!reading.record) return;
  recChan.send(std::move(*reading.record));
  recChan.close();
}

}  // namespace morvik::probes
