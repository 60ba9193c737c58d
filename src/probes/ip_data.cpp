/*
 * Joins a record's texts through a table of pointers, whose order is the printed order.
 */
#include "probes/ip_data.h"

namespace morvik::probes {

std::string toText(const IPData& data) {
  const std::string* const fields[] = {&data.IP,     &data.CountryC,   &data.Country,   &data.RegionC,
                                       &data.Region, &data.ContinentC, &data.Continent, &data.City};
  std::string text = "{";
  for (const std::string* field : fields) {
    // Compares pointers, not texts, so empty fields keep their blanks: eight empty texts give
    // seven blanks between the braces.
    if (field != fields[0]) text += ' ';
    text += *field;
  }
  text += '}';
  return text;
}

}  // namespace morvik::probes
