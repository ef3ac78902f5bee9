// The command table against what is made from it and what is kept beside it: the usage lines,
// and the command words, options and targets of both shell completions. A command added to the
// table and not to a completion fails here.
#include "cmd/commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tunrig {
namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> wordsOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

using Names = std::set<std::string>;

// What a completion says of one command.
struct Completed {
  Names values;  // options that take a value
  Names flags;   // options that take none
  bool target = false;
  bool optionsAfterTarget = false;
};

// What the table says of each command, in the same terms.
std::map<std::string, Completed> fromTable() {
  std::map<std::string, Completed> all;
  for (const CommandRow& row : commandTable()) {
    Completed& c = all[std::string(row.word)];
    for (const OptionSpec& o : row.options) {
      (o.kind == OptionKind::Text ? c.values : c.flags).insert("--" + std::string(o.name));
    }
    c.target = row.target != Target::None;
    c.optionsAfterTarget = row.words == Words::OptionsAnywhere;
  }
  return all;
}

std::vector<std::string> tableWords() {
  std::vector<std::string> words;
  for (const CommandRow& row : commandTable()) words.emplace_back(row.word);
  return words;
}

// The words of `$1 == word || ...` in the body of the bash function `name`.
Names bashTest(const std::string& text, const std::string& name) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(text, m, std::regex(name + R"(\(\) \{\n  \[\[([^\n]*)\]\])")))
      << name;
  Names words;
  std::string body = m[1];
  std::regex each(R"(\$1 == ([a-z-]+))");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), each); it != std::sregex_iterator();
       ++it) {
    words.insert((*it)[1]);
  }
  return words;
}

TEST(CommandTable, BashCompletionListsTheTable) {
  const std::string text = fileText(TUNRIG_SOURCE_DIR "/completions/tunrig.bash");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("\n_tunrig_commands=\"([^\"]*)\"")));
  EXPECT_EQ(wordsOf(m[1]), tableWords());
  Names targets = bashTest(text, "_tunrig_takes_target");
  Names anywhere = bashTest(text, "_tunrig_options_anywhere");
  for (const auto& [word, expected] : fromTable()) {
    std::string key = std::regex_replace(word, std::regex("-"), "_");
    Completed got;
    for (auto [kind, into] : {std::pair{"value", &got.values}, std::pair{"flag", &got.flags}}) {
      std::regex list("\n_tunrig_" + std::string(kind) + "_opts_" + key + "=\"([^\"]*)\"");
      ASSERT_TRUE(std::regex_search(text, m, list)) << word << " " << kind;
      for (const std::string& w : wordsOf(m[1])) into->insert(w);
    }
    EXPECT_EQ(got.values, expected.values) << word;
    EXPECT_EQ(got.flags, expected.flags) << word;
    EXPECT_EQ(targets.contains(word), expected.target) << word;
    EXPECT_EQ(anywhere.contains(word), expected.optionsAfterTarget) << word;
  }
}

TEST(CommandTable, ZshCompletionListsTheTable) {
  const std::string text = fileText(TUNRIG_SOURCE_DIR "/completions/_tunrig");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(local -a commands=\(\n([^)]*)\n *\))")));
  std::vector<std::string> words;
  std::string list = m[1];
  std::regex entry(R"(\n? *'([a-z-]+):)");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), entry);
       it != std::sregex_iterator(); ++it) {
    words.push_back((*it)[1]);
  }
  EXPECT_EQ(words, tableWords());
  // Each command's branch: "        word)" or "        a|b)" up to its ";;".
  std::map<std::string, Completed> got;
  std::regex branch(R"(\n {8}([a-z|-]+)\)\n([\s\S]*?)\n *;;)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), branch);
       it != std::sregex_iterator(); ++it) {
    std::string body = (*it)[2];
    Completed c;
    std::regex option(R"('(--[a-z-]+)(=?)\[)");
    for (auto o = std::sregex_iterator(body.begin(), body.end(), option);
         o != std::sregex_iterator(); ++o) {
      ((*o)[2] == "=" ? c.values : c.flags).insert((*o)[1]);
    }
    c.target = body.find("'1:target:") != std::string::npos;
    for (const std::string& w :
         wordsOf(std::regex_replace(std::string((*it)[1]), std::regex("\\|"), " "))) {
      got[w] = c;
    }
  }
  for (const auto& [word, expected] : fromTable()) {
    ASSERT_TRUE(got.contains(word)) << word;
    EXPECT_EQ(got[word].values, expected.values) << word;
    EXPECT_EQ(got[word].flags, expected.flags) << word;
    EXPECT_EQ(got[word].target, expected.target) << word;
  }
}

std::string joined(const std::vector<std::string>& words) {
  std::string list;
  for (const std::string& w : words) list.append(list.empty() ? "" : ", ").append(w);
  return list;
}

TEST(CommandTable, UsageLinesNameTheTable) {
  struct Case {
    std::vector<std::string_view> words;
    std::string lastLine;
    int status;
  };
  const Case cases[] = {{{}, "Commands: " + joined(tableWords()), 0},
                        {{"nope"}, "Available: " + joined(tableWords()), 2}};
  for (const Case& c : cases) {
    StringSink sink;
    Console console(sink);
    StringLineReader input("");
    Io io{console, input, systemRandom};
    EXPECT_EQ(dispatch(c.words, io), c.status);
    EXPECT_TRUE(sink.text.ends_with("\n" + c.lastLine + "\n")) << sink.text;
  }
}

}  // namespace
}  // namespace tunrig
