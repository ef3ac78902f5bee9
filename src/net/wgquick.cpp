/*
 * Works out the interface name for a hub file, builds the shell line that reloads it, and strips
 * the file's text in memory. interfaceToRun picks a name and checks it before a command is built
 * from it; syncConfCommand does no such check and only quotes its words. wgQuickStrip goes through
 * the text line by line, and its one piece of state is whether the current section is [Interface].
 */
#include "net/wgquick.h"

#include <algorithm>

#include "base/quote.h"
#include "base/shellword.h"
#include "base/text.h"

namespace tunrig {

std::string_view interfaceOfHubFile(std::string_view hubPath) {
  std::string_view base = fileNameOf(hubPath);
  // "wg0.conf" is 8 characters, less 5 leaves "wg0". A file named just ".conf" leaves an empty
  // name, which isInterfaceName refuses.
  return base.ends_with(".conf") ? base.substr(0, base.size() - 5) : base;
}

bool isInterfaceName(std::string_view name) {
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_=+.-").find(c) != std::string_view::npos;
  };
  // Linux holds an interface name in 16 bytes with its closing NUL, hence 15.
  return !name.empty() && name.size() <= 15 && std::all_of(name.begin(), name.end(), allowed);
}

Result<std::string> interfaceToRun(std::string_view named, std::string_view hubPath) {
  std::string iface(named.empty() ? interfaceOfHubFile(hubPath) : named);
  if (isInterfaceName(iface)) return iface;
  return std::unexpected(Error{
      (named.empty() ? "the hub file's name gives the interface " : "--interface ") +
      quoteValue(iface) + ": not an interface name (1 to 15 of the letters, digits and _=+.-)"});
}

std::string syncConfCommand(std::string_view iface, std::string_view hubPath) {
  std::string file(hubPath);
  // "wg0.conf" becomes "./wg0.conf", while "conf/wg0.conf" has a slash already and stays as it is.
  if (hubPath.find('/') == std::string_view::npos) file = "./" + file;
  return "wg syncconf " + shellWord(iface) + " <(wg-quick strip " + shellWord(file) + ")";
}

namespace {

constexpr std::string_view kWgQuickKeys[] = {"Address", "MTU",    "DNS",      "Table",     "PreUp",
                                             "PreDown", "PostUp", "PostDown", "SaveConfig"};

// Without what `chars` holds at either end.
std::string_view trimmed(std::string_view text, std::string_view chars) {
  size_t first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Folds ASCII letters only, so the result does not depend on the locale.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// The key as wg-quick reads it: before any '#', before the first '=', trimmed of [[:space:]].
std::string_view keyOf(std::string_view line) {
  // The comment is cut first, so an '=' inside it does not count: "MTU # a=b" gives "MTU".
  std::string_view stripped = line.substr(0, line.find('#'));
  return trimmed(stripped.substr(0, stripped.find('=')), " \t\n\v\f\r");
}

bool isWgQuickKey(std::string_view key) {
  return std::any_of(std::begin(kWgQuickKeys), std::end(kWgQuickKeys),
                     [key](std::string_view k) { return equalsIgnoringCase(key, k); });
}

}  // namespace

SecretText wgQuickStrip(std::string_view text) {
  // No line grows, but a last line without '\n' gains one, so the result can be one byte longer
  // than the input.
  SecretText out(text.size() + 1);
  bool inInterface = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    // read -r with the default IFS: spaces and tabs at either end go.
    std::string_view line = trimmed(text.substr(0, end), " \t");
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::string_view key = keyOf(line);
    // Any other section header ends the [Interface] part, so a line with one of these keys under
    // [Peer] is kept. "[Interface] # hub" still matches, since keyOf drops the comment.
    if (key.starts_with('[')) inInterface = equalsIgnoringCase(key, "[Interface]");
    // Blank and comment lines have an empty key, match nothing and are copied.
    if (inInterface && isWgQuickKey(key)) continue;
    out.append(line);
    out.append("\n");
  }
  return out;
}

}  // namespace tunrig
