// What the tests of one file's checks share: a node file as generate writes it and a hub file,
// both sound, changed one way at a time; and a sink that records findings as lines of text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/findings.h"
#include "conf/wgrules.h"

namespace tunrig::test {

// RFC 7748's two key pairs: the node is Alice, the hub Bob.
constexpr std::string_view kNodePriv = "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=";
constexpr std::string_view kNodePub = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";
constexpr std::string_view kHubPriv = "XasIfmJKikt54X+Lg4AO5m87sSkmGLb9HC+LJ/+I4Os=";
constexpr std::string_view kHubPub = "3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=";
// Other nodes' public keys.
constexpr std::string_view kBetaPub = "8vBzWVEfzqvf5NepushBnGJqNTpFGfk+1gZRZTyNw0U=";
constexpr std::string_view kGammaPub = "4cXnZnhexEGAlwNUhcyo3LqkXWBUctBkXFKaCbolrXo=";

inline HubSettings testHub() {
  HubSettings s;
  s.orvoPublicKey = kHubPub;
  s.orvoHost = "orvo.example.net";
  return s;
}

// What generate writes for node alpha (held to net's buildNodeConfig by nodeconf_test, so that
// conf's tests link conf alone). Lines: 3 "# PublicKey:", 7 "# PublicKey =", 8 "# AllowedIPs =",
// 11 [Interface], 12 Address, 13 PrivateKey, 16 [Peer], 17 PublicKey, 18 AllowedIPs,
// 19 Endpoint, 20 PersistentKeepalive; full_tunnel adds DNS as line 14, and the rest move down.
inline std::string nodeFile(std::string_view routing = "wg_only") {
  const bool full = routing == "full_tunnel";
  return "# ================================================\n"
         "# Node: alpha\n"
         "# PublicKey: " +
         std::string(kNodePub) +
         "\n"
         "#\n"
         "# Add this peer to Orvo (/etc/wireguard/wg0.conf):\n"
         "# [Peer]\n"
         "# PublicKey = " +
         std::string(kNodePub) +
         "\n"
         "# AllowedIPs = 10.8.0.2/32\n"
         "# ================================================\n"
         "\n"
         "[Interface]\n"
         "Address = 10.8.0.2/24\n"
         "PrivateKey = " +
         std::string(kNodePriv) + "\n" + (full ? "DNS = 1.1.1.1, 8.8.8.8\n" : "") +
         "\n"
         "# Orvo (central server)\n"
         "[Peer]\n"
         "PublicKey = " +
         std::string(kHubPub) + "\n" +
         (full ? "AllowedIPs = 0.0.0.0/0, ::/0\n" : "AllowedIPs = 10.8.0.0/24\n") +
         "Endpoint = orvo.example.net:51820\n"
         "PersistentKeepalive = 25\n";
}

// The hub's own file: 1 [Interface], 2 Address, 3 PrivateKey, 4 ListenPort, 7 [Peer] of alpha
// (8 PublicKey, 9 AllowedIPs), 12 [Peer] of beta (13, 14).
inline std::string hubFile() {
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
inline std::string edit(std::string text, std::string_view from, std::string_view to) {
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

inline std::string applyEdits(std::string text, const std::vector<Edit>& edits) {
  for (const Edit& e : edits) text = edit(std::move(text), e.from, e.to);
  return text;
}

class Recorder final : public LineSink {
 public:
  void report(Severity severity, FindingKind kind, int line, std::string text) override {
    lines.push_back(std::to_string(line) + (severity == Severity::Error ? " error " : " warning ") +
                    text);
    kinds.push_back(kind);
  }
  std::vector<std::string> lines;
  std::vector<FindingKind> kinds;  // of each of `lines`
};

inline const std::string kPriv = "PrivateKey = " + std::string(kNodePriv);
inline const std::string kHubPeerKey = "PublicKey = " + std::string(kHubPub);
inline const std::string kEndpoint = "Endpoint = orvo.example.net:51820";
inline const std::string kHeaderKey = "# PublicKey: " + std::string(kNodePub);

struct Case {
  const char* name;
  std::vector<Edit> edits;
  std::vector<std::string> findings;
};

inline std::vector<std::string> checkNode(const std::string& text,
                                          const UdpServices* services = nullptr) {
  Recorder r;
  checkNodeConf(text, builtInHub(testHub()), r, services);
  return r.lines;
}

inline std::vector<std::string> checkHub(const std::string& text) {
  Recorder r;
  checkHubConf(text, *parseNetwork("10.8.0.0/24"), r);
  return r.lines;
}

}  // namespace tunrig::test
