// The section readers over an image in memory, with the trace information and the event dump.

#include <cstring>

#include "fuzz_support.hpp"
#include "output/report.hpp"
#include "trace_sections_walk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Inputs shorter than a header are skipped; the rest are copied into an owned image, which
  // finish_trace then takes by move.
  if (size < vemo::TRACE_HEADER_SIZE) return 0;
  vemo::TraceData image = vemo::TraceData::owned(size);
  std::memcpy(image.mutable_data(), data, size);
  const auto header = vemo::TraceHeader::decode(
      std::span<const std::uint8_t>(data, size).first<vemo::TRACE_HEADER_SIZE>());
  const auto trace = vemo::finish_trace(std::move(image), header);
  if (!trace) return 0;
  vemo::fuzz::walk_sections(*trace);
  std::string text;
  vemo::OutputSink out(text);
  // Bit 0 of the reserved header field selects styled or plain output, so one input can exercise
  // both paths.
  const vemo::Styling styling((header.reserved & 1) != 0);
  const vemo::WarpTotals totals = vemo::warp_totals(*trace);
  vemo::write_trace_info(out, styling, "Trace A", *trace, totals);
  // Limits of 3 and 1000 exercise both a short dump and a long one over the same trace.
  vemo::write_dump(out, styling, "Trace A", *trace, totals, 3);
  vemo::write_dump(out, styling, "Trace B", *trace, totals, 1000);
  return 0;
}
