// The configuration model: lines read the way wg-quick and then wg setconf read them, as views
// into the text, with the lines both refuse whatever their values.
#include "conf/wgconf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conf_doc.h"

namespace tunrig {
namespace {

using namespace std::string_literals;

// One entry as a line of text, to compare whole models in one go: "<line> <section kind>
// <key>|<name>|<value> [wg-quick] [bare]".
std::string describe(const ConfDoc& doc) {
  // The enumerator's number is the index, so these names must follow the order of SectionKind, and
  // a new kind needs a name here.
  static const char* const kinds[] = {"none", "interface", "peer", "other"};
  std::string out;
  for (const ConfSection& s : doc.sections()) {
    out += "section " + std::string(kinds[static_cast<int>(s.kind)]) + " " +
           std::to_string(s.line) + " '" + std::string(s.header) + "'" +
           (s.wgQuickInterface ? " wg-quick-interface" : "") + "\n";
    // Both the recognised key and the name as written are printed, since they can differ: "Private
    // Key" gives PrivateKey|Private Key. An unknown key prints as "?" because keyName returns an
    // empty name for it.
    for (const ConfEntry& e : doc.entries(s)) {
      out += "  " + std::to_string(e.line) + " " +
             std::string(e.key == ConfKey::Unknown ? "?" : keyName(e.key)) + "|" +
             std::string(e.name) + "|" + std::string(e.value) + "|" +
             (e.byWgQuick ? " wg-quick" : "") + (e.hasEquals ? "" : " bare") + "\n";
    }
  }
  // Indexed by the fault's number as well, so the order must be that of the enumeration behind
  // RefusedLine::fault.
  static const char* const faults[] = {"bom", "nul", "no-equals", "unknown-section"};
  // Refusals are a list of their own, printed after the sections. One line can appear in both:
  // "PrivateKey = ab\0cd" is an entry with the value "ab" and also a nul refusal. A line can also
  // be refused twice, as "[Pe\0er]" is for its NUL and for having no "=".
  for (const RefusedLine& r : doc.refused()) {
    out += "refused " + std::to_string(r.line) + " " + faults[static_cast<int>(r.fault)] + " '" +
           std::string(r.text) + "'\n";
  }
  // Header comments are those before the first section. The text keeps all that follows the "#",
  // including a leading blank, and a lone "#" gives an empty text.
  for (const CommentLine& c : doc.header()) {
    out += "header " + std::to_string(c.line) + " '" + std::string(c.text) + "'\n";
  }
  return out;
}

// The text is a std::string so that a literal with the s suffix keeps its NUL bytes; through a
// const char* it would end at the first one. The expected model holds no NUL, so a plain pointer
// does for it.
struct Case {
  const char* name;
  std::string text;
  const char* model;
};

// The rows follow two readers whose idea of the current section can differ. After "[ Interface ]"
// the section is an interface for wg but not for wg-quick, so the Address below it lacks the
// wg-quick mark. After "[Interface] = x" it is the other way round: no section is opened, yet
// Address is marked. Blanks differ too: a marked value keeps the inner ones, while the others lose
// them, so "a b c" becomes "abc".
TEST(WgConf, ReadsLinesTheWayTheToolsDo) {
  const Case cases[] = {
      {"plain file",
       "[Interface]\nAddress = 10.8.0.2/24\nPrivateKey = abc=\n\n[Peer]\nPublicKey = def=\n"
       "AllowedIPs = 10.8.0.0/24\nEndpoint = host:51820\n",
       "section none 0 ''\n"
       "section interface 1 '[Interface]' wg-quick-interface\n"
       "  2 Address|Address|10.8.0.2/24| wg-quick\n"
       "  3 PrivateKey|PrivateKey|abc=|\n"
       "section peer 5 '[Peer]'\n"
       "  6 PublicKey|PublicKey|def=|\n"
       "  7 AllowedIPs|AllowedIPs|10.8.0.0/24|\n"
       "  8 Endpoint|Endpoint|host:51820|\n"},
      {"any case, blanks deleted inside for wg, trimmed for wg-quick",
       "[INTERFACE]\naddress =  10.8.0.2/24 , fd00::2/64 \nPrivate Key\t= a b c\n[ peer ]\n"
       "allowedips=10.8.0.0/24,\vfd00::/64\r\n",
       "section none 0 ''\n"
       "section interface 1 '[INTERFACE]' wg-quick-interface\n"
       "  2 Address|address|10.8.0.2/24 , fd00::2/64| wg-quick\n"
       "  3 PrivateKey|Private Key|abc|\n"
       "section peer 4 '[ peer ]'\n"
       "  5 AllowedIPs|allowedips|10.8.0.0/24,fd00::/64|\n"},
      {"comments: the header, trailing ones, '#' inside a value, ';' is no comment",
       "# Node: alpha\n  # PublicKey: xyz=\n\n#\n[Interface] # the node\n# not header\n"
       "PrivateKey = k=#rest\nListenPort = 5 ; no\n",
       "section none 0 ''\n"
       "section interface 5 '[Interface]' wg-quick-interface\n"
       "  7 PrivateKey|PrivateKey|k=|\n"
       "  8 ListenPort|ListenPort|5;no|\n"
       "header 1 ' Node: alpha'\n"
       "header 2 ' PublicKey: xyz='\n"
       "header 4 ''\n"},
      {"wg-quick keys only in [Interface] as wg-quick sees it",
       "[ Interface ]\nAddress = 10.8.0.2/24\n[Interface]\nAdd ress = 10.8.0.3/24\nMTU\n"
       "[Peer]\nDNS = 1.1.1.1\n",
       "section none 0 ''\n"
       "section interface 1 '[ Interface ]'\n"
       "  2 Address|Address|10.8.0.2/24|\n"
       "section interface 3 '[Interface]' wg-quick-interface\n"
       "  4 Address|Add ress|10.8.0.3/24|\n"
       "  5 MTU|MTU|MTU| wg-quick bare\n"
       "section peer 6 '[Peer]'\n"
       "  7 DNS|DNS|1.1.1.1|\n"},
      {"[Interface] = x: wg refuses it, wg-quick takes it as [Interface]",
       "[Interface] = x\nAddress = 10.8.0.2/24\nPrivateKey = k=\n",
       "section none 0 ''\n"
       "  1 ?|[Interface]|x|\n"
       "  2 Address|Address|10.8.0.2/24| wg-quick\n"
       "  3 PrivateKey|PrivateKey|k=|\n"},
      {"a line that starts with [ ends wg-quick's [Interface]",
       "[Interface]\n[x] = y\nAddress = 10.8.0.2/24\n",
       "section none 0 ''\n"
       "section interface 1 '[Interface]' wg-quick-interface\n"
       "  2 ?|[x]|y|\n"
       "  3 Address|Address|10.8.0.2/24|\n"},
      {"refused lines: unknown section, no '=', before any section, empty value",
       "ListenPort = 5\n[Interface]\nhello world\nPrivateKey =\n[Foo]\nPublicKey = a\n= v\n",
       "section none 0 ''\n"
       "  1 ListenPort|ListenPort|5|\n"
       "section interface 2 '[Interface]' wg-quick-interface\n"
       "  4 PrivateKey|PrivateKey||\n"
       "section other 5 '[Foo]'\n"
       "  6 PublicKey|PublicKey|a|\n"
       "  7 ?||v|\n"
       "refused 3 no-equals 'hello world'\n"
       "refused 5 unknown-section '[Foo]'\n"},
      {"a byte-order mark and NUL bytes",
       "\xEF\xBB\xBF[Interface]\nPrivateKey = ab\0cd\n[Pe\0er]\n"s,
       "section none 0 ''\n"
       "section interface 1 '[Interface]' wg-quick-interface\n"
       "  2 PrivateKey|PrivateKey|ab|\n"
       "refused 1 bom '[Interface]'\n"
       "refused 2 nul 'PrivateKey = ab'\n"
       "refused 3 nul '[Pe'\n"
       "refused 3 no-equals '[Pe'\n"},
      {"CRLF and a last line without a line feed",
       "[Interface]\r\nPrivateKey = k=\r\n[Peer]\r\nEndpoint = h:1",
       "section none 0 ''\n"
       "section interface 1 '[Interface]' wg-quick-interface\n"
       "  2 PrivateKey|PrivateKey|k=|\n"
       "section peer 3 '[Peer]'\n"
       "  4 Endpoint|Endpoint|h:1|\n"},
      {"a BOM only counts at the very start", "[Interface]\n\xEF\xBB\xBFMTU = 1\n",
       "section none 0 ''\n"
       "section interface 1 '[Interface]' wg-quick-interface\n"
       "  2 ?|\xEF\xBB\xBFMTU|1|\n"},
  };
  // The model holds views into c.text, which lives in the table for the whole loop. The temporary
  // ConfDoc lasts until the comparison ends, and describe copies what it reads into its own
  // string.
  for (const Case& c : cases) {
    EXPECT_EQ(describe(parseConf(c.text)), c.model) << c.name;
  }
}

// A line feed ends a line and does not begin another, so "a\n" is one line and "a\nb" is two. A
// last line without a line feed still counts, and empty text has none.
TEST(WgConf, CountsLines) {
  const std::pair<const char*, int> cases[] = {
      {"", 0}, {"\n", 1}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"a\nb\n", 2}, {"\n\n\n", 3},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(parseConf(text).lineCount(), lines) << text;
}

// Addresses are compared, not characters, so an equal text stored elsewhere is not inside. An
// empty view at the very end of the whole does count.
bool insideOf(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

TEST(WgConf, ValuesAreViewsUnlessBlanksWereDeletedFromInside) {
  const std::string text =
      "[Interface]\nPrivateKey =  abc=  \nListenPort = 5 1\n[Peer]\nPublicKey = d e f\n"
      "AllowedIPs = 10.8.0.0/24, fd00::/64\nEndpoint=h:1\n";
  // The text has to outlive the model, because names and unchanged values point into it.
  ConfDoc doc = parseConf(text);
  std::vector<std::pair<std::string, bool>> seen;
  // Blanks at the ends are trimmed by narrowing the view, so "  abc=  " stays inside the text.
  // Taking a blank out of the middle, as from "5 1" to "51", needs bytes of its own, and the value
  // then lies outside.
  for (const ConfEntry& e : doc.entries()) {
    seen.emplace_back(std::string(e.value), insideOf(e.value, text));
    EXPECT_TRUE(insideOf(e.name, text));
  }
  const std::vector<std::pair<std::string, bool>> expected = {
      {"abc=", true}, {"51", false}, {"def", false}, {"10.8.0.0/24,fd00::/64", false},
      {"h:1", true},
  };
  EXPECT_EQ(seen, expected);

  // The model may move: the joined values go with it.
  ConfDoc moved = std::move(doc);
  // Entry 2 was written "d e f", so its value is one of the joined ones and shows whether they
  // survive the move. Entry 0 would prove nothing, as it points into the text, which does not
  // move.
  EXPECT_EQ(moved.entries()[2].value, "def");
}

TEST(WgConf, ManyJoinedValuesStayInPlace) {
  // Enough values with blanks inside that the joined buffer grows many times over.
  std::string text = "[Peer]\n";
  for (int i = 0; i < 2000; ++i)
    text += "AllowedIPs = 10.8." + std::to_string(i % 250) + ".0/24, fd00::/64\n";
  ConfDoc doc = parseConf(text);
  ASSERT_EQ(doc.entries().size(), 2000u);
  // The values are read back only after the whole text is parsed. If growing the buffer moved
  // bytes that earlier entries point to, the first values would be the ones to go wrong.
  for (size_t i = 0; i < doc.entries().size(); ++i) {
    EXPECT_EQ(doc.entries()[i].value, "10.8." + std::to_string(i % 250) + ".0/24,fd00::/64") << i;
  }
}

// What readConf tells, one line a call, with each value as it is during the call.
class Teller final : public ConfVisitor {
 public:
  void section(const ConfSection& s) override {
    told += "section " + std::to_string(s.line) + " '" + std::string(s.header) + "'\n";
  }
  void entry(const ConfEntry& e) override {
    told += "entry " + std::to_string(e.line) + " " + std::string(e.name) + "|" +
            std::string(e.value) + "\n";
  }
  void refused(const RefusedLine& r) override {
    told += "refused " + std::to_string(r.line) + " '" + std::string(r.text) + "'\n";
  }
  void headerComment(const CommentLine& c) override {
    told += "header " + std::to_string(c.line) + " '" + std::string(c.text) + "'\n";
  }
  // All four callbacks append to this one string, so it records the order of calls across kinds,
  // which describe loses by printing each list separately. The views are copied at once, so
  // nothing here depends on them after the call.
  std::string told;
};

TEST(WgConf, ReadConfTellsEachLineInOrder) {
  const std::string text =
      "# head\n[Peer]\nPublicKey = a b\n[Foo]\nx\nEndpoint = h : 1\0 y\n# not head\n"
      "PublicKey = c d"s;
  Teller teller;
  // The result is the number of lines, with the last one counted although it has no line feed.
  EXPECT_EQ(readConf(text, teller), 8);
  EXPECT_EQ(teller.told,
            "header 1 ' head'\n"
            "section 2 '[Peer]'\n"
            "entry 3 PublicKey|ab\n"
            "section 4 '[Foo]'\n"
            "refused 4 '[Foo]'\n"
            "refused 5 'x'\n"
            "refused 6 'Endpoint = h : 1'\n"
            "entry 6 Endpoint|h:1\n"
            "entry 8 PublicKey|cd\n");
  // The same lines as the model holds them.
  const ConfDoc doc = parseConf(text);
  EXPECT_EQ(doc.lineCount(), 8);
  // The size is asserted first because the next lines index the entries. Those at 0 and 2 were
  // written with a blank inside, so their joined values must still be right once the parse is
  // over.
  ASSERT_EQ(doc.entries().size(), 3u);
  EXPECT_EQ(doc.entries()[0].value, "ab");
  EXPECT_EQ(doc.entries()[2].value, "cd");
}

// The [Peer] lines counted ahead are the [Peer] sections readConf tells.
TEST(WgConf, CountsPeerLinesAsReadConfReadsThem) {
  // Only sections matter to this visitor; the comparison adds 1 for a peer and 0 for another kind,
  // and the other callbacks do nothing.
  struct Peers final : ConfVisitor {
    size_t count = 0;
    void section(const ConfSection& s) override { count += s.kind == SectionKind::Peer; }
    void entry(const ConfEntry&) override {}
    void refused(const RefusedLine&) override {}
    void headerComment(const CommentLine&) override {}
  };
  // A header counts in any case, with blanks inside the brackets and with a trailing comment, but
  // not with other text after it, as in "[Peer] x". A NUL cuts the line: "[Pe\0er]" is no header,
  // while "[Peer]\0" still is one, so that row gives 1.
  const std::pair<std::string, size_t> cases[] = {
      {"", 0},
      {"[Peer]", 1},
      {"[Interface]\n[Peer]\nPublicKey = x\n[Peer]\n", 2},
      {" [ pEeR ] # n1\r\n[peer]\n", 2},
      {"# [Peer]\n[Peers]\n[Peer] x\nAllowedIPs = [Peer]\n", 0},
      {"[Pe\0er]\n[Peer]\0\n"s, 1},
  };
  for (const auto& [text, count] : cases) {
    // A new visitor for each text, since the count only grows.
    Peers peers;
    readConf(text, peers);
    // Both counts are checked against the expected number and not just against each other, so a
    // failure shows which of the two is wrong.
    EXPECT_EQ(peers.count, count) << text;
    EXPECT_EQ(countPeerLines(text), count) << text;
  }
}

// isWgQuickKey judges the key alone. Whether an entry is marked for wg-quick depends on its
// section and spelling too: "Add ress" has the key Address, yet the model above leaves it
// unmarked.
TEST(WgConf, KeyNames) {
  EXPECT_EQ(keyName(ConfKey::PersistentKeepalive), "PersistentKeepalive");
  EXPECT_EQ(keyName(ConfKey::AllowedIPs), "AllowedIPs");
  EXPECT_EQ(keyName(ConfKey::Unknown), "");
  EXPECT_TRUE(isWgQuickKey(ConfKey::SaveConfig));
  EXPECT_TRUE(isWgQuickKey(ConfKey::Address));
  EXPECT_FALSE(isWgQuickKey(ConfKey::PersistentKeepalive));
  EXPECT_FALSE(isWgQuickKey(ConfKey::Unknown));
}

}  // namespace
}  // namespace tunrig
