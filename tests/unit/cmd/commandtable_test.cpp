// The command table against what is made from it and what is kept beside it: the usage lines,
// and the command words, options and targets of both shell completions. A command added to the
// table and not to a completion fails here.
#include "cmd/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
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

// The text after `start` up to `stop`; the test fails without `start`.
std::string between(const std::string& text, const std::string& start, const std::string& stop) {
  size_t at = text.find(start);
  EXPECT_NE(at, std::string::npos) << start;
  if (at == std::string::npos) return "";
  at += start.size();
  return text.substr(at, text.find(stop, at) - at);
}

// The run of letters, digits, "-" and "_" at `at`.
std::string nameAt(const std::string& text, size_t at) {
  size_t end = at;
  while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                               text[end] == '-' || text[end] == '_')) {
    ++end;
  }
  return text.substr(at, end - at);
}

// The words of `$1 == word || ...` in the bash function `name`.
Names bashTest(const std::string& text, const std::string& name) {
  const std::string body = between(text, "\n" + name + "() {\n  [[", "]]");
  Names words;
  const std::string is = "$1 == ";
  for (size_t at = body.find(is); at != std::string::npos; at = body.find(is, at + 1)) {
    words.insert(nameAt(body, at + is.size()));
  }
  return words;
}

TEST(CommandTable, BashCompletionListsTheTable) {
  const std::string text = fileText(TUNRIG_SOURCE_DIR "/completions/tunrig.bash");
  EXPECT_EQ(wordsOf(between(text, "\n_tunrig_commands=\"", "\"")), tableWords());
  Names targets = bashTest(text, "_tunrig_takes_target");
  Names anywhere = bashTest(text, "_tunrig_options_anywhere");
  for (const auto& [word, expected] : fromTable()) {
    std::string key = word;
    std::replace(key.begin(), key.end(), '-', '_');
    Completed got;
    for (const std::string& w :
         wordsOf(between(text, "\n_tunrig_value_opts_" + key + "=\"", "\""))) {
      got.values.insert(w);
    }
    for (const std::string& w :
         wordsOf(between(text, "\n_tunrig_flag_opts_" + key + "=\"", "\""))) {
      got.flags.insert(w);
    }
    EXPECT_EQ(got.values, expected.values) << word;
    EXPECT_EQ(got.flags, expected.flags) << word;
    EXPECT_EQ(targets.contains(word), expected.target) << word;
    EXPECT_EQ(anywhere.contains(word), expected.optionsAfterTarget) << word;
  }
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The options of one branch of the zsh completion: '--name=[' takes a value, '--name[' none.
Completed zshBranch(const std::vector<std::string>& body) {
  Completed c;
  for (const std::string& line : body) {
    for (size_t at = line.find("'--"); at != std::string::npos; at = line.find("'--", at + 1)) {
      std::string name = nameAt(line, at + 3);
      size_t after = at + 3 + name.size();
      if (after < line.size() && line[after] == '=') c.values.insert("--" + name);
      if (after < line.size() && line[after] == '[') c.flags.insert("--" + name);
    }
    if (line.find("'1:target:") != std::string::npos) c.target = true;
  }
  return c;
}

TEST(CommandTable, ZshCompletionListsTheTable) {
  const std::string text = fileText(TUNRIG_SOURCE_DIR "/completions/_tunrig");
  std::vector<std::string> words;
  for (const std::string& line : linesOf(between(text, "local -a commands=(\n", "\n      )"))) {
    size_t quote = line.find('\'');
    if (quote != std::string::npos) words.push_back(nameAt(line, quote + 1));
  }
  EXPECT_EQ(words, tableWords());
  // Each command's branch: a line "        word)" or "        a|b)", up to its ";;".
  std::map<std::string, Completed> got;
  const std::vector<std::string> lines = linesOf(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& head = lines[i];
    if (!head.starts_with("        ") || head[8] == ' ' || !head.ends_with(")")) continue;
    std::string label = head.substr(8, head.size() - 9);
    if (label.find_first_not_of("abcdefghijklmnopqrstuvwxyz-|") != std::string::npos) continue;
    std::vector<std::string> body;
    while (++i < lines.size() && lines[i].find_first_not_of(' ') != lines[i].find(";;")) {
      body.push_back(lines[i]);
    }
    std::replace(label.begin(), label.end(), '|', ' ');
    for (const std::string& w : wordsOf(label)) got[w] = zshBranch(body);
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
