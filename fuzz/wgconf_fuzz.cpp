// One file's checks (the configuration model read as wg-quick and wg read it, and the rules over
// it) on arbitrary file bytes, as a node's file and as the hub's. Properties:
// - every finding is one line of text and stands at line 0 (the file) or a line of the file,
//   in line order; every line in the facts is a line of the file;
// - the same text with "\r\n" line ends gives the same findings and facts;
// - the same again when every stretch the checks say they are done with is overwritten as soon
//   as they say so: nothing they keep looks back into it;
// - no finding shows a private key the file holds (the 43 characters of a PrivateKey or
//   PresharedKey value that decodes).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conf/wgconf.h"
#include "conf/wgrules.h"
#include "conf_doc.h"
#include "fuzz_check.h"

namespace {

using namespace tunrig;

class Recorder final : public LineSink {
 public:
  void report(Severity severity, FindingKind kind, int line, std::string text) override {
    findings.push_back({severity, kind, line, std::move(text)});
  }
  struct Finding {
    Severity severity;
    FindingKind kind;
    int line;
    std::string text;
    bool operator==(const Finding&) const = default;
  };
  std::vector<Finding> findings;
};

// Every line number in the facts, for the range check and for comparing two runs.
std::vector<int> factLines(const ConfFacts& f) {
  std::vector<int> lines;
  if (f.publicKey) lines.push_back(f.publicKey->line);
  for (const auto& a : f.addresses) lines.push_back(a.line);
  if (f.meshAddress) lines.push_back(f.meshAddress->line);
  lines.push_back(f.firstAddressLine);
  if (f.listenPort) lines.push_back(f.listenPort->line);
  if (f.saveConfigLine) lines.push_back(*f.saveConfigLine);
  for (const PeerFacts& p : f.peers) {
    lines.push_back(p.line);
    if (p.publicKey) lines.push_back(p.publicKey->line);
    for (const auto& a : p.allowedIPs) lines.push_back(a.line);
    if (p.endpoint) lines.push_back(p.endpoint->line);
  }
  return lines;
}

std::string withCrlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

HubExpectation testHub() {
  HubSettings s;
  s.orvoPublicKey = "3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=";
  s.orvoHost = "orvo.example.net";
  return builtInHub(s);
}

const HubExpectation kHub = testHub();
const IpNetwork kNetwork = kHub.network;
const UdpServices kServices = UdpServices::parse("domain 53/udp\nhttps 443/udp\nntp 123/udp\n");

struct Run {
  Recorder sink;
  std::vector<int> lines;
  size_t peers = 0;
};

// Overwrites each stretch it is told of, as a page given back and read again after the file
// changed would read.
class Scribbler final : public ReadBehind {
 public:
  explicit Scribbler(std::string& text) : text_(text) {}
  void doneWith(size_t from, size_t to) override {
    FUZZ_CHECK(from <= to && to <= text_.size() && to >= lastTo_);
    lastTo_ = to;
    for (size_t i = from; i < to; ++i) {
      if (text_[i] != '\n') text_[i] = '#';
    }
  }

 private:
  std::string& text_;
  size_t lastTo_ = 0;
};

// Both checks of `text`. With `scribble`, each on a copy of its own that is overwritten behind
// them as they say they are done with it.
void checkBoth(std::string_view text, Run& node, Run& hub, bool scribble = false) {
  std::string nodeCopy(text), hubCopy(text);
  Scribbler nodeBehind(nodeCopy), hubBehind(hubCopy);
  ConfFacts n = checkNodeConf(scribble ? nodeCopy : text, kHub, node.sink, &kServices,
                              scribble ? &nodeBehind : nullptr);
  node.lines = factLines(n);
  node.peers = n.peers.size();
  ConfFacts h = checkHubConf(scribble ? hubCopy : text, kNetwork, hub.sink, &kServices,
                             scribble ? &hubBehind : nullptr);
  hub.lines = factLines(h);
  hub.peers = h.peers.size();
}

void checkShape(const Run& run, int lineCount, const std::vector<std::string_view>& secrets) {
  int last = 0;
  for (const Recorder::Finding& f : run.sink.findings) {
    FUZZ_CHECK(!f.text.empty() && f.text.find('\n') == std::string::npos);
    FUZZ_CHECK(f.line >= 0 && f.line <= lineCount);
    FUZZ_CHECK(f.line >= last);
    last = f.line;
    for (std::string_view secret : secrets) FUZZ_CHECK(f.text.find(secret) == std::string::npos);
  }
  for (int line : run.lines) FUZZ_CHECK(line >= 0 && line <= lineCount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ConfDoc doc = parseConf(text);
  std::vector<std::string_view> secrets;
  for (const ConfEntry& e : doc.entries()) {
    if ((e.key == ConfKey::PrivateKey || e.key == ConfKey::PresharedKey) && decodeKey(e.value)) {
      secrets.push_back(e.value.substr(0, 43));
    }
  }

  Run node, hub;
  checkBoth(text, node, hub);
  checkShape(node, doc.lineCount(), secrets);
  checkShape(hub, doc.lineCount(), secrets);

  const std::string crlf = withCrlf(text);
  Run node2, hub2;
  checkBoth(crlf, node2, hub2);
  FUZZ_CHECK(node2.sink.findings == node.sink.findings);
  FUZZ_CHECK(hub2.sink.findings == hub.sink.findings);
  FUZZ_CHECK(node2.lines == node.lines && node2.peers == node.peers);
  FUZZ_CHECK(hub2.lines == hub.lines && hub2.peers == hub.peers);

  Run node3, hub3;
  checkBoth(text, node3, hub3, /*scribble=*/true);
  FUZZ_CHECK(node3.sink.findings == node.sink.findings);
  FUZZ_CHECK(hub3.sink.findings == hub.sink.findings);
  FUZZ_CHECK(node3.lines == node.lines && node3.peers == node.peers);
  FUZZ_CHECK(hub3.lines == hub.lines && hub3.peers == hub.peers);
  return 0;
}
