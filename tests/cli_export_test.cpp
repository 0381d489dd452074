// End-to-end: the CSV and Chrome-trace files and the export errors.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "output_fixtures.hpp"
#include "support/process.hpp"

namespace vemo::testing {
namespace {

namespace fs = std::filesystem;

// Every CSV export starts with this header, and each test compares the whole file, so the header
// and the rows must match exactly.
constexpr std::string_view CSV_HEADER = "warp_idx,event_idx,site_id,kind,details,source_location\n";
// This row stops after the comma that opens source_location. A test then appends either the quoted
// mapped location and a newline (with --map) or only "\n". Site 0x1a is 26, the site_id that
// write_map names.
constexpr std::string_view BRANCH_ROW = "0,0,0x0000001a,Branch,dir_a=1 dir_b=0,";
// No map entry names site 0x2b, so this row always has an empty source_location and carries its
// own newline.
constexpr std::string_view MASK_ROW =
    "0,1,0x0000002b,ActiveMask,mask_a=0xffffffff mask_b=0x0000ffff,\n";

// Members are initialised in declaration order, so dir must come before the two traces and the two
// output paths that are built from it. Both traces use 2 warps a block: a has the baseline warps
// and b the diverged ones.
class CliExport : public ::testing::Test {
 protected:
  fs::path dir = scratch_dir();
  std::string a = write_trace(dir / "a.bin", baseline_warps(), {.warps_per_block = 2});
  std::string b = write_trace(dir / "b.bin", diverged_warps(), {.warps_per_block = 2});
  std::string csv = dir / "out.csv";
  std::string chrome = dir / "out.json";

  // The map has a single entry, for site 26, so only the branch row gets a location; the
  // ActiveMask row keeps its hex site id.
  std::string write_map() {
    const std::string map = dir / "sites.json";
    write_file(map,
               R"json([{"site_id": 26, "filename": "kernel.cu", "function": "scale<int, 4>",
                      "line": 12, "column": 5, "event_type": 0}])json");
    return map;
  }
};

// The flame-graph note's second line names two viewers; only its shape is fixed.
void expect_viewer_hint(const std::string& rest) {
  EXPECT_TRUE(rest.starts_with("Open in ")) << rest;
  EXPECT_NE(rest.find(" or "), std::string::npos) << rest;
  EXPECT_TRUE(rest.ends_with("\n")) << rest;
  // The only newline is the last character, so the hint is exactly one line.
  EXPECT_EQ(rest.find('\n'), rest.size() - 1) << rest;
}

TEST_F(CliExport, BothFilesWithSiteMap) {
  const ProcessResult run =
      run_vemo({"--map", write_map(), "--csv", csv, "--export-flamegraph", chrome, a, b});
  // Status 1 reports the divergence between a and b; the exports leave it unchanged. The --warps 1
  // case below gives 0 once no divergence is left.
  EXPECT_EQ(run.status, 1);
  const std::string expected_err =
      "Loading traces...\nLoaded 1 site mappings\n\n"
      "Comparing 2 warps...\nCSV exported to: " +
      csv + "\nFlamegraph exported to: " + chrome + "\n";
  // Only the start is compared exactly; the viewer hint after it is checked for its shape.
  ASSERT_TRUE(run.err.starts_with(expected_err)) << run.err;
  expect_viewer_hint(run.err.substr(expected_err.size()));
  EXPECT_FALSE(run.out.empty());

  // The mapped location is "file:function:line:column", and it is quoted because the function name
  // contains a comma.
  EXPECT_EQ(read_file(csv), std::string(CSV_HEADER) + std::string(BRANCH_ROW) +
                                "\"kernel.cu:scale<int, 4>:12:5\"\n" + std::string(MASK_ROW));
  // The file holds one metadata event named after the kernel, then one 10.0-long slice for each
  // event at ts 0 and 10. After those come one divergence_count counter for each diverging site,
  // at ts 120 and 121. A mapped site is named file:line, an unmapped one by its hex id.
  EXPECT_EQ(read_file(chrome), R"json({
  "traceEvents": [
    {
      "name": "process_name",
      "cat": "__metadata",
      "ph": "M",
      "ts": 0.0,
      "pid": 0,
      "tid": 0,
      "args": {
        "name": "test_kernel"
      }
    },
    {
      "name": "kernel.cu:12 [Branch]",
      "cat": "Branch",
      "ph": "X",
      "ts": 0.0,
      "dur": 10.0,
      "pid": 0,
      "tid": 0,
      "args": {
        "event_idx": 0,
        "kind": "Branch",
        "site_id": "0x0000001a",
        "warp_idx": 0
      }
    },
    {
      "name": "0x0000002b [ActiveMask]",
      "cat": "ActiveMask",
      "ph": "X",
      "ts": 10.0,
      "dur": 10.0,
      "pid": 0,
      "tid": 0,
      "args": {
        "event_idx": 1,
        "kind": "ActiveMask",
        "site_id": "0x0000002b",
        "warp_idx": 0
      }
    },
    {
      "name": "divergence_count",
      "cat": "heatmap",
      "ph": "C",
      "ts": 120.0,
      "pid": 0,
      "tid": 0,
      "args": {
        "kernel.cu:12": 1
      }
    },
    {
      "name": "divergence_count",
      "cat": "heatmap",
      "ph": "C",
      "ts": 121.0,
      "pid": 0,
      "tid": 0,
      "args": {
        "0x0000002b": 1
      }
    }
  ]
})json");
}

TEST_F(CliExport, JsonModeKeepsOnlyTheFlamegraphNote) {
  // With --json, stderr loses "Loading traces..." and the CSV note but keeps the flamegraph note.
  // The CSV is still written, and without --map its branch row ends with an empty location.
  const ProcessResult run = run_vemo({"--json", "--csv", csv, "--export-flamegraph", chrome, a, b});
  EXPECT_EQ(run.status, 1);
  const std::string expected_err = "Comparing 2 warps...\nFlamegraph exported to: " + chrome + "\n";
  ASSERT_TRUE(run.err.starts_with(expected_err)) << run.err;
  expect_viewer_hint(run.err.substr(expected_err.size()));
  EXPECT_TRUE(run.out.starts_with("{\n  \"status\": \"diverged\",\n")) << run.out;
  EXPECT_EQ(read_file(csv),
            std::string(CSV_HEADER) + std::string(BRANCH_ROW) + "\n" + std::string(MASK_ROW));
}

// The kind filter is written upper-case although the column shows "Branch". With --warps 1 no
// divergent row is left, so the file is only the header and the status is 0.
TEST_F(CliExport, FiltersApplyBeforeTheCsv) {
  struct Case {
    std::vector<std::string> filter;
    std::string rows;
    int status;
  };
  const std::vector<Case> cases = {
      {{"--filter-kind", "BRANCH"}, std::string(BRANCH_ROW) + "\n", 1},
      {{"--filter-sites", "0x2b"}, std::string(MASK_ROW), 1},
      {{"--warps", "1"}, "", 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.filter;
    args.insert(args.end(), {"--csv", csv, a, b});
    const ProcessResult run = run_vemo(args);
    // The case is named by its first option, so a failure shows which filter it came from.
    SCOPED_TRACE(c.filter.front());
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find("CSV exported to: " + csv + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(csv), std::string(CSV_HEADER) + c.rows);
  }
}

// The Chrome trace is written after the CSV and replaces it, so the shared file ends up as the
// trace alone.
TEST_F(CliExport, SamePathEndsWithTheChromeTrace) {
  const ProcessResult run = run_vemo({"--csv", csv, "--export-flamegraph", csv, a, b});
  EXPECT_EQ(run.status, 1);
  const std::string text = read_file(csv);
  EXPECT_TRUE(text.starts_with("{\n  \"traceEvents\": [\n")) << text;
  // The trace has no final newline, which agrees with the exact text in BothFilesWithSiteMap.
  EXPECT_TRUE(text.ends_with("\n  ]\n}")) << text;
}

// A failed export prints only the system's message with its error number, writes nothing to stdout
// and gives status 1. In the last case the CSV is written first, so it exists and its note comes
// before the error.
TEST_F(CliExport, ErrorsAreTheSystemsAlone) {
  struct Case {
    std::vector<std::string> options;
    std::string err_tail;  // after "Loading traces...\nComparing 2 warps...\n"
    bool csv_written;
  };
  const std::string missing = (dir / "missing" / "out").string();
  const std::vector<Case> cases = {
      {{"--csv", missing}, "Error: No such file or directory (os error 2)\n", false},
      {{"--csv", dir.string()}, "Error: Is a directory (os error 21)\n", false},
      {{"--export-flamegraph", dir.string()}, "Error: Is a directory (os error 21)\n", false},
      {{"--csv", csv, "--export-flamegraph", missing},
       "CSV exported to: " + csv + "\nError: No such file or directory (os error 2)\n",
       true},
  };
  for (const Case& c : cases) {
    // All cases share the fixture's csv path and the last one creates it, so each case starts
    // without the file.
    fs::remove(csv);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {a, b});
    const ProcessResult run = run_vemo(args);
    SCOPED_TRACE(c.err_tail);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Loading traces...\nComparing 2 warps...\n" + c.err_tail);
    EXPECT_EQ(fs::exists(csv), c.csv_written);
  }
}

// Each slice's (pid, tid) by the warp_idx in its args.
std::map<std::uint32_t, std::set<std::pair<std::uint32_t, std::uint32_t>>> slice_tracks(
    const std::string& chrome_trace) {
  // This captures pid, tid and warp_idx from slice args whose keys are in the exporter's
  // alphabetical order. Metadata events and heatmap counters have no event_idx, so they never
  // match.
  static const std::regex SLICE_TRACK(
      R"re("pid": (\d+),\s*"tid": (\d+),\s*"args": \{\s*"event_idx": \d+,\s*"kind": "\w+",)re"
      R"re(\s*"site_id": "0x[0-9a-f]{8}",\s*"warp_idx": (\d+))re");
  std::map<std::uint32_t, std::set<std::pair<std::uint32_t, std::uint32_t>>> tracks;
  for (std::sregex_iterator it(chrome_trace.begin(), chrome_trace.end(), SLICE_TRACK), end;
       it != end; ++it) {
    const auto number = [&](int group) {
      return static_cast<std::uint32_t>(std::stoul((*it)[group].str()));
    };
    // A set is used, so repeated slices on one track merge; more than one pair means the same
    // warp_idx landed on different tracks.
    tracks[number(3)].insert({number(1), number(2)});
  }
  return tracks;
}

// Cross-GPU slices lie on the block and warp of the chunk's first trace-A warp, with 8 warps a
// block in trace A: a 32-lane trace A holds chunk K of 64 threads in its warps 2K and 2K + 1.
TEST(CliExportCrossGpu, SlicesOnTheBlockAndWarpOfTheChunksFirstTraceAWarp) {
  // Only these two arch values are used. The warps lambda gives AMD 64 lanes and every other arch
  // 32.
  constexpr std::uint32_t NVIDIA = 86;
  constexpr std::uint32_t AMD = 9010;
  struct Case {
    const char* name;
    std::uint32_t arch_a;
    std::uint32_t arch_b;
    // The chunk count is 1024 threads over the wider lane count: 16 if either side has 64 lanes,
    // 32 if both have 32.
    std::uint32_t chunks;
    // Example for the first case: with a 32-lane A, chunk 4 starts at A warp 8, which is block 1,
    // warp 0. In the second case A has 64 lanes, so chunk 9 is A warp 9, which is block 1, warp 1.
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> tracks;  // some chunks
  };
  const std::vector<Case> cases = {
      {"32 lanes against 64",
       NVIDIA,
       AMD,
       16,
       {{0, {0, 0}}, {3, {0, 6}}, {4, {1, 0}}, {15, {3, 6}}}},
      {"64 lanes against 32",
       AMD,
       NVIDIA,
       16,
       {{0, {0, 0}}, {4, {0, 4}}, {9, {1, 1}}, {15, {1, 7}}}},
      {"32 lanes on both", NVIDIA, NVIDIA, 32, {{4, {0, 4}}, {9, {1, 1}}, {31, {3, 7}}}},
      {"64 lanes on both", AMD, AMD, 16, {{4, {0, 4}}, {9, {1, 1}}, {15, {1, 7}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 1024 threads on each side, every warp one branch that the other trace takes otherwise.
    const auto warps = [&](std::uint32_t arch, std::uint8_t dir) {
      const std::uint32_t count = 1024 / (arch == AMD ? 64 : 32);
      // Each warp holds a single branch at site 0x1a. Trace A takes direction 1 and trace B
      // direction 0, so every chunk diverges.
      return WarpEvents(count, {event(0x1a, 0, dir)});
    };
    const fs::path dir = scratch_dir();
    const std::string a = write_trace(dir / "a.bin", warps(c.arch_a, 1),
                                      {.cuda_arch = c.arch_a, .warps_per_block = 8});
    const std::string b = write_trace(dir / "b.bin", warps(c.arch_b, 0),
                                      {.cuda_arch = c.arch_b, .warps_per_block = 8});
    const std::string chrome = dir / "out.json";
    const ProcessResult run = run_vemo({"--cross-gpu", "--export-flamegraph", chrome, a, b});
    ASSERT_EQ(run.status, 1) << run.err;

    const auto tracks = slice_tracks(read_file(chrome));
    // Every chunk must have slices, each tagged with its own warp_idx.
    ASSERT_EQ(tracks.size(), c.chunks);
    for (const auto& [chunk, track] : c.tracks) {
      SCOPED_TRACE(chunk);
      ASSERT_TRUE(tracks.contains(chunk));
      // Each listed chunk must sit on exactly one (pid, tid) track.
      EXPECT_EQ(tracks.at(chunk), (std::set{track}));
    }
  }
}

}  // namespace
}  // namespace vemo::testing
