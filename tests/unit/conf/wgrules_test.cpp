// One file's checks: a fixture per class of fault, each changed from a sound file one way, with
// the exact findings it must give; sound files give none.
#include "conf/wgrules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/nodeconf.h"

namespace tunrig {
namespace {

// RFC 7748's two key pairs: the node is Alice, the hub Bob.
constexpr std::string_view kNodePriv = "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=";
constexpr std::string_view kNodePub = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";
constexpr std::string_view kHubPriv = "XasIfmJKikt54X+Lg4AO5m87sSkmGLb9HC+LJ/+I4Os=";
constexpr std::string_view kHubPub = "3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=";
// Other nodes' public keys.
constexpr std::string_view kBetaPub = "8vBzWVEfzqvf5NepushBnGJqNTpFGfk+1gZRZTyNw0U=";
constexpr std::string_view kGammaPub = "4cXnZnhexEGAlwNUhcyo3LqkXWBUctBkXFKaCbolrXo=";

HubSettings testHub() {
  HubSettings s;
  s.orvoPublicKey = kHubPub;
  s.orvoHost = "orvo.example.net";
  return s;
}

// What generate writes for node alpha. Lines: 3 "# PublicKey:", 7 "# PublicKey =",
// 8 "# AllowedIPs =", 11 [Interface], 12 Address, 13 PrivateKey, 16 [Peer], 17 PublicKey,
// 18 AllowedIPs, 19 Endpoint, 20 PersistentKeepalive.
std::string nodeFile(std::string_view routing = "wg_only") {
  return std::string(
      buildNodeConfig("alpha", "10.8.0.2", routing, kNodePriv, kNodePub, testHub()).view());
}

// The hub's own file: 1 [Interface], 2 Address, 3 PrivateKey, 4 ListenPort, 7 [Peer] of alpha
// (8 PublicKey, 9 AllowedIPs), 12 [Peer] of beta (13, 14).
std::string hubFile() {
  return "[Interface]\n"
         "Address = 10.8.0.1/24\n"
         "PrivateKey = " +
         std::string(kHubPriv) +
         "\n"
         "ListenPort = 51820\n"
         "\n"
         "# alpha\n"
         "[Peer]\n"
         "PublicKey = " +
         std::string(kNodePub) +
         "\n"
         "AllowedIPs = 10.8.0.2/32\n"
         "\n"
         "# beta\n"
         "[Peer]\n"
         "PublicKey = " +
         std::string(kBetaPub) +
         "\n"
         "AllowedIPs = 10.8.0.3/32\n";
}

// `text` with the line `from` replaced by `to` (several lines, or nothing to delete it).
std::string edit(std::string text, std::string_view from, std::string_view to) {
  const std::string needle = "\n" + std::string(from) + "\n";
  std::string padded = "\n" + text;
  size_t at = padded.find(needle);
  EXPECT_NE(at, std::string::npos) << "no line " << from;
  if (at == std::string::npos) return text;
  std::string replacement = to.empty() ? "\n" : "\n" + std::string(to) + "\n";
  padded.replace(at, needle.size(), replacement);
  return padded.substr(1);
}

struct Edit {
  std::string from;
  std::string to;
};

std::string applyEdits(std::string text, const std::vector<Edit>& edits) {
  for (const Edit& e : edits) text = edit(std::move(text), e.from, e.to);
  return text;
}

class Recorder final : public LineSink {
 public:
  void report(Severity severity, int line, std::string text) override {
    lines.push_back(std::to_string(line) + (severity == Severity::Error ? " error " : " warning ") +
                    text);
  }
  std::vector<std::string> lines;
};

const std::string kPriv = "PrivateKey = " + std::string(kNodePriv);
const std::string kHubPeerKey = "PublicKey = " + std::string(kHubPub);
const std::string kEndpoint = "Endpoint = orvo.example.net:51820";
const std::string kHeaderKey = "# PublicKey: " + std::string(kNodePub);

struct Case {
  const char* name;
  std::vector<Edit> edits;
  std::vector<std::string> findings;
};

std::vector<std::string> checkNode(const std::string& text, const UdpServices* services = nullptr) {
  Recorder r;
  checkNodeConf(text, builtInHub(testHub()), r, services);
  return r.lines;
}

TEST(WgRules, SoundNodeFilesGiveNoFinding) {
  EXPECT_EQ(checkNode(nodeFile("wg_only")), std::vector<std::string>{});
  EXPECT_EQ(checkNode(nodeFile("full_tunnel")), std::vector<std::string>{});
  // The spellings the tools take: any case, blanks anywhere, CRLF, comments, lists, no final
  // line feed.
  std::string loose = applyEdits(
      nodeFile(), {
                      {"[Interface]", "[interface] # this node"},
                      {"Address = 10.8.0.2/24", "ADDRESS=10.8.0.2/24,fd00::2/64 fd00::3/64"},
                      {kPriv, "Private Key\t=\t" + std::string(kNodePriv)},
                      {"[Peer]", "[ PEER ]"},
                      {"AllowedIPs = 10.8.0.0/24", "allowedips = 10.8.0.0/24 , fd00::/64"},
                      {"PersistentKeepalive = 25", "PersistentKeepalive = 25 # keep"},
                  });
  EXPECT_EQ(checkNode(loose), std::vector<std::string>{});
  std::string crlf;
  for (char c : nodeFile()) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(checkNode(crlf), std::vector<std::string>{});
  std::string noFinalLineFeed = nodeFile();
  noFinalLineFeed.pop_back();
  EXPECT_EQ(checkNode(noFinalLineFeed), std::vector<std::string>{});
}

TEST(WgRules, WhatTheToolsRefuse) {
  const std::string otherKeyNonCanonical = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB=";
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
       {"13 error PrivateKey: not a valid key (44 base64 characters decoding to 32 bytes)"}},
      {"an empty PrivateKey", {{kPriv, "PrivateKey ="}}, {"13 error PrivateKey: no value"}},
      {"a bad PublicKey",
       {{kHubPeerKey, "PublicKey = " + std::string(kHubPub.substr(0, 42)) + "+="}},
       {"17 error PublicKey: not a valid key (44 base64 characters decoding to 32 bytes)"}},
      {"a bad PresharedKey",
       {{kEndpoint, kEndpoint + "\nPresharedKey = xyz="}},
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
       {"19 error Endpoint 198.18.0.010:51820: host is not an address (leading zero)"}},
      {"Endpoint port that is no number or known name",
       {{kEndpoint, "Endpoint = orvo.example.net:wireguard"}},
       {"19 error Endpoint orvo.example.net:wireguard: port is not a number or known service "
        "name"}},
      {"Endpoint port that is negative as an int",
       {{kEndpoint, "Endpoint = orvo.example.net:-1"}},
       {"19 error Endpoint orvo.example.net:-1: port is not a number or known service name"}},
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
      {"SaveConfig neither true nor false",
       {{kPriv, kPriv + "\nSaveConfig = yes"}},
       {"14 error SaveConfig yes: neither true nor false"}},
      {"SaveConfig alone on its line",
       {{kPriv, kPriv + "\nSaveConfig"}},
       {"14 error SaveConfig without \"= value\": wg-quick reads SaveConfig as its value"}},
      {"a NUL byte",
       {{"PersistentKeepalive = 25", std::string("PersistentKeepalive = 25\0", 25)}},
       {"20 error NUL byte in the line"}},
      {"a key of the wrong section",
       {{kPriv, kPriv + "\nPersistentKeepalive = 25"}},
       {"14 error unknown key PersistentKeepalive in [Interface]"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkNode(applyEdits(nodeFile(), c.edits)), c.findings) << c.name;
  }
}

TEST(WgRules, AByteOrderMarkIsRefused) {
  EXPECT_EQ(checkNode("\xEF\xBB\xBF" + nodeFile()),
            std::vector<std::string>{
                "1 error UTF-8 byte-order mark at the start of the file: wg refuses the line"});
}

TEST(WgRules, WhatTheToolsTakeButBreaksANode) {
  const std::string otherKey = "PublicKey = " + std::string(kBetaPub);
  const Case cases[] = {
      {"no [Interface]",
       {{"[Interface]", "[Peer]\nPublicKey = " + std::string(kGammaPub)},
        {"Address = 10.8.0.2/24", ""},
        {kPriv, ""}},
       {"0 error no [Interface] section"}},
      {"[Interface] without PrivateKey",
       {{kPriv, ""}},
       {"11 error [Interface] without PrivateKey"}},
      {"[Interface] without Address",
       {{"Address = 10.8.0.2/24", ""}},
       {"11 error [Interface] without Address"}},
      {"an empty Address",
       {{"Address = 10.8.0.2/24", "Address ="}},
       {"12 error Address: none in 10.8.0.0/24"}},
      {"no address in the node network",
       {{"Address = 10.8.0.2/24", "Address = 10.9.0.2/24"}},
       {"12 error Address: none in 10.8.0.0/24"}},
      {"two addresses in the node network",
       {{"Address = 10.8.0.2/24", "Address = 10.8.0.2/24\nAddress = fd00::2/64, 10.8.0.3/24"}},
       {"13 error Address 10.8.0.3/24: a second address in 10.8.0.0/24 (line 12 has one)"}},
      {"the network's address",
       {{"Address = 10.8.0.2/24", "Address = 10.8.0.0/24"}},
       {"12 error Address 10.8.0.0/24: the network's own address"}},
      {"the broadcast address",
       {{"Address = 10.8.0.2/24", "Address = 10.8.0.255/24"}},
       {"12 error Address 10.8.0.255/24: the broadcast address of 10.8.0.0/24"}},
      {"the hub's address",
       {{"Address = 10.8.0.2/24", "Address = 10.8.0.1/24"}},
       {"12 error Address 10.8.0.1/24: the hub's address"}},
      {"Address with prefix 0",
       {{"Address = 10.8.0.2/24", "Address = 10.8.0.2/0"}},
       {"12 warning Address 10.8.0.2/0: prefix 0 puts every address on the tunnel"}},
      {"AllowedIPs with host bits",
       {{"AllowedIPs = 10.8.0.0/24", "AllowedIPs = 10.8.0.7/24"}},
       {"18 warning AllowedIPs 10.8.0.7/24 has host bits set"}},
      {"MTU not a number",
       {{kPriv, kPriv + "\nMTU = 1420 bytes"}},
       {"14 warning MTU 1420 bytes: not a number"}},
      {"Endpoint port 0",
       {{kEndpoint, "Endpoint = orvo.example.net:0"}},
       {"19 error Endpoint orvo.example.net:0: port 0"}},
      {"Endpoint port over 65535",
       {{kEndpoint, "Endpoint = orvo.example.net:65536"}},
       {"19 error Endpoint orvo.example.net:65536: port over 65535"}},
      {"ListenPort over 65535",
       {{kPriv, kPriv + "\nListenPort = 65536"}},
       {"14 error ListenPort 65536: over 65535"}},
      {"the hub's [Peer] without Endpoint",
       {{kEndpoint, ""}},
       {"16 error the hub's [Peer] has no Endpoint"}},
      {"made for another hub",
       {{kHubPeerKey, otherKey}},
       {"17 error made for another hub: the hub's [Peer] has another PublicKey"}},
      {"no [Peer] for the hub",
       {{kHubPeerKey, otherKey}, {"AllowedIPs = 10.8.0.0/24", "AllowedIPs = 10.8.0.3/32"}},
       {"0 error no [Peer] for the hub"}},
      {"the hub's [Peer] that routes nothing to the hub",
       {{"AllowedIPs = 10.8.0.0/24", "AllowedIPs = 10.8.0.3/32"}},
       {"16 error the hub's [Peer] has no AllowedIPs holding the hub's address 10.8.0.1"}},
      {"an Endpoint of another host",
       {{kEndpoint, "Endpoint = 198.18.0.1:51820"}},
       {"19 warning Endpoint 198.18.0.1:51820: not the hub's host orvo.example.net"}},
      {"an Endpoint of another port",
       {{kEndpoint, "Endpoint = ORVO.example.net.:51821"}},
       {"19 warning Endpoint ORVO.example.net.:51821: not the hub's port 51820"}},
      {"two peers with one key",
       {{"PersistentKeepalive = 25",
         "PersistentKeepalive = 25\n[Peer]\n" + kHubPeerKey + "\nAllowedIPs = 10.8.0.0/24"}},
       {"22 error PublicKey also on line 17: wg makes the two [Peer] one, with this one's "
        "AllowedIPs"}},
      {"two peers with the same AllowedIPs",
       {{"PersistentKeepalive = 25",
         "PersistentKeepalive = 25\n[Peer]\n" + otherKey + "\nAllowedIPs = 10.8.0.0/24"}},
       {"23 error AllowedIPs 10.8.0.0/24 also on line 18, in another [Peer]: wg routes it only to "
        "the last [Peer] that lists it"}},
      {"a later peer inside an earlier one's AllowedIPs",
       {{"PersistentKeepalive = 25",
         "PersistentKeepalive = 25\n[Peer]\n" + otherKey + "\nAllowedIPs = 10.8.0.3/32"}},
       {"23 error AllowedIPs 10.8.0.3/32 overlaps 10.8.0.0/24 on line 18, in another [Peer]: wg "
        "routes 10.8.0.3/32 to this [Peer]"}},
      {"an earlier peer inside a later one's AllowedIPs",
       {{"[Peer]", "[Peer]\n" + otherKey + "\nAllowedIPs = 10.8.0.3/32\n[Peer]"}},
       {"21 error AllowedIPs 10.8.0.0/24 overlaps 10.8.0.3/32 on line 18, in another [Peer]: wg "
        "routes 10.8.0.3/32 to that [Peer]"}},
      {"a peer with the file's own key",
       {{"PersistentKeepalive = 25", "PersistentKeepalive = 25\n[Peer]\nPublicKey = " +
                                         std::string(kNodePub) + "\nAllowedIPs = 10.8.0.9/32"}},
       {"22 warning PublicKey is this file's own public key: wg ignores this [Peer]"}},
      {"a header PublicKey of another key",
       {{kHeaderKey, "# PublicKey: " + std::string(kBetaPub)}},
       {"13 error PrivateKey does not match the header's PublicKey on line 3"}},
      {"a header PublicKey = of another key",
       {{"# PublicKey = " + std::string(kNodePub), "# PublicKey = " + std::string(kBetaPub)}},
       {"13 error PrivateKey does not match the header's PublicKey on line 7"}},
      {"a header AllowedIPs of another address",
       {{"# AllowedIPs = 10.8.0.2/32", "# AllowedIPs = 10.8.0.3/32"}},
       {"12 error Address 10.8.0.2/24 does not match the header's AllowedIPs 10.8.0.3/32 on line "
        "8"}},
      {"a header AllowedIPs with the node's prefix",
       {{"# AllowedIPs = 10.8.0.2/32", "# AllowedIPs = 10.8.0.2/24"}},
       {"12 error Address 10.8.0.2/24 does not match the header's AllowedIPs 10.8.0.2/24 on line "
        "8"}},
      {"the second of two PrivateKeys wins",
       {{kPriv, kPriv + "\nPrivateKey = " + std::string(kHubPriv)}},
       {"0 error no [Peer] for the hub",
        "14 warning PrivateKey given again: wg takes this one, not line 13's",
        "14 error PrivateKey does not match the header's PublicKey on line 3",
        "14 error PrivateKey does not match the header's PublicKey on line 7",
        "18 warning PublicKey is this file's own public key: wg ignores this [Peer]"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkNode(applyEdits(nodeFile(), c.edits)), c.findings) << c.name;
  }
}

TEST(WgRules, PortsByServiceName) {
  const UdpServices services = UdpServices::parse("domain 53/udp\nhttps 443/udp\nssh 22/tcp\n");
  struct PortCase {
    std::string endpoint;
    std::vector<std::string> findings;
  };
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
  EXPECT_EQ(checkNode(edit(nodeFile(), kPriv, kPriv + "\nListenPort = domain"), &services),
            std::vector<std::string>{"14 warning ListenPort domain: a service name (53)"});
  // Without a database every name is unknown.
  EXPECT_EQ(checkNode(edit(nodeFile(), kPriv, kPriv + "\nListenPort = domain")),
            std::vector<std::string>{
                "14 error ListenPort domain: not a port number or known service name"});
}

TEST(WgRules, NoMessageShowsAPrivateKey) {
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
    for (const std::string& text :
         {edit(nodeFile(), kPriv, line), edit(nodeFile(), "PersistentKeepalive = 25", line)}) {
      for (const std::string& finding : checkNode(text)) {
        EXPECT_EQ(finding.find(kNodePriv.substr(0, 8)), std::string::npos) << finding;
        EXPECT_EQ(finding.find(kNodePriv.substr(20, 8)), std::string::npos) << finding;
        EXPECT_EQ(finding.find(kNodePriv.substr(34, 8)), std::string::npos) << finding;
      }
    }
  }
}

TEST(WgRules, ValuesWithControlCharactersAreQuoted) {
  EXPECT_EQ(checkNode(edit(nodeFile(), kEndpoint, "Endpoint = orvo.example.net:51820\x01")),
            std::vector<std::string>{"19 error Endpoint \"orvo.example.net:51820\\x01\": port is "
                                     "not a number or known service name"});
  EXPECT_EQ(
      checkNode(edit(nodeFile(), "Address = 10.8.0.2/24", "Address = 10.8.0.2/24\f,10.9.0.1")),
      std::vector<std::string>{"12 error Address \"10.8.0.2/24\\f\": prefix is not a number"});
}

TEST(WgRules, NodeFacts) {
  Recorder r;
  const ConfFacts f =
      checkNodeConf(edit(nodeFile(), kEndpoint,
                         kEndpoint + "\n[Peer]\nPublicKey = " + std::string(kBetaPub) +
                             "\nAllowedIPs = 10.8.1.0/24, fd00::/64\nEndpoint = [fd00::9]:5"),
                    builtInHub(testHub()), r);
  EXPECT_EQ(r.lines, std::vector<std::string>{});
  ASSERT_TRUE(f.publicKey.has_value());
  EXPECT_EQ(encodeKey(f.publicKey->value), kNodePub);
  EXPECT_EQ(f.publicKey->line, 13);
  EXPECT_TRUE(f.holdsPrivateKey);
  ASSERT_EQ(f.addresses.size(), 1u);
  EXPECT_EQ(formatNetwork(f.addresses[0].value), "10.8.0.2/24");
  EXPECT_EQ(f.addresses[0].line, 12);
  ASSERT_TRUE(f.meshAddress.has_value());
  EXPECT_EQ(formatAddress(f.meshAddress->value), "10.8.0.2");
  EXPECT_EQ(f.firstAddressLine, 12);
  EXPECT_FALSE(f.listenPort.has_value());
  EXPECT_FALSE(f.saveConfigLine.has_value());
  ASSERT_EQ(f.peers.size(), 2u);
  EXPECT_EQ(f.peers[0].line, 16);
  ASSERT_TRUE(f.peers[0].publicKey.has_value());
  EXPECT_EQ(encodeKey(f.peers[0].publicKey->value), kHubPub);
  EXPECT_EQ(f.peers[0].publicKey->line, 17);
  ASSERT_EQ(f.peers[0].allowedIPs.size(), 1u);
  EXPECT_EQ(formatNetwork(f.peers[0].allowedIPs[0].value), "10.8.0.0/24");
  ASSERT_TRUE(f.peers[0].endpoint.has_value());
  EXPECT_EQ(f.peers[0].endpoint->value.host, "orvo.example.net");
  EXPECT_EQ(f.peers[0].endpoint->value.port, "51820");
  EXPECT_EQ(f.peers[0].endpoint->line, 19);
  EXPECT_EQ(f.peers[1].line, 20);
  ASSERT_EQ(f.peers[1].allowedIPs.size(), 2u);
  EXPECT_EQ(formatNetwork(f.peers[1].allowedIPs[1].value), "fd00::/64");
  EXPECT_EQ(f.peers[1].allowedIPs[1].line, 22);
  ASSERT_TRUE(f.peers[1].endpoint.has_value());
  EXPECT_EQ(f.peers[1].endpoint->value.host, "fd00::9");
  EXPECT_EQ(f.peers[1].endpoint->value.port, "5");
}

TEST(WgRules, RefusedValuesAreLeftOutOfTheFacts) {
  Recorder r;
  const ConfFacts f = checkNodeConf(
      applyEdits(nodeFile(), {{kPriv, "PresharedKey = nonsense"},
                              {"Address = 10.8.0.2/24", "Address = 10.8.0.010/24, 10.9.0.1/24"},
                              {"AllowedIPs = 10.8.0.0/24", "AllowedIPs = 10.8.0.0/33, 10.8.1.0/24"},
                              {kEndpoint, "Endpoint = orvo.example.net:0"}}),
      builtInHub(testHub()), r);
  EXPECT_FALSE(r.lines.empty());
  EXPECT_FALSE(f.publicKey.has_value());
  EXPECT_TRUE(f.holdsPrivateKey);  // the PresharedKey line, refused where it is
  ASSERT_EQ(f.addresses.size(), 1u);
  EXPECT_EQ(formatNetwork(f.addresses[0].value), "10.9.0.1/24");
  EXPECT_FALSE(f.meshAddress.has_value());
  ASSERT_EQ(f.peers.size(), 1u);
  ASSERT_EQ(f.peers[0].allowedIPs.size(), 1u);
  EXPECT_EQ(formatNetwork(f.peers[0].allowedIPs[0].value), "10.8.1.0/24");
  EXPECT_FALSE(f.peers[0].endpoint.has_value());
}

TEST(WgRules, FactsAreWhatWgEndsUpWith) {
  Recorder r;
  // The last PrivateKey, ListenPort and Endpoint are the ones that count, refused or not; two
  // node addresses give none; without a usable PrivateKey no [Peer] is the file's own.
  const ConfFacts f = checkNodeConf(
      applyEdits(nodeFile(),
                 {{kPriv, kPriv + "\nListenPort = 5\nListenPort = 65536\nPrivateKey = x"},
                  {"Address = 10.8.0.2/24", "Address = 10.8.0.2/24, 10.8.0.3/24"},
                  {kEndpoint, kEndpoint + "\nEndpoint = orvo.example.net"},
                  {"PersistentKeepalive = 25",
                   "PersistentKeepalive = 25\n[Peer]\nPublicKey = " + std::string(kNodePub)}}),
      builtInHub(testHub()), r);
  EXPECT_FALSE(r.lines.empty());
  EXPECT_FALSE(f.publicKey.has_value());
  EXPECT_FALSE(f.listenPort.has_value());
  EXPECT_EQ(f.addresses.size(), 2u);
  EXPECT_FALSE(f.meshAddress.has_value());
  ASSERT_EQ(f.peers.size(), 2u);
  EXPECT_FALSE(f.peers[0].endpoint.has_value());

  Recorder r2;
  const ConfFacts g = checkNodeConf(
      applyEdits(nodeFile(),
                 {{kPriv, "PrivateKey = x\n" + kPriv +
                              "\nListenPort = 5\nSaveConfig = true\nSaveConfig = false"},
                  {"PersistentKeepalive = 25",
                   "PersistentKeepalive = 25\n[Peer]\nPublicKey = " + std::string(kNodePub)}}),
      builtInHub(testHub()), r2);
  ASSERT_TRUE(g.publicKey.has_value());
  EXPECT_EQ(g.publicKey->line, 14);
  ASSERT_TRUE(g.listenPort.has_value());
  EXPECT_EQ(g.listenPort->value, 5);
  EXPECT_FALSE(g.saveConfigLine.has_value());
  EXPECT_EQ(g.peers.size(), 1u);  // the [Peer] with the file's own key is dropped
}

std::vector<std::string> checkHub(const std::string& text) {
  Recorder r;
  checkHubConf(text, *parseNetwork("10.8.0.0/24"), r);
  return r.lines;
}

TEST(WgRules, HubFile) {
  EXPECT_EQ(checkHub(hubFile()), std::vector<std::string>{});
  // Its hooks are not judged.
  EXPECT_EQ(checkHub(edit(hubFile(), "ListenPort = 51820",
                          "ListenPort = 51820\nPostUp = iptables -A FORWARD -i %i -j ACCEPT; x\n"
                          "PostDown = '\"$(nonsense)\nSaveConfig = false")),
            std::vector<std::string>{});
  const std::string alphaKey = "PublicKey = " + std::string(kNodePub);
  const Case cases[] = {
      {"without ListenPort",
       {{"ListenPort = 51820", ""}},
       {"1 error [Interface] without ListenPort: nodes cannot reach the hub"}},
      {"ListenPort 0",
       {{"ListenPort = 51820", "ListenPort = 0"}},
       {"4 error ListenPort 0: a random port, nodes cannot reach the hub"}},
      {"an Address that does not hold the node network",
       {{"Address = 10.8.0.1/24", "Address = 10.8.0.1/32"}},
       {"2 error Address 10.8.0.1/32: does not hold the node network 10.8.0.0/24"}},
      {"no Address in the node network",
       {{"Address = 10.8.0.1/24", "Address = 10.9.0.1/16"}},
       {"2 error Address: none holds the node network 10.8.0.0/24"}},
      {"SaveConfig = true",
       {{"ListenPort = 51820", "ListenPort = 51820\nSaveConfig = true"}},
       {"5 warning SaveConfig true: wg-quick rewrites this file on down and drops its comments"}},
      {"two peers with one key",
       {{"PublicKey = " + std::string(kBetaPub), alphaKey}},
       {"13 error PublicKey also on line 8: wg makes the two [Peer] one, with this one's "
        "AllowedIPs"}},
      {"two peers with one address",
       {{"AllowedIPs = 10.8.0.3/32", "AllowedIPs = 10.8.0.2/32"}},
       {"14 error AllowedIPs 10.8.0.2/32 also on line 9, in another [Peer]: wg routes it only to "
        "the last [Peer] that lists it"}},
      {"the same refusals as a node",
       {{"AllowedIPs = 10.8.0.3/32", "AllowedIPs = 10.8.0.03/32"}},
       {"14 error AllowedIPs 10.8.0.03/32: not an address wg takes (leading zero)"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(checkHub(applyEdits(hubFile(), c.edits)), c.findings) << c.name;
}

TEST(WgRules, NodesAgainstTheHubFile) {
  const IpNetwork network = *parseNetwork("10.8.0.0/24");
  Recorder hubFindings;
  const ConfFacts hubFacts = checkHubConf(
      edit(hubFile(), "ListenPort = 51820", "ListenPort = 51821"), network, hubFindings);
  EXPECT_EQ(hubFindings.lines, std::vector<std::string>{});
  ASSERT_TRUE(hubFacts.meshAddress.has_value());
  EXPECT_EQ(formatAddress(hubFacts.meshAddress->value), "10.8.0.1");
  ASSERT_TRUE(hubFacts.listenPort.has_value());
  EXPECT_EQ(hubFacts.listenPort->value, 51821);
  EXPECT_EQ(hubFacts.listenPort->line, 4);
  ASSERT_EQ(hubFacts.peers.size(), 2u);

  const HubExpectation hub = hubExpectationFrom(hubFacts, network);
  EXPECT_TRUE(hub.fromFile);
  EXPECT_EQ(encodeKey(hub.publicKey), kHubPub);
  EXPECT_EQ(hub.port, 51821);
  EXPECT_TRUE(hub.host.empty());

  Recorder r;
  checkNodeConf(edit(nodeFile(), kEndpoint, "Endpoint = 198.18.0.1:51820"), hub, r);
  EXPECT_EQ(r.lines, std::vector<std::string>{"19 error Endpoint 198.18.0.1:51820: not the hub's "
                                              "port 51821 (its ListenPort)"});

  // A hub file with another key: the node was made for another hub.
  Recorder other;
  const ConfFacts otherFacts =
      checkHubConf(edit(hubFile(), "PrivateKey = " + std::string(kHubPriv), kPriv), network, other);
  Recorder r2;
  checkNodeConf(nodeFile(), hubExpectationFrom(otherFacts, network), r2);
  EXPECT_EQ(r2.lines, std::vector<std::string>{
                          "17 error made for another hub: the hub's [Peer] has another PublicKey"});

  // Without a usable key, address or port in the hub file, those checks are left out.
  Recorder broken;
  const ConfFacts brokenFacts =
      checkHubConf("[Interface]\nPrivateKey = x\nAddress = 10.9.0.1/24\n", network, broken);
  const HubExpectation unknown = hubExpectationFrom(brokenFacts, network);
  EXPECT_FALSE(unknown.hasPublicKey);
  EXPECT_FALSE(unknown.hasAddress);
  EXPECT_EQ(unknown.port, 0);
  Recorder r3;
  checkNodeConf(edit(nodeFile(), kEndpoint, "Endpoint = 198.18.0.1:1"), unknown, r3);
  EXPECT_EQ(r3.lines, std::vector<std::string>{});
}

TEST(WgRules, BuiltInHub) {
  const HubExpectation hub = builtInHub(testHub());
  EXPECT_EQ(encodeKey(hub.publicKey), kHubPub);
  EXPECT_TRUE(hub.hasPublicKey);
  EXPECT_EQ(formatAddress(hub.address), "10.8.0.1");
  EXPECT_EQ(formatNetwork(hub.network), "10.8.0.0/24");
  EXPECT_EQ(hub.host, "orvo.example.net");
  EXPECT_EQ(hub.port, 51820);
  EXPECT_FALSE(hub.fromFile);

  HubSettings badKey = testHub();
  badKey.orvoPublicKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB=";
  EXPECT_FALSE(builtInHub(badKey).hasPublicKey);
}

TEST(WgRules, FindingsComeInLineOrder) {
  Recorder r;
  checkNodeConf(applyEdits(nodeFile(), {{"PersistentKeepalive = 25", "PersistentKeepalive = x"},
                                        {"Address = 10.8.0.2/24", "Address = 10.8.0.02/24"},
                                        {kHubPeerKey, "PublicKey = " + std::string(kBetaPub)},
                                        {"AllowedIPs = 10.8.0.0/24", "AllowedIPs = 10.9.0.0/24"}}),
                builtInHub(testHub()), r);
  ASSERT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0], "0 error no [Peer] for the hub");
  EXPECT_EQ(r.lines[1], "12 error Address 10.8.0.02/24: not an address wg takes (leading zero)");
  EXPECT_EQ(r.lines[2], "20 error PersistentKeepalive x: not off or a number 0-65535");
}

}  // namespace
}  // namespace tunrig
