// The search every cli run's output goes through: what it learns and what it finds.
#include "key_leak.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run_binary.h"

namespace tunrig::test {
namespace {

// 8 characters in a row of a key learned are found anywhere in an output, 7 are not; a key
// written out by hand is learned as a made one is.
TEST(KeyLeak, EightCharactersOfALearnedKeyAreFound) {
  keysOfTest("KeyLeak.EightCharactersOfALearnedKeyAreFound");
  const std::string made = "mK3p9QvZ2xR7tY1uW8eA5sD4fG6hJ0kL+n/bVcXzMoA=";
  const std::string byHand = std::string(43, 'A') + "=";
  learnSecretKey(made);
  learnSecretKey(byHand);
  EXPECT_EQ(leakedKey("peer (" + made.substr(20, 8) + "…)"), made);
  EXPECT_EQ(leakedKey("peer (" + made.substr(20, 7) + "…)"), "");
  EXPECT_EQ(leakedKey("key " + byHand.substr(0, 8)), byHand);
  EXPECT_EQ(leakedKey("(44 characters)"), "");
}

// The keys of the files around a run: PrivateKey and PresharedKey lines, files whose name says
// private or psk, in its directory and the directories in it; a public key file is not a secret.
TEST(KeyLeak, TheFilesAroundARunAreLearned) {
  keysOfTest("KeyLeak.TheFilesAroundARunAreLearned");
  TempDir dir;
  std::filesystem::create_directories(dir / "a");
  const std::string conf = "Hk2Lm4Np6Qr8St0Uv2Wx4Yz6Ab8Cd0Ef2Gh4Ij6Kl8M=";
  const std::string psk = "Zy8Xw6Vu4Ts2Rq0Po8Nm6Lk4Ji2Hg0Fe8Dc6Ba4Zy8Q=";
  const std::string keyFile = "Qw1Er2Ty3Ui4Op5As6Df7Gh8Jk9Lz0Xc1Vb2Nm3Qw4E=";
  const std::string pub = "Pl9Ok8Ij7Uh6Yg5Tf4Rd3Es2Wa1Qz0Xs9Cd8Vf7Bg6M=";
  writeFile(dir / "n1_wg0.conf", "[Interface]\nPrivateKey = " + conf + "\n[Peer]\nPublicKey = " +
                                     pub + "\nPresharedKey = " + psk + "\n");
  writeFile(dir / "a/n1_private.key", keyFile);
  writeFile(dir / "a/n1_public.key", pub);
  learnKeysAround(dir.path(), {});
  for (const std::string& key : {conf, psk, keyFile}) {
    EXPECT_EQ(leakedKey("x" + key.substr(30, 8)), key) << key;
  }
  EXPECT_EQ(leakedKey(pub.substr(0, 8)), "");
}

}  // namespace
}  // namespace tunrig::test
