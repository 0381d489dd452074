#pragma once
// The fenced code blocks of the repository's README files, for the tests that run their
// examples as a reader would.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vemo::testing {

struct FencedBlock {
  std::string file;                // relative to the repository root, as failures name it
  std::size_t first_line = 0;      // the file's line number of lines[0], counting from 1
  std::vector<std::string> lines;  // the lines between the fences
};

// The blocks of `file` (relative to the repository root), in order.
inline std::vector<FencedBlock> fenced_blocks(const std::string& file) {
  std::ifstream in(std::filesystem::path(VEMO_SOURCE_DIR) / file);
  std::vector<FencedBlock> blocks;
  bool inside = false;
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.starts_with("```")) {
      inside = !inside;
      if (inside) blocks.push_back({file, number + 1, {}});
    } else if (inside) {
      blocks.back().lines.push_back(line);
    }
  }
  return blocks;
}

}  // namespace vemo::testing
