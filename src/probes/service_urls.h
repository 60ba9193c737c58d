// The two built-in service URLs. Their definitions are generated at build
// time for each configuration of the tool, never read at run time.
#pragma once

namespace morvik {

extern const char kAddressUrl[];
extern const char kLocationUrl[];

}  // namespace morvik
