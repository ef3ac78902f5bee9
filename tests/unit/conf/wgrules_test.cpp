// One file's checks as a whole: sound files give no finding, the facts are what wg ends up with,
// and findings come in line order. The rules of each authority have their own tests
// (wggrammar_test, wgpeers_test, wgquickrules_test, netpolicy_test).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conf_fixture.h"

namespace tunrig {
namespace {

using namespace test;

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

// nodeAddressOf reads the Address lines alone; on every kind of file it must give the address
// the whole check gives, the line included, or none where that gives none.
TEST(WgRules, AddressLinesAloneGiveTheCheckedAddress) {
  const std::string address = "Address = 10.8.0.2/24";
  const std::vector<std::string> files = {
      nodeFile(),
      nodeFile("full_tunnel"),
      edit(nodeFile(), address, "Address = 10.8.0.3/24, fd00::3/64"),
      edit(nodeFile(), address, "Address = 10.8.0.2/24\nAddress = 10.8.0.9/24"),
      edit(nodeFile(), address, "Address = 10.8.0.2/24, 10.8.0.2/24"),
      edit(nodeFile(), address, "Address = 10.8.0.2/33"),
      edit(nodeFile(), address, "Address = 10.8.0.1/24"),
      edit(nodeFile(), address, "Address = 10.8.0.0/24"),
      edit(nodeFile(), address, "Address = 10.8.0.255/24"),
      edit(nodeFile(), address, "Address = 10.9.0.2/24"),
      edit(nodeFile(), address, "Address ="),
      edit(nodeFile(), address, "Address 10.8.0.2/24"),
      edit(nodeFile(), address, ""),
      edit(nodeFile(), "[Interface]", "[Interfaces]"),
      edit(nodeFile(), "[Interface]", "Address = 10.8.0.4/24\n[Interface]"),
      edit(nodeFile(), kEndpoint, kEndpoint + "\nAddress = 10.8.0.5/24"),
      edit(nodeFile(), kPriv, "PrivateKey = short"),
      edit(nodeFile(), address, "Address = 10.8.0.2/24\n\xef\xbb\xbf"),
      nodeFile() + "[Interface]\nAddress = 10.8.0.6/24\n",
      hubFile(),
      "",
  };
  const HubExpectation hub = builtInHub(testHub());
  for (const std::string& text : files) {
    Recorder r;
    const std::optional<Located<IpAddress>> checked = checkNodeConf(text, hub, r).meshAddress;
    const std::optional<Located<IpAddress>> read = nodeAddressOf(text, hub);
    ASSERT_EQ(read.has_value(), checked.has_value()) << text;
    if (!checked) continue;
    EXPECT_EQ(formatAddress(read->value), formatAddress(checked->value)) << text;
    EXPECT_EQ(read->line, checked->line) << text;
  }
}

// What the checks keep of a file: its facts summed up in one line, for comparing two checks.
std::string factsLine(const ConfFacts& f) {
  std::string out = f.publicKey ? encodeKey(f.publicKey->value) : "-";
  for (const Located<IpNetwork>& a : f.addresses) out += " A" + formatNetwork(a.value);
  if (f.listenPort) out += " L" + std::to_string(f.listenPort->value);
  for (const PeerFacts& p : f.peers) {
    out +=
        " P" + std::to_string(p.line) + ":" + (p.publicKey ? encodeKey(p.publicKey->value) : "-");
    for (const Located<IpNetwork>& n : p.allowedIPs) out += "," + formatNetwork(n.value);
    if (p.endpoint) out += "@" + p.endpoint->value.host + ":" + p.endpoint->value.port;
  }
  return out;
}

// Overwrites each stretch it is told the checks are done with, as a page given back and read
// again after the file changed would be: a check that still looked there would find otherwise.
class Scribbler final : public ReadBehind {
 public:
  explicit Scribbler(std::string& text) : text_(text) {}
  void doneWith(size_t from, size_t to) override {
    EXPECT_LE(from, to);
    EXPECT_GE(to, lastTo_);
    lastTo_ = to;
    for (size_t i = from; i < to; ++i) text_[i] = text_[i] == '\n' ? '\n' : '#';
    ++calls;
  }
  int calls = 0;

 private:
  std::string& text_;
  size_t lastTo_ = 0;
};

// The checks never look back at a stretch they told they were done with: the same findings and
// facts with every such stretch overwritten as it is told, on files whose checks across lines
// look far back (the header's keys, repeated keys and routes, several [Interface] sections).
TEST(WgRules, StretchesToldDoneWithAreNeverLookedAtAgain) {
  const std::string peer = "[Peer]\nPublicKey = " + std::string(kBetaPub) + "\n";
  struct File {
    std::string text;
    bool hub;
  };
  const std::vector<File> files = {
      {nodeFile(), false},
      {nodeFile("full_tunnel"), false},
      {edit(nodeFile(), kHeaderKey, "# PublicKey: " + std::string(kBetaPub)), false},
      {nodeFile() + peer + "AllowedIPs = 10.8.0.0/25\nEndpoint = [fd00::9]:5\n" + peer +
           "AllowedIPs = 10.8.0.0/24\n[Interface]\nAddress = 10.8.0.2/24\nListenPort = 7\n",
       false},
      {hubFile(), true},
      {hubFile() + peer + "AllowedIPs = 10.8.0.2/32\n[Peer]\nPublicKey = short\n" + peer, true},
  };
  const HubExpectation hub = builtInHub(testHub());
  const IpNetwork network = *parseNetwork("10.8.0.0/24");
  for (const File& file : files) {
    Recorder plain, scribbled;
    std::string copy = file.text;
    Scribbler behind(copy);
    ConfFacts a, b;
    if (file.hub) {
      a = checkHubConf(file.text, network, plain);
      b = checkHubConf(copy, network, scribbled, nullptr, &behind);
    } else {
      a = checkNodeConf(file.text, hub, plain);
      b = checkNodeConf(copy, hub, scribbled, nullptr, &behind);
    }
    EXPECT_GT(behind.calls, 0) << file.text;
    EXPECT_NE(copy, file.text);
    EXPECT_EQ(scribbled.lines, plain.lines) << file.text;
    EXPECT_EQ(factsLine(b), factsLine(a)) << file.text;
  }
}

// Each condition is of its own kind, the same in whichever rule finds it; a PrivateKey line
// refused for any reason is one kind, for the commands that need the interface's key.
TEST(WgRules, FindingsHaveTheKindOfTheirCondition) {
  struct KindCase {
    const char* name;
    std::vector<Edit> edits;
    std::vector<std::string_view> kinds;
  };
  const std::string zeroKey = "PrivateKey = AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  const KindCase cases[] = {
      {"no value", {{kPriv, "PrivateKey ="}}, {"bad-private-key"}},
      {"not a key", {{kPriv, "PrivateKey = short"}}, {"bad-private-key"}},
      {"zero", {{kPriv, zeroKey}}, {"zero-private-key"}},
      {"no private key", {{kPriv, ""}}, {"no-private-key"}},
      {"public key", {{kHubPeerKey, "PublicKey = short"}}, {"bad-key"}},
      {"unknown key", {{kEndpoint, kEndpoint + "\nColour = red"}}, {"unknown-key"}},
      {"no equals", {{kEndpoint, kEndpoint + "\nnonsense"}}, {"not-key-value"}},
      {"address octets", {{"Address = 10.8.0.2/24", "Address = 10.8.0.256/24"}}, {"bad-address"}},
      {"allowed ip", {{"AllowedIPs = 10.8.0.0/24", "AllowedIPs = 10.8.0.256/24"}}, {"bad-address"}},
      {"prefix", {{"Address = 10.8.0.2/24", "Address = 10.8.0.2/33"}}, {"bad-prefix"}},
      {"hub's address",
       {{"Address = 10.8.0.2/24", "Address = 10.8.0.1/24"}},
       {"hub-address-taken"}},
      {"port", {{kEndpoint, "Endpoint = orvo.example.net:70000"}}, {"bad-port"}},
      {"endpoint host",
       {{kEndpoint, "Endpoint = orvo.example.net:51821"}},
       {"endpoint-not-hub-port"}},
      {"keepalive", {{"PersistentKeepalive = 25", "PersistentKeepalive = x"}}, {"bad-keepalive"}},
      {"repeated",
       {{"PersistentKeepalive = 25", "PersistentKeepalive = 25\nPersistentKeepalive = 25"}},
       {"key-repeated"}},
      {"no hub peer", {{kHubPeerKey, "PublicKey = " + std::string(kBetaPub)}}, {"other-hub"}},
  };
  for (const KindCase& c : cases) {
    Recorder r;
    checkNodeConf(applyEdits(nodeFile(), c.edits), builtInHub(testHub()), r);
    std::vector<std::string_view> kinds;
    for (FindingKind k : r.kinds) kinds.push_back(kindCode(k));
    EXPECT_EQ(kinds, c.kinds) << c.name << "\n" << ::testing::PrintToString(r.lines);
  }
}

}  // namespace
}  // namespace tunrig
