// The hub file's rewrite over a plain list of nodes and the current peers as values, and the
// block alone, for the tests of the managed block.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/hubfile.h"

namespace tunrig {

inline HubRewrite rewriteHubText(std::string_view text, std::optional<BlockLines> block,
                                 std::span<const Node> nodes, std::span<const BlockPeer> current) {
  std::vector<const Node*> pointers;
  for (const Node& node : nodes) pointers.push_back(&node);
  return rewriteHubTextLazily(text, block, pointers, [&] {
    return std::vector<BlockPeer>(current.begin(), current.end());
  });
}

// The block for `nodes` with line feeds: what an empty file becomes.
inline std::string buildBlock(std::span<const Node> nodes) {
  return std::string(rewriteHubText("", std::nullopt, nodes, {}).text.view());
}

}  // namespace tunrig
