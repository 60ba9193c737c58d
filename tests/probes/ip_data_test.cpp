// The printed form of a record: the eight texts between braces, separated by
// single blanks, unquoted and unescaped.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "probes/ip_data.h"

namespace morvik::probes {
namespace {

struct PrintCase {
  IPData data;
  std::string text;
};

// Names the case by its printed form: the record itself would show as bytes,
// heap addresses among them, which differ from build to build.
void PrintTo(const PrintCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class PrintedFormTest : public ::testing::TestWithParam<PrintCase> {};

TEST_P(PrintedFormTest, IsTheFieldsInOrder) { EXPECT_EQ(toText(GetParam().data), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Records, PrintedFormTest,
    ::testing::Values(PrintCase{{"192.0.2.7", "CH", "Switzerland", "ZH", "Zurich", "EU", "Europe", "Zurich"},
                                "{192.0.2.7 CH Switzerland ZH Zurich EU Europe Zurich}"},
                      PrintCase{{"192.0.2.7", "CH", "Switzerland", "", "Zurich", "EU", "Europe", "Zurich"},
                                "{192.0.2.7 CH Switzerland  Zurich EU Europe Zurich}"},
                      PrintCase{{}, "{       }"}, PrintCase{{"", "a", "", "", "", "", "", "h"}, "{ a      h}"},
                      PrintCase{{"1", "2", "3", "4", "5", "6", "7", ""}, "{1 2 3 4 5 6 7 }"},
                      PrintCase{
                          {"192.0.2.7", "DE", "Deutschland", "BE", "Berlin", "EU", "Europa", "Sankt\nGallen \"x\" {}"},
                          "{192.0.2.7 DE Deutschland BE Berlin EU Europa Sankt\nGallen \"x\" {}}"}));

}  // namespace
}  // namespace morvik::probes
