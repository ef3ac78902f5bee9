// What wg-quick and the ip commands it runs refuse of Address, MTU, Table and SaveConfig, and what
// they take with a word, through a node file changed one way from a sound one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conf_fixture.h"

namespace tunrig {
namespace {

using namespace test;

TEST(WgQuickRules, WhatWgQuickAndIpRefuse) {
  // MTU 67 and 65536 lie just outside the limits; WhatTheyTakeWithoutAWord has 68 and 65535.
  // Prefix 024 is octal 20, but 028 has no octal reading. Table 0x100000000 is 4294967296, one
  // past 32 bits; 0x1ffffffffffffffff needs 65 bits, so strtoul returns its largest value, which
  // is still over the limit and gives the same message.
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
      {"MTU under the interface's least",
       {{kPriv, kPriv + "\nMTU = 0"}},
       {"14 error MTU 0: under 68, the least the interface takes (wg-quick up fails)"}},
      {"MTU just under it",
       {{kPriv, kPriv + "\nMTU = 67"}},
       {"14 error MTU 67: under 68, the least the interface takes (wg-quick up fails)"}},
      {"MTU negative",
       {{kPriv, kPriv + "\nMTU = -1"}},
       {"14 error MTU -1: under 68, the least the interface takes (wg-quick up fails)"}},
      {"MTU over the interface's most",
       {{kPriv, kPriv + "\nMTU = 70000"}},
       {"14 error MTU 70000: over 65535, the most the interface takes (wg-quick up fails)"}},
      {"MTU just over it",
       {{kPriv, kPriv + "\nMTU = 65536"}},
       {"14 error MTU 65536: over 65535, the most the interface takes (wg-quick up fails)"}},
      {"MTU not a number",
       {{kPriv, kPriv + "\nMTU = abc"}},
       {"14 error MTU abc: not a number (wg-quick up fails)"}},
      {"MTU with a unit",
       {{kPriv, kPriv + "\nMTU = 1420 bytes"}},
       {"14 error MTU 1420 bytes: not a number (wg-quick up fails)"}},
      {"MTU octal with an 8",
       {{kPriv, kPriv + "\nMTU = 01480"}},
       {"14 error MTU 01480: not a number (wg-quick up fails)"}},
      {"MTU alone on its line",
       {{kPriv, kPriv + "\nMTU"}},
       {"14 error MTU without \"= value\": wg-quick reads MTU as its value"}},
      {"SaveConfig alone on its line",
       {{kPriv, kPriv + "\nSaveConfig"}},
       {"14 error SaveConfig without \"= value\": wg-quick reads SaveConfig as its value"}},
      {"Table main, where the Address's network route stands already",
       {{kPriv, kPriv + "\nTable = main"}},
       {"19 error AllowedIPs 10.8.0.0/24: the Address 10.8.0.2/24 put this route in the main "
        "table already, and with the Table on line 14 wg-quick up fails adding it"}},
      {"Table 254, the number of main",
       {{kPriv, kPriv + "\nTable = 254"}},
       {"19 error AllowedIPs 10.8.0.0/24: the Address 10.8.0.2/24 put this route in the main "
        "table already, and with the Table on line 14 wg-quick up fails adding it"}},
      {"Table off in another case is a table ip refuses",
       {{kPriv, kPriv + "\nTable = Off"}},
       {"14 error Table Off: \"off\", \"auto\" and \"main\" only in lower case: wg-quick and ip "
        "compare them exactly, and ip refuses this table (wg-quick up fails)"}},
      {"a negative Table",
       {{kPriv, kPriv + "\nTable = -1"}},
       {"14 error Table -1: negative, and ip refuses it (wg-quick up fails)"}},
      {"a Table past 32 bits",
       {{kPriv, kPriv + "\nTable = 0x100000000"}},
       {"14 error Table 0x100000000: over 4294967295, and ip refuses it (wg-quick up fails)"}},
      {"a Table past 64 bits, which strtoul holds at its largest",
       {{kPriv, kPriv + "\nTable = 0x1ffffffffffffffff"}},
       {"14 error Table 0x1ffffffffffffffff: over 4294967295, and ip refuses it (wg-quick up "
        "fails)"}},
      {"a Table octal with an 8",
       {{kPriv, kPriv + "\nTable = 08"}},
       {"14 error Table 08: a leading zero and an 8 or 9: ip reads it as octal and refuses it "
        "(wg-quick up fails)"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkNode(applyEdits(nodeFile(), c.edits)), c.findings) << c.name;
  }
}

// These are warnings because the file may still work. A bare Table line gives the value Table,
// which the node may define as a table name, whereas a bare MTU line gives MTU, which is no number
// and so an error.
TEST(WgQuickRules, WhatTheyTakeButIsNotMeant) {
  // Octal 01420 is 512 + 256 + 16 = 784, within the MTU limits. Local is merely an unknown name,
  // since only off, auto and main have an error for the wrong case. 0x has no digits after its
  // prefix, so it counts as a name and not as 0, which would be the main table.
  const Case cases[] = {
      {"Address with prefix 0",
       {{"Address = 10.8.0.2/24", "Address = 10.8.0.2/0"}},
       {"12 warning Address 10.8.0.2/0: prefix 0 puts every address on the tunnel"}},
      {"MTU with a leading zero, taken by ip as octal",
       {{kPriv, kPriv + "\nMTU = 01420"}},
       {"14 warning MTU 01420: a leading zero: ip reads it as octal, 784"}},
      {"a Table ip knows only from the node's rt_tables",
       {{kPriv, kPriv + "\nTable = abc"}},
       {"14 warning Table abc: not a number or a table every system knows; the node must define "
        "it in /etc/iproute2/rt_tables"}},
      {"a Table name in a case that no word of wg-quick's has",
       {{kPriv, kPriv + "\nTable = Local"}},
       {"14 warning Table Local: not a number or a table every system knows; the node must "
        "define it in /etc/iproute2/rt_tables"}},
      {"a Table that only starts as a number",
       {{kPriv, kPriv + "\nTable = 0x"}},
       {"14 warning Table 0x: not a number or a table every system knows; the node must define "
        "it in /etc/iproute2/rt_tables"}},
      {"Table alone on its line",
       {{kPriv, kPriv + "\nTable"}},
       {"14 warning Table without \"= value\": wg-quick reads Table as its value"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkNode(applyEdits(nodeFile(), c.edits)), c.findings) << c.name;
  }
}

// Every spelling of a Table that ip reads as the main table: its names, 254 as strtoul reads it
// (with a sign, in hexadecimal or octal, negated modulo 2^64), and 0, which the kernel puts in
// the main table.
TEST(WgQuickRules, EverySpellingOfTheMainTableClashesWithTheAddressRoute) {
  // 0xfe is 15 * 16 + 14 and 0376 is 192 + 56 + 6, both 254. The long negative is 254 short of
  // 2^64, so strtoul wraps it round to 254, while -1 wraps to 2^64 - 1 and is refused as a table.
  // A minus sign alone therefore does not settle the finding.
  const char* tables[] = {"main", "unspec", "254", "0xfe", "0XFE", "0376",
                          "+254", "0",      "-0",  "0x0",  "00",   "-18446744073709551362"};
  for (const char* table : tables) {
    // The message names the Table by its line and not its text, so one expectation serves all the
    // spellings.
    EXPECT_EQ(checkNode(applyEdits(nodeFile(), {{kPriv, kPriv + "\nTable = " + table}})),
              std::vector<std::string>{
                  "19 error AllowedIPs 10.8.0.0/24: the Address 10.8.0.2/24 put this route in "
                  "the main table already, and with the Table on line 14 wg-quick up fails "
                  "adding it"})
        << table;
  }
}

// One text for every wrong-case spelling of the three words.
TEST(WgQuickRules, WgQuickWordsInAnotherCaseAreErrors) {
  // Mixed spellings such as mAin show that case is ignored when looking for the three words, while
  // their exact lower-case forms must not reach this error.
  for (const char* table : {"Main", "MAIN", "mAin", "Auto", "AUTO", "Off", "OFF", "oFF"}) {
    const std::vector<std::string> found =
        checkNode(applyEdits(nodeFile(), {{kPriv, kPriv + "\nTable = " + table}}));
    // ASSERT, because found[0] on an empty list would be undefined; it ends the test at the first
    // spelling that fails.
    ASSERT_EQ(found.size(), 1u) << table;
    EXPECT_EQ(found[0],
              "14 error Table " + std::string(table) +
                  ": \"off\", \"auto\" and \"main\" only in lower case: wg-quick and "
                  "ip compare them exactly, and ip refuses this table (wg-quick up fails)");
  }
}

// Table = main refuses only a route the kernel has put there: an address of its own (/32) has no
// network route, and a peer's route to another network is new to the table.
TEST(WgQuickRules, TableMainTakesRoutesTheAddressDidNotAdd) {
  const std::vector<test::Edit> edits[] = {
      {{kPriv, kPriv + "\nTable = main"}, {"Address = 10.8.0.2/24", "Address = 10.8.0.2/32"}},
      {{kPriv, kPriv + "\nTable = main"}, {"AllowedIPs = 10.8.0.0/24", "AllowedIPs = 10.8.0.1/32"}},
  };
  for (const auto& e : edits)
    EXPECT_EQ(checkNode(applyEdits(nodeFile(), e)), std::vector<std::string>{});
}

TEST(WgQuickRules, WhatTheyTakeWithoutAWord) {
  // 0x500 is 1280 and 0x4d2 is 1234. 4294967295 and 0xffffffff are the largest table number, and
  // 253 and 255 stand on either side of 254, which would clash. An empty value after the equals
  // sign gives nothing, unlike a bare MTU or Table line, where the key's own name becomes the
  // value.
  const char* lines[] = {"MTU = 68",
                         "MTU = 65535",
                         "MTU = 0x500",
                         "MTU = +1420",
                         "MTU =",
                         "Table = off",
                         "Table = auto",
                         "Table = local",
                         "Table = default",
                         "Table = 1234",
                         "Table = 0x4d2",
                         "Table = 4294967295",
                         "Table = 0xffffffff",
                         "Table = 253",
                         "Table = 255",
                         "Table ="};
  for (const char* line : lines) {
    EXPECT_EQ(checkNode(applyEdits(nodeFile(), {{kPriv, kPriv + "\n" + line}})),
              std::vector<std::string>{})
        << line;
  }
}

}  // namespace
}  // namespace tunrig
