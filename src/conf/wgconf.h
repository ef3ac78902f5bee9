// WireGuard configuration text as the two programs that read it see it. `wg-quick` reads each
// line first: "#" starts a comment, key and value are cut at the first "=" and trimmed at both
// ends, names compare without case, and in [Interface] it takes out its own keys (Address, MTU,
// DNS, Table, PreUp, PreDown, PostUp, PostDown, SaveConfig). Every other line goes to
// `wg setconf`, which also ends a line at "#" but deletes every blank inside it, takes
// "[Interface]" and "[Peer]" in any case and a line "Key=value" with a value that is not empty.
// "Blank" is what both call space: blank, \t \n \v \f \r.
//
// readConf tells what each line is, line by line, to a visitor that keeps only what it needs:
// views into the caller's text, and a value that had blanks deleted from inside it (it may be a
// private key) only for the call.
#pragma once

#include <cstdint>
#include <string_view>

namespace tunrig {

enum class SectionKind : std::uint8_t {
  None,       // the lines before the first section
  Interface,  // "[Interface]" once its blanks are deleted, any case
  Peer,       // "[Peer]" likewise
  Other,      // any other "[...]": wg refuses the line
};

enum class ConfKey : std::uint8_t {
  Unknown,
  // wg setconf, [Interface]
  PrivateKey,
  ListenPort,
  FwMark,
  // wg setconf, [Peer]
  PublicKey,
  PresharedKey,
  AllowedIPs,
  Endpoint,
  PersistentKeepalive,
  // wg-quick, taken out of [Interface]
  Address,
  MTU,
  DNS,
  Table,
  PreUp,
  PreDown,
  PostUp,
  PostDown,
  SaveConfig,
};

// The name as the tools spell it: "PrivateKey", "AllowedIPs"; "" for Unknown.
std::string_view keyName(ConfKey key);
// True for the keys wg-quick takes out of [Interface].
bool isWgQuickKey(ConfKey key);

struct ConfEntry {
  ConfKey key = ConfKey::Unknown;
  // Taken out by wg-quick, which reads the value its way; otherwise handed on to wg setconf.
  bool byWgQuick = false;
  // False for a wg-quick key on a line without "=" (wg setconf entries always have one).
  bool hasEquals = true;
  // The key as written, blanks at both ends removed.
  std::string_view name;
  // wg setconf: what follows the first "=", every blank deleted (may be empty: wg refuses it).
  // wg-quick: what follows the first "=" with blanks at both ends removed, or, on a line without
  // "=", the whole line as wg-quick reads it then.
  std::string_view value;
  int line = 0;  // from 1
};

struct ConfSection {
  SectionKind kind = SectionKind::None;
  // The section line as written, blanks at both ends removed; empty for the part before the
  // first section.
  std::string_view header;
  int line = 0;  // 0 for the part before the first section
  // wg-quick reads the line as "[Interface]" too (it does not delete blanks inside it).
  bool wgQuickInterface = false;
  size_t firstEntry = 0;
  size_t entryCount = 0;
};

enum class LineFault : std::uint8_t {
  // The text starts with a UTF-8 byte-order mark: wg refuses the first line. The line is read
  // on without it.
  ByteOrderMark,
  // A NUL byte: wg setconf ends the line there, wg-quick drops it. The line is read up to it.
  NulByte,
  // Neither a section nor "key = value": wg refuses it.
  NoEquals,
  // A section other than [Interface] and [Peer]; the lines after it belong to it.
  UnknownSection,
};

struct RefusedLine {
  LineFault fault;
  // The line as written (without what a fault cut off), blanks at both ends removed.
  std::string_view text;
  int line = 0;
};

struct CommentLine {
  std::string_view text;  // what follows the "#", up to the end of the line
  int line = 0;
};

// What readConf tells, in line order; on one line a refusal comes before the entry or after the
// section it is about.
class ConfVisitor {
 public:
  virtual ~ConfVisitor() = default;
  // A section line; firstEntry and entryCount are not set. The part before the first section
  // has none.
  virtual void section(const ConfSection& section) = 0;
  // An entry of the last section. A value with blanks deleted from inside it lives in a wiped
  // buffer of the reader only until the call returns.
  virtual void entry(const ConfEntry& entry) = 0;
  virtual void refused(const RefusedLine& line) = 0;
  // A comment line before the first section.
  virtual void headerComment(const CommentLine& comment) = 0;
};

// Reads the whole text and tells `visitor` what each line is; returns the number of lines: a
// last line without a line feed counts, the empty rest after a final line feed does not.
int readConf(std::string_view text, ConfVisitor& visitor);

// How many lines of the text open a [Peer], read much faster than readConf reads them: room to
// reserve for the peers before reading, so that a list of a million is not copied as it grows.
// Each line counted is at least 6 bytes of the text. Stops counting at `enough`.
size_t countPeerLines(std::string_view text, size_t enough = SIZE_MAX);

}  // namespace tunrig
