// What wg-quick and the ip commands it runs refuse of Address, MTU and SaveConfig, and what they
// take with a word, through a node file changed one way from a sound one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conf_fixture.h"

namespace tunrig {
namespace {

using namespace test;

TEST(WgQuickRules, WhatWgQuickAndIpRefuse) {
  const Case cases[] = {
      {"octal-looking octet",
       {{"Address = 10.8.0.2/24", "Address = 10.8.0.010/24"}},
       {"12 error Address 10.8.0.010/24: not an address wg takes (leading zero)"}},
      {"octet over 255",
       {{"Address = 10.8.0.2/24", "Address = 10.8.0.999/24"}},
       {"12 error Address 10.8.0.999/24: not an address wg takes (octet over 255)"}},
      {"three octets",
       {{"Address = 10.8.0.2/24", "Address = 10.8.2/24"}},
       {"12 error Address 10.8.2/24: not an address wg takes (not four octets)"}},
      {"prefix over 32",
       {{"Address = 10.8.0.2/24", "Address = 10.8.0.2/33"}},
       {"12 error Address 10.8.0.2/33: prefix over 32"}},
      {"prefix with a leading zero, taken by ip as octal",
       {{"Address = 10.8.0.2/24", "Address = 10.8.0.2/024"}},
       {"12 warning Address 10.8.0.2/024: prefix with a leading zero: ip reads it as octal, /20"}},
      {"prefix with a leading zero and a digit octal has not",
       {{"Address = 10.8.0.2/24", "Address = 10.8.0.2/028"}},
       {"12 error Address 10.8.0.2/028: prefix with a leading zero and an 8 or 9 (ip refuses it)"}},
      {"IPv6 prefix over 128",
       {{"Address = 10.8.0.2/24", "Address = 10.8.0.2/24, fd00::2/129"}},
       {"12 error Address fd00::2/129: prefix over 128"}},
      {"an address ip refuses on an interface",
       {{"Address = 10.8.0.2/24", "Address = 10.8.0.2/24, ::1/128"}},
       {"12 error Address ::1/128: the loopback address (ip refuses it)"}},
      {"one address twice",
       {{"Address = 10.8.0.2/24", "Address = 10.8.0.2/24\nAddress = 10.8.0.2/24"}},
       {"13 error Address 10.8.0.2/24: already on line 12 (ip refuses to add it twice)"}},
      {"SaveConfig neither true nor false",
       {{kPriv, kPriv + "\nSaveConfig = yes"}},
       {"14 error SaveConfig yes: neither true nor false"}},
      {"SaveConfig alone on its line",
       {{kPriv, kPriv + "\nSaveConfig"}},
       {"14 error SaveConfig without \"= value\": wg-quick reads SaveConfig as its value"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkNode(applyEdits(nodeFile(), c.edits)), c.findings) << c.name;
  }
}

TEST(WgQuickRules, WhatTheyTakeButIsNotMeant) {
  const Case cases[] = {
      {"Address with prefix 0",
       {{"Address = 10.8.0.2/24", "Address = 10.8.0.2/0"}},
       {"12 warning Address 10.8.0.2/0: prefix 0 puts every address on the tunnel"}},
      {"MTU not a number",
       {{kPriv, kPriv + "\nMTU = 1420 bytes"}},
       {"14 warning MTU 1420 bytes: not a number"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkNode(applyEdits(nodeFile(), c.edits)), c.findings) << c.name;
  }
}

}  // namespace
}  // namespace tunrig
