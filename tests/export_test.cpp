/*
 * Checks the CSV and Chrome trace exporters against exact expected text. Each test builds a
 * DiffResult from hand-made divergences and writes it through write_csv or write_chrome_trace into
 * a string-backed OutputSink. The test then compares the whole text, or what a strict local RFC
 * 4180 reader parses back from it. Site maps built with the shared fixtures decide whether a row
 * or slice carries file and line text or only the hex site id. The Chrome tests also feed trace
 * A's header, whose warps_per_block sets pid and tid and whose kernel_name becomes the process
 * name.
 */
#include "output/export.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "output_fixtures.hpp"

namespace vemo {
namespace {

using testing::divergence;
using testing::location;
using testing::map_with;
using testing::TraceBuilder;

// Only the divergence list is filled; every other DiffResult field keeps its default value.
DiffResult result_with(std::vector<Divergence> divergences) {
  DiffResult result;
  result.divergences = std::move(divergences);
  return result;
}

// Renders into a fresh string so a test can compare the complete export; a null map is passed
// through unchanged.
std::string csv_of(const DiffResult& result, const SiteMap* map) {
  std::string text;
  OutputSink out(text);
  write_csv(out, result, map);
  return text;
}

// The header row that every CSV export starts with, even one with no divergences.
constexpr std::string_view CSV_HEADER = "warp_idx,event_idx,site_id,kind,details,source_location\n";

// A strict RFC 4180 reader: records end with LF or CRLF; a quote may appear only around a
// field, doubled inside it. Nothing when the text breaks a rule.
std::optional<std::vector<std::vector<std::string>>> read_csv(std::string_view text) {
  // records holds finished rows, while record and field are the row and cell being built; each is
  // moved out with std::exchange so the next one starts empty.
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  std::size_t i = 0;
  // Each pass reads one field and then one separator: a comma continues the record, and LF or CRLF
  // closes it.
  while (i < text.size()) {
    // Quoted field: commas, CR and LF inside it are kept as data, a doubled quote adds one quote,
    // and a single quote ends the field.
    if (text[i] == '"') {
      for (++i;; ++i) {
        if (i == text.size()) return std::nullopt;  // the quote is never closed
        if (text[i] != '"') {
          field += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
          // Skips the first quote of the pair and appends the second, so the stored "" inside
          // q""uote reads back as a single quote.
          field += text[++i];
        } else {
          // Steps past the closing quote so the separator check below sees the byte that follows
          // it.
          ++i;
          break;
        }
      }
    } else {
      // An unquoted field runs to the next comma, CR or LF; a run of zero bytes gives an empty
      // field, as for the empty location column of an unmapped row.
      for (; i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r'; ++i) {
        if (text[i] == '"') return std::nullopt;  // a quote inside an unquoted field
        field += text[i];
      }
    }
    // The field is pushed before the end check, so text that stops inside a record is rejected
    // rather than silently losing its last row.
    record.push_back(std::exchange(field, {}));
    if (i == text.size()) return std::nullopt;  // the last record lacks its line break
    // After a comma the next pass reads another field of the same record; for ",\n" that field is
    // empty.
    if (text[i] == ',') {
      ++i;
      continue;
    }
    // CRLF is reduced to its LF so both endings pass the check below; a CR with no LF after it
    // fails that check.
    if (text.substr(i, 2) == "\r\n") ++i;
    if (text[i] != '\n') return std::nullopt;  // a bare CR, or text after a closing quote
    ++i;
    records.push_back(std::exchange(record, {}));
  }
  // Reached when the text ends right after a comma: the open record still lacks its last field.
  if (!record.empty()) return std::nullopt;
  return records;
}

// Only texts holding a comma, quote, CR or LF are wrapped in quotes, with inner quotes doubled.
// For example, q"uote,d"" becomes a quote, then q""uote,d"""" with its three quotes doubled, then
// a closing quote. The empty string stays unquoted.
TEST(CsvField, QuotesFieldsWithASeparatorAQuoteOrALineBreak) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"dir_a=1 dir_b=0", "dir_a=1 dir_b=0"},
      {"a.cu:f(int, int):3:1", "\"a.cu:f(int, int):3:1\""},
      {",", "\",\""},
      {"q\"uote", "\"q\"\"uote\""},
      {"\"", "\"\"\"\""},
      {"q\"uote,d\"\"", "\"q\"\"uote,d\"\"\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"cr\rlf\r\n", "\"cr\rlf\r\n\""},
      // A data file keeps every other byte: tabs, controls, non-ASCII and invalid UTF-8.
      {"t\tab \x1b[2J \xC2\x9b \xC3\xA9 \xFF", "t\tab \x1b[2J \xC2\x9b \xC3\xA9 \xFF"},
  };
  // Besides the exact text, the field plus a line break must parse back through read_csv as one
  // record holding the original, so quoting loses nothing.
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(csv_field(text), expected) << text;
    EXPECT_EQ(read_csv(csv_field(text) + "\n"), (std::vector<std::vector<std::string>>{{text}}))
        << text;
  }
}

// Seven sites carry commas, quotes, CR, LF and CRLF in their file or function names, and every row
// must survive a round trip through the strict reader.
TEST(CsvExport, ARfc4180ReaderReadsHostileNamesBackUnchanged) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"k.cu", "f(int, int)"},  {"q\"uote.cu", "\"g\""}, {"lf\n.cu", "h\n"},
      {"cr\r.cu", "crlf\r\n"},  {"all,\"\r\n.cu", ","},  {"plain.cu", "plain"},
      {"\",\".cu", "\"\"\"\""},
  };
  std::vector<Divergence> divergences;
  std::vector<SourceLocation> locations;
  // Site i gets line i+1, column 2 and one Branch divergence in warp i at event 9, so every
  // expected field follows from the index alone.
  for (std::uint32_t site = 0; site < names.size(); ++site) {
    locations.push_back(location(site, names[site].first, names[site].second, site + 1, 2));
    divergences.push_back(divergence(site, 9, site, DivergenceKind{BranchKind{1, 0}}));
  }
  const SiteMap map = map_with(locations);
  const std::string csv = csv_of(result_with(divergences), &map);

  // read_csv fails on a stray quote, a bare CR or an unterminated field, so a successful parse
  // shows that every hostile name was quoted.
  const auto records = read_csv(csv);
  ASSERT_TRUE(records) << csv;
  // One header row plus one row per site: embedded line breaks must not split a record.
  ASSERT_EQ(records->size(), names.size() + 1);
  EXPECT_EQ(records->front(), (std::vector<std::string>{"warp_idx", "event_idx", "site_id", "kind",
                                                        "details", "source_location"}));
  for (std::uint32_t site = 0; site < names.size(); ++site) {
    // The location column joins file, function, line and column with colons; the site id is
    // eight-digit zero-padded hex, so site 3 gives 0x00000003.
    const std::string location_text =
        fmt::format("{}:{}:{}:2", names[site].first, names[site].second, site + 1);
    EXPECT_EQ((*records)[site + 1],
              (std::vector<std::string>{std::to_string(site), "9", fmt::format("0x{:08x}", site),
                                        "Branch", "dir_a=1 dir_b=0", location_text}))
        << location_text;
  }
}

// One divergence of each kind, each showing that kind's details format. Branch gives dir_a/dir_b,
// ActiveMask gives eight-digit hex masks, Value gives decimal values, Path gives hex site ids, and
// ExtraEvents gives a count and a trace side. Site 0x99 is absent from the map, so its row ends
// with a comma and an empty location.
TEST(CsvExport, EveryKindWithSiteMap) {
  const DiffResult result = result_with({
      divergence(0, 4, 26, DivergenceKind{BranchKind{1, 0}}),
      divergence(1, 5, 0x20, DivergenceKind{ActiveMaskKind{0xffffffff, 0x0000ffff}}),
      divergence(2, 6, 0x30, DivergenceKind{ValueKind{4294967295u, 7}}),
      divergence(3, 7, 26, DivergenceKind{PathKind{26, 0xabcdef01}}),
      divergence(4, 8, 0x99, DivergenceKind{ExtraEventsKind{3, TraceSide::B}}),
      divergence(5, 9, 0x30, DivergenceKind{ExtraEventsKind{1, TraceSide::A}}),
      divergence(6, 1, 26, DivergenceKind{BranchKind{0, 255}}),
  });
  const SiteMap map = map_with({
      location(26, "k.cu", "f(int, int)", 3, 9),
      location(0x20, "q\"uote.cu", "g", 40, 2),
      location(0x30, "lf\n.cu", "h", 0, 0),
  });
  EXPECT_EQ(csv_of(result, &map),
            std::string(CSV_HEADER) +
                "0,4,0x0000001a,Branch,dir_a=1 dir_b=0,\"k.cu:f(int, int):3:9\"\n"
                "1,5,0x00000020,ActiveMask,mask_a=0xffffffff mask_b=0x0000ffff,"
                "\"q\"\"uote.cu:g:40:2\"\n"
                "2,6,0x00000030,Value,val_a=4294967295 val_b=7,\"lf\n.cu:h:0:0\"\n"
                "3,7,0x0000001a,Path,site_a=0x0000001a site_b=0xabcdef01,"
                "\"k.cu:f(int, int):3:9\"\n"
                "4,8,0x00000099,ExtraEvents,count=3 in_trace=B,\n"
                "5,9,0x00000030,ExtraEvents,count=1 in_trace=A,\"lf\n.cu:h:0:0\"\n"
                "6,1,0x0000001a,Branch,dir_a=0 dir_b=255,\"k.cu:f(int, int):3:9\"\n");
}

// Uses the largest warp event index and site id, with both a null map and an empty map; either way
// the location column is empty.
TEST(CsvExport, WithoutMapRowsEndWithEmptyLocation) {
  const DiffResult result = result_with({
      divergence(7, 18446744073709551615u, 0xffffffff, DivergenceKind{BranchKind{2, 0}}),
  });
  const SiteMap empty;
  // The null pointer is cast so that the braced list deduces one pointer type for both entries.
  for (const SiteMap* map : {static_cast<const SiteMap*>(nullptr), &empty}) {
    EXPECT_EQ(
        csv_of(result, map),
        std::string(CSV_HEADER) + "7,18446744073709551615,0xffffffff,Branch,dir_a=2 dir_b=0,\n");
  }
}

TEST(CsvExport, NoDivergenceGivesTheHeaderAlone) {
  // With no divergences, the export is the header line and nothing more.
  EXPECT_EQ(csv_of(result_with({}), nullptr), CSV_HEADER);
}

// Differs from the builder's default trace only in warps_per_block, which the Chrome export uses
// to place warps into pid and tid.
Trace trace_with(std::uint32_t warps_per_block) {
  TraceBuilder builder;
  builder.header.warps_per_block = warps_per_block;
  return builder.build();
}

// Only trace A's header reaches the Chrome writer; the divergences come from result.
std::string export_chrome(const Trace& a, const DiffResult& result, const SiteMap* map) {
  std::string text;
  OutputSink out(text);
  write_chrome_trace(out, a.header, result, map);
  return text;
}

// The opening of every Chrome export here: a process_name metadata event named after the builder's
// default kernel, test_kernel.
constexpr std::string_view METADATA_EVENT = R"json({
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
    })json";

TEST(ChromeTraceExport, NoDivergenceGivesMetadataAlone) {
  // With no divergences, the metadata event is followed only by the close of the event array and
  // the object.
  EXPECT_EQ(export_chrome(trace_with(1), result_with({}), nullptr),
            std::string(METADATA_EVENT) + "\n  ]\n}");
}

// Site 26 (0x1a) is not in the map, so the slice name and the counter key fall back to the hex id.
// The single slice lasts 10, and the counter comes at ts 110, which is 100 past the end of the
// last slice (see 130 for three slices below).
TEST(ChromeTraceExport, OneDivergenceAtUnmappedSite) {
  const SiteMap map = map_with({location(1, "other.cu", "", 1, 0)});
  const DiffResult result = result_with({divergence(0, 7, 26, DivergenceKind{BranchKind{1, 0}})});
  EXPECT_EQ(export_chrome(trace_with(1), result, &map), std::string(METADATA_EVENT) + R"json(,
    {
      "name": "0x0000001a [Branch]",
      "cat": "Branch",
      "ph": "X",
      "ts": 0.0,
      "dur": 10.0,
      "pid": 0,
      "tid": 0,
      "args": {
        "event_idx": 7,
        "kind": "Branch",
        "site_id": "0x0000001a",
        "warp_idx": 0
      }
    },
    {
      "name": "divergence_count",
      "cat": "heatmap",
      "ph": "C",
      "ts": 110.0,
      "pid": 0,
      "tid": 0,
      "args": {
        "0x0000001a": 1
      }
    }
  ]
})json");
}

// Groups come in ascending site order, each group's slices in list order; two sites sharing
// file and line share a label but keep their own counters.
TEST(ChromeTraceExport, GroupsBlocksAndLabels) {
  // Both sites sit on the same file and line, so they share the label k.cu:8 while keeping
  // different site ids.
  const SiteMap map = map_with({
      location(0x40, "k.cu", "f", 8, 0),
      location(0x50, "k.cu", "g", 8, 0),
  });
  // With four warps per block, pid is warp/4 and tid is warp%4: warp 9 gives pid 2, tid 1; warp 3
  // gives 0, 3; warp 4 gives 1, 0. Site 0x40 comes out first although it is second in the list.
  const DiffResult result = result_with({
      divergence(9, 1, 0x50, DivergenceKind{ValueKind{1, 2}}),
      divergence(3, 2, 0x40, DivergenceKind{PathKind{0x40, 0x41}}),
      divergence(4, 3, 0x50, DivergenceKind{ExtraEventsKind{2, TraceSide::A}}),
  });
  // Slices sit back to back at ts 0, 10 and 20. Each site then gets its own counter event under
  // the shared label: 1 for 0x40 at 130, and 2 for 0x50 at 131.
  EXPECT_EQ(export_chrome(trace_with(4), result, &map), std::string(METADATA_EVENT) + R"json(,
    {
      "name": "k.cu:8 [Path]",
      "cat": "Path",
      "ph": "X",
      "ts": 0.0,
      "dur": 10.0,
      "pid": 0,
      "tid": 3,
      "args": {
        "event_idx": 2,
        "kind": "Path",
        "site_id": "0x00000040",
        "warp_idx": 3
      }
    },
    {
      "name": "k.cu:8 [Value]",
      "cat": "Value",
      "ph": "X",
      "ts": 10.0,
      "dur": 10.0,
      "pid": 2,
      "tid": 1,
      "args": {
        "event_idx": 1,
        "kind": "Value",
        "site_id": "0x00000050",
        "warp_idx": 9
      }
    },
    {
      "name": "k.cu:8 [ExtraEvents]",
      "cat": "ExtraEvents",
      "ph": "X",
      "ts": 20.0,
      "dur": 10.0,
      "pid": 1,
      "tid": 0,
      "args": {
        "event_idx": 3,
        "kind": "ExtraEvents",
        "site_id": "0x00000050",
        "warp_idx": 4
      }
    },
    {
      "name": "divergence_count",
      "cat": "heatmap",
      "ph": "C",
      "ts": 130.0,
      "pid": 0,
      "tid": 0,
      "args": {
        "k.cu:8": 1
      }
    },
    {
      "name": "divergence_count",
      "cat": "heatmap",
      "ph": "C",
      "ts": 131.0,
      "pid": 0,
      "tid": 0,
      "args": {
        "k.cu:8": 2
      }
    }
  ]
})json");
}

// With warps_per_block 0, the expected text puts warp 9 in pid 9 with tid 0, as if each block held
// one warp.
TEST(ChromeTraceExport, ZeroWarpsPerBlockPutsEachWarpInItsOwnProcess) {
  const DiffResult result = result_with({divergence(9, 0, 1, DivergenceKind{BranchKind{1, 0}})});
  const std::string text = export_chrome(trace_with(0), result, nullptr);
  EXPECT_NE(text.find("\"pid\": 9,\n      \"tid\": 0,"), std::string::npos) << text;
}

// The 64-byte kernel_name is read up to the first NUL, or whole when it has none. Each invalid
// byte or cut-off UTF-8 sequence becomes U+FFFD (EF BF BD), and quotes are escaped for JSON.
TEST(ChromeTraceExport, KernelNameBytes) {
  struct Case {
    const char* name;
    std::string bytes;  // at most 64
    std::string expected;
  };
  const std::string full(64, 'k');
  const std::vector<Case> cases = {
      {"64 bytes without NUL", full, full},
      {"stops at NUL", std::string("ab\0cd", 5), "ab"},
      {"invalid UTF-8", "k\xff\xc3(\xe2\x9c\x93", "k\xef\xbf\xbd\xef\xbf\xbd(\xe2\x9c\x93"},
      {"quote escaped", "a\"b", "a\\\"b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceBuilder builder;
    // Zeroing first makes every byte after the case's own act as a NUL; each case's bytes must fit
    // in the 64-byte array.
    builder.header.kernel_name.fill(0);
    std::copy(c.bytes.begin(), c.bytes.end(), builder.header.kernel_name.begin());
    const std::string text = export_chrome(builder.build(), result_with({}), nullptr);
    // Matched inside the metadata event's args block, exactly as escaped in the JSON text.
    EXPECT_NE(text.find("\"args\": {\n        \"name\": \"" + c.expected + "\"\n"),
              std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace vemo
