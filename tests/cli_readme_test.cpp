// The outputs the README quotes, checked against the real binary, so that a changed message
// cannot leave the README behind. A quoted line stands for itself, except "...", which stands for
// any number of lines left out.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "readme_blocks.hpp"
#include "support/process.hpp"
#include "support/trace_builder.hpp"

namespace vemo::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view GAP = "...";

// What a terminal shows for `command` run by a shell in `cwd`: both streams, in the order they
// were written (the program flushes standard output before it writes to standard error).
std::string terminal_output(const std::string& command, const fs::path& cwd) {
  ProcessOptions options;
  options.cwd = cwd.string();
  options.timeout = std::chrono::seconds(60);
  return run_process("sh", {"-c", with_vemo_diff_on_path("exec 2>&1\n" + command)}, options).out;
}

// The quoted lines of `block` from `from` on. An excerpt may have lines before and after it in
// the output; otherwise only a leading or trailing "..." allows them.
struct Quote {
  const FencedBlock& block;
  std::size_t from = 0;
  bool excerpt = false;
};

// A run of quoted lines between gaps: [begin, end) of the block's lines.
struct Piece {
  std::size_t begin;
  std::size_t end;
};

std::vector<Piece> pieces_of(const Quote& quote) {
  std::vector<Piece> pieces;
  const std::vector<std::string>& lines = quote.block.lines;
  std::size_t begin = quote.from;
  for (std::size_t i = quote.from; i <= lines.size(); ++i) {
    if (i < lines.size() && lines[i] != GAP) continue;
    if (i > begin) pieces.push_back({begin, i});
    begin = i + 1;
  }
  return pieces;
}

// How many of the piece's lines, from its first, equal the output's lines from `at` on.
std::size_t lines_matched(const Quote& quote, const Piece& piece,
                          const std::vector<std::string>& output, std::size_t at) {
  std::size_t matched = 0;
  while (piece.begin + matched < piece.end && at + matched < output.size() &&
         quote.block.lines[piece.begin + matched] == output[at + matched]) {
    ++matched;
  }
  return matched;
}

::testing::AssertionResult mismatch(const Quote& quote, std::size_t line_index,
                                    const std::string& what, const std::string& output) {
  return ::testing::AssertionFailure()
         << quote.block.file << ":" << quote.block.first_line + line_index << ": " << what
         << "\n--- the program's output ---\n"
         << output;
}

// Where a piece lies in the output, and how many of its first lines match there.
struct Placement {
  std::size_t at = 0;
  std::size_t matched = 0;
};

// Among the starts from `first` to `last`, the earliest where the whole piece matches, or else the
// one where most of its first lines do.
Placement best_placement(const Quote& quote, const Piece& piece,
                         const std::vector<std::string>& output, std::size_t first,
                         std::size_t last) {
  Placement best{first, 0};
  for (std::size_t at = first; at <= last; ++at) {
    const std::size_t matched = lines_matched(quote, piece, output, at);
    if (matched > best.matched) best = {at, matched};
    if (matched == piece.end - piece.begin) break;
  }
  return best;
}

::testing::AssertionResult output_shows(const Quote& quote, const std::string& text) {
  const std::vector<std::string>& quoted = quote.block.lines;
  const std::vector<std::string> output = lines_of(text);
  const std::vector<Piece> pieces = pieces_of(quote);
  if (pieces.empty()) return mismatch(quote, quote.from, "the block quotes no output", text);
  const bool gap_before = quote.excerpt || quoted[quote.from] == GAP;
  const bool gap_after = quote.excerpt || quoted.back() == GAP;
  std::size_t next = 0;  // the first output line the next piece may start on
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const Piece& piece = pieces[k];
    const std::size_t length = piece.end - piece.begin;
    const bool at_start = k == 0 && !gap_before;
    const bool at_end = k + 1 == pieces.size() && !gap_after;
    Placement place;
    if (at_start) {
      place = best_placement(quote, piece, output, 0, 0);
    } else if (at_end && output.size() >= next + length &&
               lines_matched(quote, piece, output, output.size() - length) == length) {
      place = {output.size() - length, length};
    } else {
      place = best_placement(quote, piece, output, next, output.size());
    }
    if (place.matched < length) {
      return mismatch(
          quote, piece.begin + place.matched,
          "`" + quoted[piece.begin + place.matched] + "` is not what the program prints", text);
    }
    next = place.at + length;
    if (at_end && next < output.size()) {
      return mismatch(quote, piece.end - 1,
                      "the output goes on after this line with `" + output[next] + "`", text);
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<FencedBlock> readme_blocks() {
  std::vector<FencedBlock> blocks = fenced_blocks("README.md");
  for (FencedBlock& block : fenced_blocks("examples/README.md")) blocks.push_back(block);
  return blocks;
}

// A block that opens with "$ vemo-diff ...": the command (a line ending in a backslash goes on
// in the next), run from the repository root, then the lines it prints.
TEST(CliReadme, EveryPromptExamplePrintsTheLinesItQuotes) {
  std::size_t examples = 0;
  for (const FencedBlock& block : readme_blocks()) {
    if (block.lines.empty() || !block.lines[0].starts_with("$ vemo-diff ")) continue;
    ++examples;
    std::string command = block.lines[0].substr(2);
    std::size_t next = 1;
    while (command.ends_with('\\') && next < block.lines.size()) {
      command += "\n" + block.lines[next++];
    }
    SCOPED_TRACE(block.file + ":" + std::to_string(block.first_line) + ": " + command);
    EXPECT_TRUE(output_shows({block, next}, terminal_output(command, VEMO_SOURCE_DIR)));
  }
  EXPECT_NE(examples, 0u) << "no README block opens with \"$ vemo-diff \"";
}

// Outputs the README quotes beside a description of the run that gives them.
struct DescribedRun {
  std::string_view opening;  // the quoting block's first line
  bool excerpt;              // the block quotes a part of the output
  std::function<std::string(const fs::path& dir)> output;
};

fs::path copy_of_sessions(const fs::path& dir) {
  fs::copy(fs::path(VEMO_SOURCE_DIR) / "examples/sessions", dir, fs::copy_options::recursive);
  return dir;
}

TEST(CliReadme, OutputsQuotedBesideADescribedRunHold) {
  const DescribedRun runs[] = {
      // A trace file missing from session B, given as run_b.
      {"--- Kernel: reduce_sum (launch 0) ---", true,
       [](const fs::path& dir) {
         fs::remove(copy_of_sessions(dir) / "run_b/reduce_sum_0.trace");
         return terminal_output("vemo-diff --session run_a run_b", dir);
       }},
      // The CSV of the example pair with its site map.
      {"warp_idx,event_idx,site_id,kind,details,source_location", false,
       [](const fs::path& dir) {
         const fs::path csv = dir / "divergences.csv";
         terminal_output("vemo-diff --map examples/pair/vemo-sites.json --csv " +
                             shell_quote(csv.string()) +
                             " examples/pair/baseline.trace examples/pair/divergent.trace",
                         VEMO_SOURCE_DIR);
         return read_file(csv);
       }},
  };
  const std::vector<FencedBlock> blocks = fenced_blocks("README.md");
  for (const DescribedRun& run : runs) {
    SCOPED_TRACE(run.opening);
    const auto block = std::ranges::find_if(blocks, [&](const FencedBlock& b) {
      return !b.lines.empty() && b.lines[0] == run.opening;
    });
    if (block == blocks.end()) {
      ADD_FAILURE() << "README.md has no block that opens with `" << run.opening << "`";
      continue;
    }
    EXPECT_TRUE(output_shows({*block, 0, run.excerpt}, run.output(scratch_dir())));
  }
}

}  // namespace
}  // namespace vemo::testing
