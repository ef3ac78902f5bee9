#include "net/hubwriters.h"

#include <unistd.h>

#include "base/quote.h"
#include "base/text.h"
#include "sys/atomicfile.h"

namespace tunrig {

namespace {

constexpr std::string_view kWhat = "change the commands wg-quick runs as root";

bool trusted(uid_t owner) {
  return owner == 0 || owner == ::geteuid();
}

std::string modeLets(mode_t mode) {
  return "mode " + octalMode(mode) + " lets others " + std::string(kWhat);
}

std::string ownerCan(uid_t owner) {
  return "owned by uid " + std::to_string(owner) + ", who can " + std::string(kWhat);
}

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

// Anyone who may change the entries of a directory can put a file of their own at the hub's
// name; the sticky bit leaves a file to its owner.
void checkDirectory(const std::string& dir, const struct stat& st, LineSink& sink) {
  std::string subject = "directory " + showValue(dir) + ": ";
  if (!trusted(st.st_uid)) {
    sink.report(Severity::Error, FindingKind::OthersMayWrite, 0, subject + ownerCan(st.st_uid));
  } else if ((st.st_mode & kWritableByOthers) != 0 && (st.st_mode & S_ISVTX) == 0) {
    sink.report(Severity::Error, FindingKind::OthersMayWrite, 0, subject + modeLets(st.st_mode));
  }
}

}  // namespace

void checkHubWriters(const std::string& path, const struct stat& file, LineSink& sink) {
  if ((file.st_mode & kWritableByOthers) != 0)
    sink.report(Severity::Error, FindingKind::OthersMayWrite, 0, modeLets(file.st_mode));
  if (!trusted(file.st_uid))
    sink.report(Severity::Error, FindingKind::OthersMayWrite, 0, ownerCan(file.st_uid));
  auto places = filePlaces(path);
  if (!places) return;
  checkDirectory(places->dir, places->dirStatus, sink);
  if (!S_ISLNK(places->entry.st_mode)) return;
  // Even a sticky directory lets the link's owner replace the link.
  if (!trusted(places->entry.st_uid) && (places->dirStatus.st_mode & kWritableByOthers) != 0) {
    sink.report(Severity::Error, FindingKind::OthersMayWrite, 0,
                "link " + ownerCan(places->entry.st_uid));
  }
  if (!sameInode(places->dirStatus, places->targetDirStatus)) {
    checkDirectory(places->targetDir, places->targetDirStatus, sink);
  }
}

void checkNodeWriters(mode_t mode, LineSink& sink) {
  if ((mode & S_IWOTH) != 0)
    sink.report(Severity::Error, FindingKind::OthersMayWrite, 0, modeLets(mode));
}

}  // namespace tunrig
