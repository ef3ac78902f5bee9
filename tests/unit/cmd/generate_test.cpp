// generate in process, through the command table, where the random source can be made to fail.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/commands.h"
#include "lexical/validators.h"
#include "net/nodeaddress.h"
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
  StringLineReader input("n1\n10.8.0.7\n");
  Io io{console, input, drySource};
  std::vector<std::string_view> words = {"generate", "--out", out};
  int status = dispatch(words, io);

  EXPECT_EQ(status, 1);
  EXPECT_EQ(sink.text,
            "Enter hostname: Enter IP (10.8.0.x): "
            "\033[0;31m[ERROR]\033[0m failed to generate keys: getrandom: test source is dry\n");
  EXPECT_EQ(sink.writes, 3) << "each prompt and the line in one write";
  EXPECT_TRUE(std::filesystem::is_directory(out));
  EXPECT_TRUE(std::filesystem::is_empty(out));
}

// The --ip that generate takes: every text validateIPHost takes ("10.8.0." and one to three
// digits), against inet_pton and inet_ntop: taken exactly when they read it as written and it
// is 10.8.0.2 to 10.8.0.254.
TEST(GenerateAddress, EveryTextTheLexicalCheckTakes) {
  ASSERT_EQ(preparePatterns({Field::ipHost}), std::nullopt);
  int taken = 0;
  for (int digits = 1; digits <= 3; ++digits) {
    for (int value = 0; value < (digits == 1 ? 10 : digits == 2 ? 100 : 1000); ++value) {
      std::string octet = std::to_string(value);
      octet.insert(0, digits - octet.size(), '0');
      const std::string text = "10.8.0." + octet;
      ASSERT_EQ(validateIPHost(text), std::nullopt) << text;
      in_addr a{};
      char back[INET_ADDRSTRLEN] = "";
      const bool readAsWritten = ::inet_pton(AF_INET, text.c_str(), &a) == 1 &&
                                 ::inet_ntop(AF_INET, &a, back, sizeof back) != nullptr &&
                                 text == back;
      const bool usable = readAsWritten && value >= 2 && value <= 254;
      EXPECT_EQ(checkNodeAddress(text).has_value(), usable) << text;
      taken += usable ? 1 : 0;
    }
  }
  EXPECT_EQ(taken, 253);
}

}  // namespace
}  // namespace tunrig
