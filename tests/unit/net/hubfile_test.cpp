// The managed block of the hub's file: found, refused, rebuilt and spliced, byte for byte.
#include "net/hubfile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hub_rewrite.h"
#include "net_values.h"

namespace tunrig {
namespace {

// Each key is 44 characters ending in "=", the base64 length of 32 bytes, so decodeKey can take
// it. The three differ only in their first eight characters, which is the part the change lines
// show before "…", so a mixed-up peer is visible in the expected texts.
const std::string kKeyA = "AAAAAAAAbbbbbbbbccccccccddddddddeeeeeeeeffE=";
const std::string kKeyB = "BBBBBBBBbbbbbbbbccccccccddddddddeeeeeeeeffE=";
const std::string kKeyC = "CCCCCCCCbbbbbbbbccccccccddddddddeeeeeeeeffE=";

// Checks with EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and so
// cannot stand in a function that returns one. A key that does not decode is reported and the
// caller goes on with a value-initialized KeyBytes. kNodes below calls this during static
// initialization, so the keys must stay defined above it.
KeyBytes keyOf(const std::string& text) {
  auto key = decodeKey(text);
  EXPECT_TRUE(key.has_value()) << text;
  return key.value_or(KeyBytes{});
}

// A node with its key and address, as the walk hands it on.
Node node(const char* name, const std::string& key, const char* address) {
  // Only the name, key and address reach the block text; the path and the 5 beside the address
  // appear in no expected output.
  return Node{.name = name,
              .path = std::string(name) + "_wg0.conf",
              .publicKey = keyOf(key),
              .keyFingerprint = {},
              .address = Located<IpAddress>{test::addr(address), 5},
              .file = {}};
}

// A [Peer] of the block now, its AllowedIPs items written as "a, b".
BlockPeer peer(const std::string& key, std::string_view allowedIPs, std::string name) {
  BlockPeer p{
      .publicKey = keyOf(key), .allowedIPs = {}, .name = std::move(name), .isPrivateKey = false};
  while (!allowedIPs.empty()) {
    size_t comma = allowedIPs.find(", ");
    // The piece is copied into a std::string because c_str() needs a terminating null, which a
    // view into the middle of the text does not have. The copy lives until the call is done.
    p.allowedIPs.push_back(test::net(std::string(allowedIPs.substr(0, comma)).c_str()));
    allowedIPs = comma == std::string_view::npos ? "" : allowedIPs.substr(comma + 2);
  }
  return p;
}

// Held as std::string so that the texts below can be joined with +. Objects at namespace scope in
// one source file are initialized from top to bottom, so these two must stay above kBlock.
const std::string kBegin(kBlockBeginMarker);
const std::string kEnd(kBlockEndMarker);

// Given out of address order: the block must sort them as numbers (10.8.0.10 after 10.8.0.9).
const std::vector<Node> kNodes = {
    node("n10", kKeyB, "10.8.0.10"),
    node("n9", kKeyA, "10.8.0.9"),
};

const std::string kHeader = "[Interface]\nPrivateKey = x\nListenPort = 51820\n";

// The block for kNodes, with LF line ends.
const std::string kBlock = kBegin +
                           "\n"
                           "# node: n9\n"
                           "[Peer]\n"
                           "PublicKey = " +
                           kKeyA +
                           "\n"
                           "AllowedIPs = 10.8.0.9/32\n"
                           "\n"
                           "# node: n10\n"
                           "[Peer]\n"
                           "PublicKey = " +
                           kKeyB +
                           "\n"
                           "AllowedIPs = 10.8.0.10/32\n" +
                           kEnd + "\n";

// Starts with a section line, so it may follow the END marker; a text that started with a key line
// there would be refused by findManagedBlock.
const std::string kHandPeer =
    "[Peer]\n# kept by hand\nPublicKey = " + kKeyC + "\nAllowedIPs = 192.168.7.0/24\n";

// Expects text with bare line feeds only: a "\r\n" already there would come out as "\r\r\n".
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// The whole rewrite as the command does it: markers found, then the block replaced.
std::expected<std::string, MarkerFault> rewrite(const std::string& text,
                                                const std::vector<Node>& nodes) {
  // Success has two forms: a block, or an empty optional when the text has no markers, which
  // rewriteHubText takes as the order to append one. Only broken markers end here as an error.
  auto block = findManagedBlock(text);
  if (!block) return std::unexpected(block.error());
  // The list of current peers is left empty because it serves the change list, which is dropped
  // here. The view is copied into a string within the same statement, as the HubRewrite it comes
  // from is a temporary.
  return std::string(rewriteHubText(text, *block, nodes, {}).text.view());
}

struct TextCase {
  const char* name;
  std::string input;
  std::vector<Node> nodes;
  std::string expected;
};

TEST(HubFile, RewritesTheTextByteForByte) {
  // Its peer is not in kNodes, so nothing between these markers may survive a rewrite.
  const std::string oldBlock = kBegin + "\n# node: gone\n[Peer]\nPublicKey = " + kKeyC +
                               "\nAllowedIPs = 10.8.0.3/32\n" + kEnd + "\n";
  // The first line alone decides the line ends of the block: a CRLF file gets CRLF throughout,
  // while a lone "\r\n" further down leaves the block in LF. An appended block has one empty line
  // before it, so a text without a final line feed gets two, and one that ends in an empty line
  // gets none.
  const std::vector<TextCase> cases = {
      {"no markers: an empty line, then the block", kHeader, kNodes, kHeader + "\n" + kBlock},
      {"no markers, already ends in an empty line", kHeader + "\n", kNodes,
       kHeader + "\n" + kBlock},
      {"no markers, no final line feed", "[Interface]\nListenPort = 51820", kNodes,
       "[Interface]\nListenPort = 51820\n\n" + kBlock},
      {"an empty text gets the block alone", "", kNodes, kBlock},
      {"markers in the middle, text after them kept", kHeader + "\n" + oldBlock + "\n" + kHandPeer,
       kNodes, kHeader + "\n" + kBlock + "\n" + kHandPeer},
      {"empty block filled", kHeader + kBegin + "\n" + kEnd + "\n# tail\n", kNodes,
       kHeader + kBlock + "# tail\n"},
      {"no nodes: the block emptied",
       kHeader + oldBlock + kHandPeer,
       {},
       kHeader + kBegin + "\n" + kEnd + "\n" + kHandPeer},
      {"markers with blanks at the ends are markers",
       kHeader + "  " + kBegin + "\t\n" + kEnd + " \n", kNodes, kHeader + kBlock},
      {"an END marker without a final line feed", kHeader + kBegin + "\n" + kEnd, kNodes,
       kHeader + kBlock},
      {"CRLF hub file: the block in CRLF", crlf(kHeader), kNodes, crlf(kHeader + "\n" + kBlock)},
      {"CRLF hub file with a block", crlf(kHeader + oldBlock + kHandPeer), kNodes,
       crlf(kHeader + kBlock + kHandPeer)},
      {"a CRLF line that is not the first does not count", kHeader + "Foo = 1\r\n", kNodes,
       kHeader + "Foo = 1\r\n\n" + kBlock},
  };
  for (const TextCase& c : cases) {
    auto out = rewrite(c.input, c.nodes);
    // ASSERT, because reading *out from an error result is undefined; the first case that fails
    // ends the test, and its name says which it was.
    ASSERT_TRUE(out.has_value()) << c.name << ": " << out.error().text;
    EXPECT_EQ(*out, c.expected) << c.name;
    // A second run over its own output changes nothing.
    auto again = rewrite(*out, c.nodes);
    // The second run meets the block written by the first, so a case that began without markers
    // goes through replacement here and not through appending.
    ASSERT_TRUE(again.has_value()) << c.name;
    EXPECT_EQ(*again, *out) << c.name;
  }
}

// The block is ordered by the address as a number, never as text; nodes of one address stay in
// the order they came in.
TEST(HubFile, OrdersTheBlockByTheAddressAsANumber) {
  struct OrderCase {
    const char* name;
    std::vector<const char*> addresses;  // node i is "n<i>", in this order
    std::vector<std::string> expected;   // the names in the block
  };
  const std::vector<OrderCase> cases = {
      {"one digit before two", {"10.8.0.10", "10.8.0.9"}, {"n1", "n0"}},
      {"two digits before three", {"10.8.0.100", "10.8.0.99", "10.8.0.2"}, {"n2", "n1", "n0"}},
      {"the third octet counts first", {"10.8.1.2", "10.8.0.254", "10.9.0.1"}, {"n1", "n0", "n2"}},
      {"one address twice keeps the order given",
       {"10.8.0.7", "10.8.0.3", "10.8.0.7"},
       {"n1", "n0", "n2"}},
      {"in order already", {"10.8.0.2", "10.8.0.3"}, {"n0", "n1"}},
  };
  for (const OrderCase& c : cases) {
    std::vector<Node> nodes;
    for (size_t i = 0; i < c.addresses.size(); ++i) {
      std::string name = "n" + std::to_string(i);
      // The key is made from i + 1, so nodes that share an address still differ by key.
      nodes.push_back(Node{.name = name,
                           .path = name + "_wg0.conf",
                           .publicKey = test::key(static_cast<std::uint8_t>(i + 1)),
                           .keyFingerprint = {},
                           .address = Located<IpAddress>{test::addr(c.addresses[i]), 2},
                           .file = {}});
    }
    std::string block = buildBlock(nodes);
    std::vector<std::string> names;
    // Reads the names back in block order: "# node: " is 8 characters, so a name runs from at + 8
    // up to the next line feed. Searching on from at + 1 keeps the same line from being found
    // again.
    for (size_t at = block.find("# node: "); at != std::string::npos;
         at = block.find("# node: ", at + 1)) {
      size_t from = at + 8;
      names.push_back(block.substr(from, block.find('\n', from) - from));
    }
    EXPECT_EQ(names, c.expected) << c.name;
  }
}

TEST(HubFile, FindsTheBlockLines) {
  auto block = findManagedBlock(kHeader + "\n" + kBlock + kHandPeer);
  ASSERT_TRUE(block.has_value());
  // The outer value says the markers are in order, the inner one that there is a block; both must
  // hold before the lines are read.
  ASSERT_TRUE(block->has_value());
  // Lines count from 1: three of kHeader and an empty one put BEGIN at 5, and the eleven lines of
  // kBlock put END at 15. holds() is true strictly between the markers, so 6 to 14, and false for
  // the marker lines themselves.
  EXPECT_EQ((*block)->begin, 5);
  EXPECT_EQ((*block)->end, 15);
  EXPECT_FALSE((*block)->holds(5));
  EXPECT_TRUE((*block)->holds(6));
  EXPECT_TRUE((*block)->holds(14));
  EXPECT_FALSE((*block)->holds(15));

  // A file without markers is no fault: the result is a success with no block in it.
  auto none = findManagedBlock(kHeader);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

struct FaultCase {
  const char* name;
  std::string input;
  int line;
  std::string text;
};

TEST(HubFile, RefusesBrokenMarkers) {
  // A key line belongs to the last section line above it, and the END marker is no section line. A
  // key after END would therefore become part of whichever [Peer] the block happens to end with.
  const std::string contination =
      "this line after the END marker would belong to the block's last section; put a section "
      "line such as [Peer] before it";
  const std::vector<FaultCase> cases = {
      {"BEGIN only", kHeader + kBegin + "\n", 4, "BEGIN marker without END marker"},
      {"END only", kHeader + kEnd + "\n", 4, "END marker without BEGIN marker"},
      {"BEGIN twice", kBegin + "\n" + kBegin + "\n" + kEnd + "\n", 2,
       "second BEGIN marker; the first is at line 1"},
      {"END twice", kBegin + "\n" + kEnd + "\n" + kEnd + "\n", 3,
       "second END marker; the first is at line 2"},
      {"END before BEGIN", kEnd + "\n" + kBegin + "\n", 1,
       "END marker before the BEGIN marker at line 2"},
      {"a marker with more text is no marker", kBegin + " (old)\n" + kEnd + "\n", 2,
       "END marker without BEGIN marker"},
      {"a marker is no pattern",
       "# BEGIN tunrig orvo.sync: peers of the node files; edits here "
       "are replaced\n" +
           kEnd + "\n",
       2, "END marker without BEGIN marker"},
      {"a key line after END would join the last [Peer]",
       kBegin + "\n" + kEnd + "\n\n# comment\nPersistentKeepalive = 25\n", 5, contination},
  };
  for (const FaultCase& c : cases) {
    auto block = findManagedBlock(c.input);
    // Must stop the test here, as error() may not be called on a result that holds a value.
    ASSERT_FALSE(block.has_value()) << c.name;
    EXPECT_EQ(block.error().line, c.line) << c.name;
    EXPECT_EQ(block.error().text, c.text) << c.name;
  }
  // A section line, blanks and comments after END are fine.
  EXPECT_TRUE(findManagedBlock(kBegin + "\n" + kEnd + "\n \t\n# x\n  [Peer] # y\nA = 1\n"));
}

// The input and the current peers are given separately, and nothing here checks that they agree.
// The text comes from the input and the nodes, the change list from comparing the current peers
// with the nodes by key.
struct ChangeCase {
  const char* name;
  std::string input;
  std::vector<Node> nodes;
  std::vector<BlockPeer> current;
  std::vector<std::string> expected;
};

TEST(HubFile, ListsTheChangesByKey) {
  const std::string blockNow = kHeader + kBlock;
  const std::vector<ChangeCase> cases = {
      {"unchanged",
       blockNow,
       kNodes,
       {peer(kKeyA, "10.8.0.9/32", "n9"), peer(kKeyB, "10.8.0.10/32", "")},
       {}},
      {"all added to a file without a block",
       kHeader,
       kNodes,
       {},
       {"added n9 10.8.0.9", "added n10 10.8.0.10"}},
      {"a node added, a peer removed, one changed",
       kHeader + kBegin + "\n[Peer]\n" + kEnd + "\n",
       {node("n1", kKeyA, "10.8.0.2"), node("n4", kKeyB, "10.8.0.5")},
       {peer(kKeyC, "10.8.0.3/32", "n3"), peer(kKeyA, "10.8.0.7/32", "n1")},
       {"removed n3 10.8.0.3 CCCCCCCC…", "changed n1: AllowedIPs 10.8.0.2/32",
        "added n4 10.8.0.5"}},
      {"a removed peer with a network or no AllowedIPs, without a name",
       kHeader + kBegin + "\n[Peer]\nPublicKey = " + kKeyB +
           "\nAllowedIPs = 10.8.0.0/24, 10.9.0.1/32\n[Peer]\nPublicKey = " + kKeyC + "\n" + kEnd +
           "\n",
       {},
       {peer(kKeyB, "10.8.0.0/24, 10.9.0.1/32", ""), peer(kKeyC, "", "")},
       {"removed 10.8.0.0/24, 10.9.0.1/32 BBBBBBBB…", "removed (none) CCCCCCCC…"}},
      {"the earlier of two peers with one key is removed",
       kHeader + kBegin + "\n" + kEnd + "\n",
       {node("n1", kKeyA, "10.8.0.2")},
       {peer(kKeyA, "10.8.0.4/32", "n1"), peer(kKeyA, "10.8.0.2/32", "n1")},
       {"removed n1 10.8.0.4 AAAAAAAA…"}},
      {"only a comment and blanks differ",
       kHeader + kBegin + "\n# node: old name\n[Peer]\nPublicKey=" + kKeyA +
           "\nAllowedIPs = 10.8.0.9/32  \n\n\n[Peer]\nPublicKey = " + kKeyB +
           "\nAllowedIPs = 10.8.0.10/32\n" + kEnd + "\n",
       kNodes,
       {peer(kKeyA, "10.8.0.9/32", "old name"), peer(kKeyB, "10.8.0.10/32", "")},
       {"rewrote the block's layout"}},
  };
  for (const ChangeCase& c : cases) {
    auto block = findManagedBlock(c.input);
    ASSERT_TRUE(block.has_value()) << c.name;
    HubRewrite result = rewriteHubText(c.input, *block, c.nodes, c.current);
    std::vector<std::string> texts;
    for (const BlockChange& change : result.changes) {
      texts.push_back(changeText(change, ChangeTense::Made));
    }
    EXPECT_EQ(texts, c.expected) << c.name;
    // Holds the two results together: the change list is empty exactly when the text is byte for
    // byte the input, so a rewrite is never silent and a listed change is never without effect.
    EXPECT_EQ(result.text.view() == c.input, c.expected.empty()) << c.name;
  }
}

// With nothing written, each line says what a run would do.
TEST(HubFile, PlannedChangesSayWould) {
  // The detail is the same text in both tenses; changeText only puts the verb before it, "added"
  // for Made and "would add" for Planned.
  const std::pair<BlockChange, std::string> cases[] = {
      {{ChangeKind::Added, "n4 10.8.0.5"}, "would add n4 10.8.0.5"},
      {{ChangeKind::Removed, "n2 10.8.0.3 AAAAAAAA…"}, "would remove n2 10.8.0.3 AAAAAAAA…"},
      {{ChangeKind::Changed, "n1: AllowedIPs 10.8.0.2/32"},
       "would change n1: AllowedIPs 10.8.0.2/32"},
      {{ChangeKind::Layout, "the block's layout"}, "would rewrite the block's layout"},
  };
  for (const auto& [change, expected] : cases) {
    EXPECT_EQ(changeText(change, ChangeTense::Planned), expected);
  }
}

// A "# node:" line, spelled as orvo-sync writes it, names the [Peer] that follows it, inside the
// block only; a section between them, or a name line that is empty, names nothing. A name that
// could drive a terminal is shown quoted.
TEST(HubFile, NamesFromTheBlocksNodeLines) {
  const std::string text = "# node: outside\n[Peer]\n" + kBegin +
                           "\n"                                   // 3
                           "# node: n1\n[Peer]\nPublicKey = x\n"  // 4-6
                           "\n#   node:  n2 \n\n[peer]\n"         // 7-10
                           "# node: gone\n[Interface]\n[Peer]\n"  // 11-13
                           "# node:\n[Peer]\n"                    // 14-15
                           "# node: odd\x1bname\n[Peer]\n" +      // 16-17
                           kEnd +
                           "\n[Peer]\n";
  auto block = findManagedBlock(text);
  ASSERT_TRUE(block.has_value() && block->has_value());
  EXPECT_EQ(peerNamesInBlock(text, **block),
            (std::map<int, std::string>{{5, "n1"}, {17, "\"odd\\x1bname\""}}));
}

// The peers outside the block (and those in it without a "# node:" line) are named as the common
// scripts name them: a friendly_name in the section or right above it, else the comment right
// above; a blank line between names nothing, and the block's own lines come first.
TEST(HubFile, PeerNamesFromTheScriptsComments) {
  const std::string text =
      "[Interface]\nPrivateKey = x\n"     // 1-2
      "### Client alice\n[Peer]\n"        // 3-4
      "# BEGIN_PEER bob\r\n[Peer]\r\n"    // 5-6
      "# laptop of carol\n[PEER]\n"       // 7-8
      "# friendly_name = dave\n[Peer]\n"  // 9-10
      "[Peer]\n# friendly_name=erin\n"    // 11-12
      "PublicKey = y\n# frank\n[Peer]\n"  // 13-15: its friendly_name wins
      "# friendly_name = gina\n"          // 16
      "# not a name\n\n[Peer]\n"          // 17-19
      "#\n[Peer]\n"                       // 20-21
      "# odd\x1bname\n[Peer]\n" +         // 22-23
      kBegin +
      "\n"                     // 24
      "# node: n1\n[Peer]\n"   // 25-26
      "# by hand\n[Peer]\n" +  // 27-28
      kEnd +
      "\n";
  HubPeerNames found = hubPeerNames(text);
  // ASSERT before the block is read through ->, which is undefined on an empty optional.
  ASSERT_TRUE(found.block.has_value());
  EXPECT_EQ(found.block->begin, 24);
  EXPECT_EQ(found.names, (std::map<int, std::string>{{4, "alice"},
                                                     {6, "bob"},
                                                     {8, "laptop of carol"},
                                                     {10, "dave"},
                                                     {11, "erin"},
                                                     {15, "gina"},
                                                     {23, "\"odd\\x1bname\""},
                                                     {26, "n1"},
                                                     {28, "by hand"}}));
  // Markers out of order: no block, and no "# node:" line is the block's.
  HubPeerNames broken = hubPeerNames(kEnd + "\n# node: n1\n[Peer]\n" + kBegin + "\n");
  EXPECT_FALSE(broken.block.has_value());
  EXPECT_EQ(broken.names, (std::map<int, std::string>{{3, "n1"}}));
}

}  // namespace
}  // namespace tunrig
