// runGenerate in process, where the random source can be made to fail.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "temp_dir.h"

namespace tunrig {
namespace {

using test::TempDir;

// Runs the generate command against in-memory input and output with a random source that always
// fails, to pin what the user sees and what is left on disk.
MaybeError drySource(std::span<std::uint8_t>) {
  return Error{"getrandom: test source is dry"};
}

TEST(GenerateCommand, KeyGenerationFailureIsReportedAfterTheDirectoryIsMade) {
  TempDir base;
  std::string out = base / "nodes";

  StringSink sink;
  Console console(sink);
  // Only --out is given as a word, so the hostname and the address are read from here, one line
  // per prompt.
  StringLineReader input("n1\n10.8.0.7\n");
  Io io{console, input, drySource};
  std::vector<std::string_view> words = {"--out", out};
  int status = runGenerate(words, io);

  EXPECT_EQ(status, 1);
  EXPECT_EQ(sink.text,
            "Enter hostname: Enter IP (10.8.0.x): "
            "\033[0;31m[ERROR]\033[0m failed to generate keys: getrandom: test source is dry\n");
  EXPECT_EQ(sink.writes, 3) << "each prompt and the line in one write";
  // The directory is made before the keys, so a failed run leaves it behind, with no partial node
  // files in it.
  EXPECT_TRUE(std::filesystem::is_directory(out));
  EXPECT_TRUE(std::filesystem::is_empty(out));
}

}  // namespace
}  // namespace tunrig
