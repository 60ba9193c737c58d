// What the two services answer in an ordinary run, and what the tool makes
// of it: the baseline address before connecting, a Swiss location after.
#pragma once

#include <string>
#include <vector>

#include "support/loopback_service.h"

namespace e2e::answers {

inline constexpr char kBaseline[] = "203.0.113.5\n";

inline constexpr char kSwissJson[] =
    R"({"ip":"185.0.2.1","country_code":"CH","country_name":"Switzerland","region_code":"ZH",)"
    R"("region_name":"Zurich","continent_code":"EU","continent_name":"Europe","city_name":"Zurich"})";
inline constexpr char kSwissRecordLine[] = "{185.0.2.1 CH Switzerland ZH Zurich EU Europe Zurich}\n";

inline Route addressRoute(const std::string& body) { return {"/", httpAnswer("text/plain; charset=utf-8", body)}; }
inline Route locationRoute(const std::string& json) { return {"/json/", httpAnswer("application/json", json)}; }

inline std::vector<Route> ordinaryRoutes() { return {addressRoute(kBaseline), locationRoute(kSwissJson)}; }

}  // namespace e2e::answers
