// The texts of OpenSSL's error queue, as this folder's messages quote them.
#pragma once

#include <string>

namespace morvik::tls {

// The last queued error's reason ("certificate verify failed"), or its full
// text when OpenSSL has no reason for it; empty when the queue is empty.
std::string lastOpenSslReason();

// The last queued error's full text ("error:0A000086:SSL routines::..."), or
// "unknown error" when the queue is empty.
std::string lastOpenSslError();

}  // namespace morvik::tls
