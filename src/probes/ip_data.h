// IPData: where the geolocation service places the machine's public address.
#pragma once

#include <string>

namespace morvik::probes {

struct IPData {
  std::string IP;
  std::string CountryC;
  std::string Country;
  std::string RegionC;
  std::string Region;
  std::string ContinentC;
  std::string Continent;
  std::string City;
};

// The record's printed form: "{", the eight texts in field order separated by
// single blanks, "}". The texts are not quoted or escaped.
std::string toText(const IPData& data);

}  // namespace morvik::probes
