// The whole of a configuration text kept as a model, from what readConf tells: for the tests and
// the fuzz targets, which look at every section, entry and refused line at once. The model is
// views into the caller's text, which must outlive it. A value that had blanks deleted from
// inside it (it may be a private key) lives in a buffer of the model that is wiped when the
// model goes.
#pragma once

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secret.h"
#include "conf/wgconf.h"

namespace tunrig {

class ConfDoc {
 public:
  // In file order; the first is always the part before the first section (kind None, line 0).
  std::span<const ConfSection> sections() const { return sections_; }
  // A section's entries in file order.
  std::span<const ConfEntry> entries(const ConfSection& section) const {
    return std::span<const ConfEntry>(entries_).subspan(section.firstEntry, section.entryCount);
  }
  std::span<const ConfEntry> entries() const { return entries_; }
  // The comment lines before the first section (the file's header).
  std::span<const CommentLine> header() const { return header_; }
  // Lines the tools refuse whatever their keys and values, in file order.
  std::span<const RefusedLine> refused() const { return refused_; }
  // Lines in the text: a last line without a line feed counts, the empty rest after a final
  // line feed does not.
  int lineCount() const { return lineCount_; }

 private:
  friend class ConfDocBuilder;
  std::vector<ConfSection> sections_;
  std::vector<ConfEntry> entries_;
  std::vector<CommentLine> header_;
  std::vector<RefusedLine> refused_;
  int lineCount_ = 0;
  SecretText joined_;  // values with blanks deleted from inside them
};

// Keeps what the reader tells in the model.
class ConfDocBuilder final : public ConfVisitor {
 public:
  explicit ConfDocBuilder(std::string_view text) : text_(text) {
    doc_.sections_.push_back(ConfSection{});
  }

  ConfDoc run() && {
    doc_.lineCount_ = readConf(text_, *this);
    closeSection();
    // The joined values are in place now that the buffer no longer grows.
    for (const Joined& j : joined_) {
      doc_.entries_[j.entry].value = doc_.joined_.view().substr(j.offset, j.size);
    }
    return std::move(doc_);
  }

  void section(const ConfSection& section) override {
    closeSection();
    doc_.sections_.push_back(section);
    doc_.sections_.back().firstEntry = doc_.entries_.size();
  }

  void entry(const ConfEntry& entry) override {
    doc_.entries_.push_back(entry);
    const std::string_view value = entry.value;
    if (value.data() >= text_.data() &&
        value.data() + value.size() <= text_.data() + text_.size()) {
      return;
    }
    joined_.push_back({doc_.entries_.size() - 1, doc_.joined_.size(), value.size()});
    doc_.joined_.append(value);
  }

  void refused(const RefusedLine& line) override { doc_.refused_.push_back(line); }
  void headerComment(const CommentLine& comment) override { doc_.header_.push_back(comment); }

 private:
  struct Joined {
    size_t entry, offset, size;
  };

  void closeSection() {
    ConfSection& last = doc_.sections_.back();
    last.entryCount = doc_.entries_.size() - last.firstEntry;
  }

  std::string_view text_;
  ConfDoc doc_;
  std::vector<Joined> joined_;
};

// Reads the whole text; never fails (what the tools refuse is in the model).
inline ConfDoc parseConf(std::string_view text) {
  return ConfDocBuilder(text).run();
}

}  // namespace tunrig
