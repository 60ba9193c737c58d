// getIPFrom: one text on the result queue, the body unchanged or the fetch's
// failure text.
#include "probes/address_probe.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "support/test_service.h"

namespace morvik::probes {
namespace {

using test::TempDir;
using test::TestService;

// The probe sends from its own thread while this one receives. The join must come before the
// return, because the task holds url and retChan by reference.
std::optional<std::string> probe(const std::string& url) {
  queue::Rendezvous<std::string> retChan;
  std::thread task([&] { probes::getIP(url, retChan); });
  std::optional<std::string> text = retChan.receive();
  task.join();
  return text;
}

TEST(AddressProbe, SendsTheBodyAsReceived) {
  TempDir dir;
  TestService service(
      {"/=file:" +
       dir.write(
           "ok.raw",
           "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 13\r\n\r\n 192.0.2.7 \n\n")});
  EXPECT_EQ(probe(service.url("/")), " 192.0.2.7 \n\n");
}

TEST(AddressProbe, SendsTheFailureText) {
  TempDir dir;
  TestService service(
      {"/=file:" +
       dir.write("json.raw", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}")});
  EXPECT_EQ(probe(service.url("/")), "ERR: Unexpected content type application/json\n");
}

}  // namespace
}  // namespace morvik::probes
