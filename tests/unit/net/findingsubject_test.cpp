// Which node or peer a finding of status concerns: by the node file it stands at, or by the key
// of the peer it is about.
#include "net/findingsubject.h"

#include <gtest/gtest.h>

#include <vector>

#include "node_values.h"

namespace tunrig {
namespace {

using test::key;

TEST(FindingSubjects, ByTheNodesFileOrThePeersKey) {
  std::vector<Node> nodes = {test::node("n1", "10.8.0.2", 1, "c/"),
                             test::node("n2", "10.8.0.3", 2, "c/")};
  std::vector<Node> keyless = {test::node("n3", "10.8.0.4", 3, "c/")};
  keyless[0].publicKey.reset();
  FindingSubjects index;
  index.addNodes(nodes);
  index.addNodes(keyless);
  EXPECT_EQ(index.atPath("c/n2_wg0.conf").node, &nodes[1]);
  EXPECT_EQ(index.atPath("c/n3_wg0.conf").node, &keyless[0]);
  for (const char* other : {"", "hub/wg0.conf", "n2_wg0.conf"}) {
    FindingSubject none = index.atPath(other);
    EXPECT_EQ(none.node, nullptr) << other;
    EXPECT_FALSE(none.peerKey) << other;
  }
  FindingSubject n1 = index.ofPeer(key(1));
  EXPECT_EQ(n1.node, &nodes[0]);
  EXPECT_FALSE(n1.peerKey);
  FindingSubject stranger = index.ofPeer(key(9));
  EXPECT_EQ(stranger.node, nullptr);
  EXPECT_EQ(stranger.peerKey, key(9));
}

}  // namespace
}  // namespace tunrig
