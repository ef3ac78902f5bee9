// Every output of a run passes here: no output may hold 8 or more characters in a row of a
// private or preshared key made in the test's runs. The keys are learned from the files the
// runs leave (node files, key files, hub files: any "PrivateKey" or "PresharedKey" line, any
// file whose name says private or preshared), below the run's directory and at the paths its
// words name, within the one test.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tunrig::test {

// Learns the keys of the files around a run: its directory (two levels down) and the files
// and directories its words name.
void learnKeysAround(const std::string& workDir, const std::vector<std::string>& args);

// A key learned here, or handed in, that `output` holds 8 characters of; empty when none.
std::string leakedKey(std::string_view output);

// Learns `key` (44 characters) as a secret of the test run. A key written out by hand (all "A")
// is learned as any other: a hand-written private key is as secret to tunrig as a made one.
void learnSecretKey(std::string_view key);

// The keys learned belong to the test `name`: they are forgotten when another test begins.
void keysOfTest(std::string_view name);

}  // namespace tunrig::test
