// What wg refuses line by line (and what it takes with a word), through a node file changed one
// way from a sound one: the exact findings each change gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conf_fixture.h"

namespace tunrig {
namespace {

using namespace test;

TEST(WgGrammar, WhatWgRefuses) {
  // A key's 43 base64 characters before the padding carry 258 bits, 2 more than 32 bytes need.
  // Those 2 are the low bits of the 43rd character and must be 0. B is 1 (000001), which cleared
  // gives 0, or A; the / in the PublicKey case is 63 (111111), which cleared gives 60, or 8.
  const std::string otherKeyNonCanonical = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB=";
  const Case cases[] = {
      {"an address in the wrong section",
       {{"PersistentKeepalive = 25", "PersistentKeepalive = 25\nAddress = 10.8.0.9/24"}},
       {"21 error unknown key Address in [Peer]"}},
      {"[Interface] with blanks inside hides Address from wg-quick",
       {{"[Interface]", "[ Interface ]"}},
       {"11 error [Interface] without Address",
        "12 error Address: wg-quick does not read [ Interface ] as [Interface], so wg gets the "
        "line "
        "and refuses it"}},
      {"a wg-quick key with a blank inside",
       {{"Address = 10.8.0.2/24", "Address = 10.8.0.2/24\nM TU = 1420"}},
       {"13 error M TU: wg-quick takes MTU only without blanks inside; wg refuses it"}},
      {"AllowedIPs items split by a blank become one",
       {{"AllowedIPs = 10.8.0.0/24", "AllowedIPs = 10.8.0.0/24 10.9.0.0/24"}},
       {"18 error AllowedIPs 10.8.0.0/2410.9.0.0/24: prefix is not a number"}},
      {"an empty AllowedIPs item",
       {{"AllowedIPs = 10.8.0.0/24", "AllowedIPs = 10.8.0.0/24,"}},
       {"18 error AllowedIPs: empty item in the list"}},
      {"an empty AllowedIPs",
       {{"AllowedIPs = 10.8.0.0/24", "AllowedIPs ="}},
       {"18 error AllowedIPs: no value"}},
      {"AllowedIPs octet with a leading zero",
       {{"AllowedIPs = 10.8.0.0/24", "AllowedIPs = 10.8.0.0/24, 10.9.0.010/32"}},
       {"18 error AllowedIPs 10.9.0.010/32: not an address wg takes (leading zero)"}},
      {"a PrivateKey that does not decode to 32 bytes",
       {{kPriv, "PrivateKey = " + std::string(kNodePriv.substr(0, 43))}},
       {"13 error PrivateKey: not a valid key (44 base64 characters decoding to 32 bytes)"}},
      {"a PrivateKey with a non-canonical last character",
       {{kPriv, "PrivateKey = " + otherKeyNonCanonical}},
       {"13 error PrivateKey: not a valid key: its last character before \"=\" is \"B\", which "
        "must be \"A\" (its 2 bits past the 32 bytes must be 0)"}},
      {"a PublicKey with a non-canonical last character",
       {{kHubPeerKey, "PublicKey = " + std::string(kHubPub.substr(0, 42)) + "/="}},
       {"17 error PublicKey: not a valid key: its last character before \"=\" is \"/\", which "
        "must be \"8\" (its 2 bits past the 32 bytes must be 0)"}},
      {"a PrivateKey of 32 zero bytes, which wg takes as none",
       {{kPriv, "PrivateKey = " + std::string(43, 'A') + "="}},
       {"13 error PrivateKey: all 32 bytes 0: wg takes it as no private key at all"}},
      {"an empty PrivateKey", {{kPriv, "PrivateKey ="}}, {"13 error PrivateKey: no value"}},
      {"a bad PublicKey",
       {{kHubPeerKey, "PublicKey = " + std::string(kHubPub.substr(0, 42)) + "+!"}},
       {"17 error PublicKey: not a valid key (44 base64 characters decoding to 32 bytes)"}},
      {"a bad PresharedKey",
       {{kEndpoint, kEndpoint + "\nPresharedKey = xyz="}},
       {"20 error PresharedKey: not a valid key (44 base64 characters decoding to 32 bytes)"}},
      {"a PresharedKey of 32 zero bytes, which wg takes as none",
       {{kEndpoint, kEndpoint + "\nPresharedKey = " + std::string(43, 'A') + "="}},
       {"20 error PresharedKey: all 32 bytes 0: wg takes it as no preshared key at all"}},
      {"a PresharedKey of 31 bytes",
       {{kEndpoint, kEndpoint + "\nPresharedKey = " + std::string(42, 'B') + "=="}},
       {"20 error PresharedKey: not a valid key (44 base64 characters decoding to 32 bytes)"}},
      {"an unknown key",
       {{"PersistentKeepalive = 25", "PersistentKeepAlive2 = 25"}},
       {"20 error unknown key PersistentKeepAlive2 in [Peer]"}},
      {"an unknown key that may be a pasted private key is not shown",
       {{kPriv, "PrivateKey: " + std::string(kNodePriv)}},
       {"11 error [Interface] without PrivateKey",
        "13 error unknown key in [Interface] (its name is not shown)"}},
      {"the rest of a private key broken over two lines is not shown",
       {{kPriv, "PrivateKey = " + std::string(kNodePriv.substr(0, 30)) + "\n" +
                    std::string(kNodePriv.substr(30))}},
       {"13 error PrivateKey: not a valid key (44 base64 characters decoding to 32 bytes)",
        "14 error unknown key in [Interface] (its name is not shown)"}},
      {"an unknown section",
       {{"[Peer]", "[Peers]"}},
       {"0 error no [Peer] for the hub", "16 error unknown section [Peers]"}},
      {"a line without =",
       {{"PersistentKeepalive = 25", "PersistentKeepalive 25"}},
       {"20 error neither a section nor key = value"}},
      {"a key before any section",
       {{"[Interface]", "ListenPort = 51000\n[Interface]"}},
       {"11 error ListenPort before any section"}},
      {"[Peer] without PublicKey", {{kHubPeerKey, ""}}, {"16 error [Peer] without PublicKey"}},
      {"Endpoint without a port",
       {{kEndpoint, "Endpoint = orvo.example.net"}},
       {"19 error Endpoint orvo.example.net: no port"}},
      {"Endpoint with an empty port",
       {{kEndpoint, "Endpoint = orvo.example.net:"}},
       {"19 error Endpoint orvo.example.net:: no port"}},
      {"Endpoint without a host",
       {{kEndpoint, "Endpoint = :51820"}},
       {"19 error Endpoint :51820: no host"}},
      {"Endpoint with an open bracket",
       {{kEndpoint, "Endpoint = [fd00::1:51820"}},
       {"19 error Endpoint [fd00::1:51820: no closing ]"}},
      {"Endpoint host that is not a name",
       {{kEndpoint, "Endpoint = orvo!example:51820"}},
       {"19 error Endpoint orvo!example:51820: host is not a host name or address"}},
      {"Endpoint host octal-looking",
       {{kEndpoint, "Endpoint = 198.18.0.010:51820"}},
       {"19 error Endpoint 198.18.0.010:51820: wg reads 198.18.0.010 as 198.18.0.8: octal; write "
        "it in plain decimal"}},
      {"Endpoint host in three parts",
       {{kEndpoint, "Endpoint = 198.18.1:51820"}},
       {"19 error Endpoint 198.18.1:51820: wg reads 198.18.1 as 198.18.0.1: three parts; write it "
        "in plain decimal"}},
      {"Endpoint host as one number",
       {{kEndpoint, "Endpoint = 3323068417:51820"}},
       {"19 error Endpoint 3323068417:51820: wg reads 3323068417 as 198.18.0.1: one number; write "
        "it in plain decimal"}},
      {"Endpoint host in hexadecimal",
       {{kEndpoint, "Endpoint = 0xc6.0x12.0.1:51820"}},
       {"19 error Endpoint 0xc6.0x12.0.1:51820: wg reads 0xc6.0x12.0.1 as 198.18.0.1: "
        "hexadecimal; write it in plain decimal"}},
      {"Endpoint host in every other spelling at once",
       {{kEndpoint, "Endpoint = 0xc6.022.1:51820"}},
       {"19 error Endpoint 0xc6.022.1:51820: wg reads 0xc6.022.1 as 198.18.0.1: three parts, "
        "octal, hexadecimal; write it in plain decimal"}},
      {"Endpoint host octal with an 8, which inet_aton refuses",
       {{kEndpoint, "Endpoint = 198.18.0.08:51820"}},
       {"19 error Endpoint 198.18.0.08:51820: host is not an address (leading zero)"}},
      {"Endpoint address with a final dot",
       {{kEndpoint, "Endpoint = 198.18.0.1.:51820"}},
       {"19 error Endpoint 198.18.0.1.:51820: an address with a final dot: wg looks it up as a "
        "name, which fails"}},
      {"Endpoint port that is no number or known name",
       {{kEndpoint, "Endpoint = orvo.example.net:wireguard"}},
       {"19 error Endpoint orvo.example.net:wireguard: port is not a number or known service "
        "name"}},
      {"Endpoint port that is negative as an int",
       {{kEndpoint, "Endpoint = orvo.example.net:-1"}},
       {"19 error Endpoint orvo.example.net:-1: port is not a number or known service name"}},
      {"Endpoint port -0, which wg reads as 0",
       {{kEndpoint, "Endpoint = orvo.example.net:-0"}},
       {"19 error Endpoint orvo.example.net:-0: port 0"}},
      {"Endpoint port with a sign that wraps round to 1",
       {{kEndpoint, "Endpoint = orvo.example.net:-4294967295"}},
       {"19 error Endpoint orvo.example.net:-4294967295: port is negative: wg reads it as port 1"}},
      {"Endpoint as a URL",
       {{kEndpoint, "Endpoint = udp://orvo.example.net:51820"}},
       {"19 error Endpoint udp://orvo.example.net:51820: a URL: wg takes host:port, with no "
        "scheme (udp://), and fails to resolve it"}},
      {"Endpoint as a URL with an IPv6 address and no port",
       {{kEndpoint, "Endpoint = wg+udp://[2001:db8::1]"}},
       {"19 error Endpoint wg+udp://[2001:db8::1]: a URL: wg takes host:port, with no scheme "
        "(wg+udp://), and fails to resolve it"}},
      {"ListenPort with a sign that wraps round to 1",
       {{kPriv, kPriv + "\nListenPort = -4294967295"}},
       {"14 error ListenPort -4294967295: negative: wg reads it as port 1"}},
      {"PersistentKeepalive over 65535",
       {{"PersistentKeepalive = 25", "PersistentKeepalive = 65536"}},
       {"20 error PersistentKeepalive 65536: not off or a number 0-65535"}},
      {"PersistentKeepalive with a sign",
       {{"PersistentKeepalive = 25", "PersistentKeepalive = +25"}},
       {"20 error PersistentKeepalive +25: not off or a number 0-65535"}},
      {"ListenPort that is no number",
       {{kPriv, kPriv + "\nListenPort = 0x10"}},
       {"14 error ListenPort 0x10: not a port number or known service name"}},
      {"FwMark with 0X",
       {{kPriv, kPriv + "\nFwMark = 0X10"}},
       {"14 error FwMark 0X10: not off or a number 0-0xffffffff"}},
      {"FwMark over 32 bits",
       {{kPriv, kPriv + "\nFwMark = 0x100000000"}},
       {"14 error FwMark 0x100000000: not off or a number 0-0xffffffff"}},
      {"a NUL byte",
       {{"PersistentKeepalive = 25", std::string("PersistentKeepalive = 25\0", 25)}},
       {"20 error NUL byte in the line"}},
      {"a key of the wrong section",
       {{kPriv, kPriv + "\nPersistentKeepalive = 25"}},
       {"14 error unknown key PersistentKeepalive in [Interface]"}},
  };
  // In the case of two AllowedIPs parted by a blank, the blank is dropped, so what follows the
  // first slash is 2410.9.0.0/24 and no number. In the pasted-key cases the padding = at the key's
  // end makes the text before it a key name, hence an unknown key and not a line without =.
  for (const Case& c : cases) {
    EXPECT_EQ(checkNode(applyEdits(nodeFile(), c.edits)), c.findings) << c.name;
  }
}

TEST(WgGrammar, AByteOrderMarkIsRefused) {
  EXPECT_EQ(checkNode("\xEF\xBB\xBF" + nodeFile()),
            std::vector<std::string>{
                "1 error UTF-8 byte-order mark at the start of the file: wg refuses the line"});
}

TEST(WgGrammar, WhatWgTakesButIsNotMeant) {
  // 65536 is one past the largest port and has 16 low bits of 0, so it shows that the range is
  // checked before the number is cut to a port: the message must be over 65535, not port 0.
  const Case cases[] = {
      {"AllowedIPs with host bits",
       {{"AllowedIPs = 10.8.0.0/24", "AllowedIPs = 10.8.0.7/24"}},
       {"18 warning AllowedIPs 10.8.0.7/24 has host bits set"}},
      {"Endpoint port 0",
       {{kEndpoint, "Endpoint = orvo.example.net:0"}},
       {"19 error Endpoint orvo.example.net:0: port 0"}},
      {"Endpoint port over 65535",
       {{kEndpoint, "Endpoint = orvo.example.net:65536"}},
       {"19 error Endpoint orvo.example.net:65536: port over 65535"}},
      {"ListenPort over 65535",
       {{kPriv, kPriv + "\nListenPort = 65536"}},
       {"14 error ListenPort 65536: over 65535"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkNode(applyEdits(nodeFile(), c.edits)), c.findings) << c.name;
  }
}

// A name found in the database is taken with a warning, and its number is then compared with the
// hub's port like a written one: https is 443, not 51820, hence its second warning.
TEST(WgGrammar, PortsByServiceName) {
  // ssh is listed for tcp alone, so its lookup must fail for a UDP tunnel although the name is in
  // the text.
  const UdpServices services = UdpServices::parse("domain 53/udp\nhttps 443/udp\nssh 22/tcp\n");
  struct PortCase {
    std::string endpoint;
    // Empty for an endpoint that must pass without a word.
    std::vector<std::string> findings;
  };
  // Names are matched in their exact case, so HTTPS is unknown. A plus sign or a leading zero
  // leaves a port decimal: +51820 and 051820 are both the hub's 51820, unlike a leading zero in a
  // host, which makes it octal.
  const PortCase cases[] = {
      {"Endpoint = orvo.example.net:https",
       {"19 warning Endpoint orvo.example.net:https: port is a service name (443)",
        "19 warning Endpoint orvo.example.net:https: not the hub's port 51820"}},
      {"Endpoint = orvo.example.net:ssh",
       {"19 error Endpoint orvo.example.net:ssh: port is not a number or known service name"}},
      {"Endpoint = orvo.example.net:HTTPS",
       {"19 error Endpoint orvo.example.net:HTTPS: port is not a number or known service name"}},
      {"Endpoint = orvo.example.net:+51820", {}},
      {"Endpoint = orvo.example.net:051820", {}},
  };
  for (const PortCase& c : cases) {
    EXPECT_EQ(checkNode(edit(nodeFile(), kEndpoint, c.endpoint), &services), c.findings)
        << c.endpoint;
  }
  // A listen port is the node's own, so 53 is not compared with the hub's 51820.
  EXPECT_EQ(checkNode(edit(nodeFile(), kPriv, kPriv + "\nListenPort = domain"), &services),
            std::vector<std::string>{"14 warning ListenPort domain: a service name (53)"});
  // Without a database every name is unknown.
  EXPECT_EQ(checkNode(edit(nodeFile(), kPriv, kPriv + "\nListenPort = domain")),
            std::vector<std::string>{
                "14 error ListenPort domain: not a port number or known service name"});
}

// Findings often quote the name or value they refuse, so a private key pasted in the wrong place
// could end up on a screen or in a log. The lines here put the key where such messages would quote
// it.
TEST(WgGrammar, NoMessageShowsAPrivateKey) {
  // Between them the lines try the key as a value, a key name, a section name and a line of its
  // own. The bare key has no equals sign but its padding, which is enough to make it look like a
  // key name with no value.
  const std::string privLines[] = {
      "PrivateKey = " + std::string(kNodePriv) + "x",
      "PrivateKey: " + std::string(kNodePriv),
      "Private Key " + std::string(kNodePriv),
      std::string(kNodePriv),
      "[" + std::string(kNodePriv) + "]",
      "PresharedKey = " + std::string(kNodePriv.substr(0, 40)),
      "Endpoint = " + std::string(kNodePriv),
      "AllowedIPs = " + std::string(kNodePriv),
      "Address = " + std::string(kNodePriv),
  };
  for (const std::string& line : privLines) {
    // The line stands once in [Interface], in place of the PrivateKey, and once in [Peer], in
    // place of PersistentKeepalive, because the section decides which keys are known and so which
    // message is given.
    for (const std::string& text :
         {edit(nodeFile(), kPriv, line), edit(nodeFile(), "PersistentKeepalive = 25", line)}) {
      for (const std::string& finding : checkNode(text)) {
        // Three windows of eight characters are looked for, not the whole key, so that a message
        // showing only a piece of it is caught too. In the PresharedKey line, cut to 40
        // characters, the window at 34 would run past the end, so the first two do the work there.
        EXPECT_EQ(finding.find(kNodePriv.substr(0, 8)), std::string::npos) << finding;
        EXPECT_EQ(finding.find(kNodePriv.substr(20, 8)), std::string::npos) << finding;
        EXPECT_EQ(finding.find(kNodePriv.substr(34, 8)), std::string::npos) << finding;
      }
    }
  }
}

// Printed raw, a control character would be invisible or upset a terminal. A value that holds one
// is quoted whole with the character escaped; values without one stand unquoted, as in the tests
// above.
TEST(WgGrammar, ValuesWithControlCharactersAreQuoted) {
  EXPECT_EQ(checkNode(edit(nodeFile(), kEndpoint, "Endpoint = orvo.example.net:51820\x01")),
            std::vector<std::string>{"19 error Endpoint \"orvo.example.net:51820\\x01\": port is "
                                     "not a number or known service name"});
  EXPECT_EQ(
      checkNode(edit(nodeFile(), "Address = 10.8.0.2/24", "Address = 10.8.0.2/24\f,10.9.0.1")),
      std::vector<std::string>{"12 error Address \"10.8.0.2/24\\f\": prefix is not a number"});
}

}  // namespace
}  // namespace tunrig
