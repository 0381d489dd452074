/*
 * Lays out uncompressed trace images byte by byte for tests and adds file, zstd and
 * scratch-directory helpers around them. TraceBuilder holds a header plus per-warp specs. image()
 * sizes a zeroed buffer from the header's counts and section offsets, encodes the header into the
 * first 160 bytes, then copies the warp buffers and the history and snapshot blocks in place
 * through put. file_bytes, write and build all start from image(), so the header and specs must be
 * complete before any of them is called. ScratchDirs is a process-wide registry that removes the
 * directories it handed out when static objects are destroyed in the process that created it.
 */
#include "support/trace_builder.hpp"

#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace vemo::testing {

namespace {

// Size of the warp buffer header and of the block header in front of each history or snapshot
// block; every offset computed below adds it once per block.
constexpr std::size_t BLOCK_HEADER_SIZE = 16;

std::size_t history_block_size(const TraceHeader& h) {
  // Example: history_depth 2 with 16-byte entries gives 16 + 2 × 16 = 48 bytes per warp, the block
  // size SectionPositionAndBounds expects.
  return BLOCK_HEADER_SIZE + sizeof(HistoryEntry) * h.history_depth;
}

std::size_t snapshot_block_size(const TraceHeader& h) {
  return BLOCK_HEADER_SIZE + sizeof(OperandSnapshot) * h.snapshot_depth;
}

std::size_t warp_stride(const TraceHeader& h) {
  // One warp's slot in the image, reserved whether or not its events are filled: two warps of four
  // events take 16 + 4 × 16 = 80 bytes each.
  return BLOCK_HEADER_SIZE + sizeof(TraceEvent) * h.events_per_warp;
}

std::size_t warps_end(const TraceHeader& h) {
  // End of the warp buffers, where a section at its default position starts: 160 + 2 × 80 = 320
  // for two warps of four events.
  return TRACE_HEADER_SIZE + std::size_t{h.num_warps} * warp_stride(h);
}

std::size_t history_start(const TraceHeader& h) {
  // An offset of 0 in the header selects the default position right after the warps; any other
  // value is used as it stands.
  return h.history_offset != 0 ? h.history_offset : warps_end(h);
}

std::size_t snapshot_start(const TraceHeader& h) {
  if (h.snapshot_offset != 0) return h.snapshot_offset;
  std::size_t start = warps_end(h);
  // The default snapshot start skips a history section sized at its default position whenever the
  // header has one, even when history_offset has moved that section elsewhere.
  if (h.has_history()) start += std::size_t{h.num_warps} * history_block_size(h);
  return start;
}

template <class T>
void put(std::vector<std::uint8_t>& image, std::size_t offset, const T& value) {
  std::memcpy(image.data() + offset, &value, sizeof value);
}

void check_warp(const TraceHeader& h, std::uint32_t warp, std::string_view what) {
  // Indices are checked against the header's num_warps, so a spec for a warp the shape does not
  // cover throws instead of writing outside the warp region.
  if (warp >= h.num_warps) {
    throw std::invalid_argument(
        fmt::format("{} for warp {} of a trace with {} warps", what, warp, h.num_warps));
  }
}

template <class Spec>
void put_blocks(std::vector<std::uint8_t>& image, const TraceHeader& h,
                const std::map<std::uint32_t, Spec>& blocks, std::size_t start,
                std::size_t block_size, std::uint32_t depth, std::string_view what) {
  // Warps absent from the map keep an all-zero block, whose capacity and write count of 0 read
  // back as no entries.
  for (const auto& [warp, spec] : blocks) {
    check_warp(h, warp, what);
    // Together with check_warp this keeps every write inside its own block; entries past the depth
    // would land in the next warp's block.
    if (spec.entries.size() > depth) {
      throw std::invalid_argument(fmt::format("{} entries of warp {} exceed the depth {}",
                                              spec.entries.size(), warp, depth));
    }
    const std::size_t offset = start + warp * block_size;
    const auto count = static_cast<std::uint32_t>(spec.entries.size());
    // capacity and write_count default to the number of entries, so a plain spec reads back all of
    // them; setting them lets tests make counts that disagree with what is stored. The first and
    // last header fields stay 0.
    put(image, offset,
        RecordBlockHeader{0, spec.block.capacity.value_or(count),
                          spec.block.write_count.value_or(count), 0});
    for (std::size_t i = 0; i < spec.entries.size(); ++i) {
      put(image, offset + BLOCK_HEADER_SIZE + i * sizeof(spec.entries[i]), spec.entries[i]);
    }
  }
}

// Directories handed out by scratch_dir(), removed when the process exits.
class ScratchDirs {
 public:
  ScratchDirs(const ScratchDirs&) = delete;
  ScratchDirs& operator=(const ScratchDirs&) = delete;

  // Function-local static: created on the first scratch_dir() call and destroyed during static
  // destruction at normal exit, which is when the directories are removed.
  static ScratchDirs& instance() {
    static ScratchDirs dirs;
    return dirs;
  }

  std::filesystem::path make() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    const std::filesystem::path base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    std::string pattern = (base / "vemo-test-XXXXXX").string();
    // mkdtemp rewrites the trailing X characters in place, hence the mutable std::string; it runs
    // outside the lock because it only touches the local pattern.
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a scratch directory under " + base.string());
    }
    // The lock covers only dirs_, so calls from several threads can create directories at the same
    // time.
    std::lock_guard lock(mutex_);
    dirs_.emplace_back(pattern);
    return dirs_.back();
  }

 private:
  // The pid recorded here is what the destructor compares against, so that only the creating
  // process removes the directories.
  ScratchDirs() : owner_(::getpid()) {}
  ~ScratchDirs() {
    // A forked child that exits must not take its parent's directories with it.
    if (::getpid() != owner_) return;
    for (const auto& dir : dirs_) {
      std::error_code ignored;
      // Errors are swallowed, so a directory that cannot be removed is left behind instead of
      // failing the exit.
      std::filesystem::remove_all(dir, ignored);
    }
  }

  pid_t owner_;
  std::mutex mutex_;
  std::vector<std::filesystem::path> dirs_;
};

}  // namespace

TraceEvent event(std::uint32_t site_id, std::uint8_t event_type, std::uint8_t branch_dir,
                 std::uint32_t active_mask, std::uint32_t value) {
  // Both padding bytes are 0; with_padding sets them when a test needs other values.
  return TraceEvent{site_id, event_type, branch_dir, {0, 0}, active_mask, value};
}

std::vector<TraceEvent> loop_events(std::uint32_t count, std::uint32_t first_site) {
  std::vector<TraceEvent> events;
  for (std::uint32_t k = 0; k < count; ++k) {
    // Unsigned multiplication wraps modulo 2^32. The top bit of the result gives the branch
    // direction, bits 8 and 9 both set narrow the mask to the low 16 lanes, and the upper 24 bits
    // give the value. Example: k = 0 yields site first_site, a branch, direction 0, all 32 lanes
    // and value 0.
    const std::uint32_t noise = k * 2654435761u;
    // k = 15, 31, 47 and so on give the global store at the body's last site, first_site + 15.
    const EventType type = k % 16 == 15 ? EventType::GlobalStore : EventType::Branch;
    events.push_back(event(first_site + k % 16, static_cast<std::uint8_t>(type),
                           static_cast<std::uint8_t>(noise >> 31),
                           (noise & 0x300) == 0x300 ? 0xffffu : 0xffffffffu, noise >> 8));
  }
  return events;
}

std::vector<TraceEvent> with_padding(std::vector<TraceEvent> events, std::uint8_t fill) {
  // events is taken by value, so the caller's vector is left unchanged.
  for (TraceEvent& e : events) e.padding[0] = e.padding[1] = fill;
  return events;
}

TraceBuilder::TraceBuilder() {
  // Only these fields are set; everything else keeps TraceHeader's own defaults.
  header.magic = TRACE_MAGIC;
  header.version = TRACE_VERSION;
  header.grid = {1, 1, 1};
  header.block = {32, 1, 1};
  header.warps_per_block = 1;
  kernel("test_kernel", 0x1234);
}

TraceBuilder& TraceBuilder::kernel(std::string_view name, std::uint64_t hash) {
  // Clearing first matters when a shorter name replaces a longer one; a name of KERNEL_NAME_SIZE
  // bytes or more fills the field with no NUL.
  header.kernel_name.fill(0);
  std::memcpy(header.kernel_name.data(), name.data(), std::min(name.size(), KERNEL_NAME_SIZE));
  header.kernel_hash = hash;
  return *this;
}

TraceBuilder& TraceBuilder::shape(std::uint32_t num_warps, std::uint32_t events_per_warp) {
  // Only the header changes; specs already stored are checked against the new shape when image()
  // runs.
  header.num_warps = num_warps;
  header.events_per_warp = events_per_warp;
  return *this;
}

TraceBuilder& TraceBuilder::warp(std::uint32_t warp, std::vector<TraceEvent> events) {
  // Replaces any earlier spec for the warp, resetting event_count to its default and
  // overflow_count to 0; tests needing other counts assign warps[w] directly.
  warps[warp] = WarpSpec{std::move(events), std::nullopt, 0};
  return *this;
}

TraceBuilder& TraceBuilder::history(std::uint32_t depth,
                                    std::map<std::uint32_t, HistorySpec> blocks) {
  // The flag alone does not make the section present: with depth 0, has_history() stays false and
  // image() writes none of the blocks.
  header.flags |= TRACE_FLAG_HISTORY;
  header.history_depth = depth;
  history_ = std::move(blocks);
  return *this;
}

TraceBuilder& TraceBuilder::snapshots(std::uint32_t depth,
                                      std::map<std::uint32_t, SnapshotSpec> blocks) {
  // As with history, a depth of 0 leaves the section absent despite the flag.
  header.flags |= TRACE_FLAG_SNAPSHOTS;
  header.snapshot_depth = depth;
  snapshots_ = std::move(blocks);
  return *this;
}

std::vector<std::uint8_t> TraceBuilder::image() const {
  const TraceHeader& h = header;
  // The image must reach the end of every region. With two warps of four events and history depth
  // 2 that is max(320, 320 + 2 × 48) = 416 bytes. An explicit section offset can push the end well
  // past the warps.
  std::size_t size = warps_end(h);
  if (h.has_history()) {
    size = std::max(size, history_start(h) + h.num_warps * history_block_size(h));
  }
  if (h.has_snapshots()) {
    size = std::max(size, snapshot_start(h) + h.num_warps * snapshot_block_size(h));
  }
  // Zero-filled, so unlisted warps and unused slots read as empty headers and zero events.
  std::vector<std::uint8_t> image(size, 0);
  const auto encoded = h.encode();
  std::copy(encoded.begin(), encoded.end(), image.begin());

  for (const auto& [warp, spec] : warps) {
    check_warp(h, warp, "events");
    if (spec.events.size() > h.events_per_warp) {
      throw std::invalid_argument(fmt::format("{} events of warp {} exceed events_per_warp {}",
                                              spec.events.size(), warp, h.events_per_warp));
    }
    // Warp w's buffer header sits at 160 + w × stride and its events follow the 16 header bytes;
    // in two_warps() warp 1 starts at 240.
    const std::size_t offset = TRACE_HEADER_SIZE + warp * warp_stride(h);
    const auto count = static_cast<std::uint32_t>(spec.events.size());
    // The first and last header fields stay 0. event_count may exceed the number of events
    // written, which lets tests check that readers clamp to the slots.
    put(image, offset,
        WarpBufferHeader{0, spec.overflow_count, spec.event_count.value_or(count), 0});
    for (std::size_t i = 0; i < spec.events.size(); ++i) {
      put(image, offset + BLOCK_HEADER_SIZE + i * sizeof(TraceEvent), spec.events[i]);
    }
  }
  if (h.has_history()) {
    put_blocks(image, h, history_, history_start(h), history_block_size(h), h.history_depth,
               "history");
  }
  if (h.has_snapshots()) {
    put_blocks(image, h, snapshots_, snapshot_start(h), snapshot_block_size(h), h.snapshot_depth,
               "snapshots");
  }
  return image;
}

std::vector<std::uint8_t> TraceBuilder::file_bytes(int frames) const {
  std::vector<std::uint8_t> bytes = image();
  if (frames <= 0) return bytes;
  // The file keeps an uncompressed header carrying the zstd flag, while the payload is the image
  // without its header, so a loader rebuilds the image from the file's header, flag included, plus
  // the decoded payload.
  TraceHeader compressed = header;
  compressed.flags |= TRACE_FLAG_ZSTD;
  const auto encoded = compressed.encode();
  std::vector<std::uint8_t> file(encoded.begin(), encoded.end());
  const auto payload = zstd_frames(std::span(bytes).subspan(TRACE_HEADER_SIZE), frames);
  file.insert(file.end(), payload.begin(), payload.end());
  return file;
}

std::string TraceBuilder::write(const std::filesystem::path& path, int frames) const {
  // Returns the path as a string so it can go straight to load_trace.
  write_file(path, file_bytes(frames));
  return path.string();
}

Trace TraceBuilder::build() const {
  // Runs the same finishing step as a loaded file without touching the file system; meant for
  // fixtures that are expected to load.
  return trace_from_image(image()).value();
}

Result<Trace> trace_from_image(std::span<const std::uint8_t> image) {
  // This check is what makes the fixed-size span from first<TRACE_HEADER_SIZE>() below valid.
  if (image.size() < TRACE_HEADER_SIZE) {
    throw std::invalid_argument("an image needs at least the 160 header bytes");
  }
  // The copy goes into an owned buffer, so the result does not refer to the caller's bytes.
  TraceData data = TraceData::owned(image.size());
  std::memcpy(data.mutable_data(), image.data(), image.size());
  return finish_trace(std::move(data), TraceHeader::decode(image.first<TRACE_HEADER_SIZE>()));
}

HistoryEntry history_entry(std::uint32_t site_id, std::uint32_t value, std::uint32_t seq) {
  return HistoryEntry{site_id, value, seq, 0};
}

OperandSnapshot snapshot(std::uint32_t site_id, std::uint32_t lane_mask, std::uint32_t seq,
                         std::uint32_t predicate, std::vector<std::uint32_t> lhs,
                         std::vector<std::uint32_t> rhs) {
  // Value-initialised, so lanes and any field not set below are zero.
  OperandSnapshot record{};
  record.site_id = site_id;
  record.lane_mask = lane_mask;
  record.seq = seq;
  record.predicate = predicate;
  // Lists longer than SNAPSHOT_LANES are cut; shorter ones leave the remaining lanes at 0.
  std::copy_n(lhs.begin(), std::min(lhs.size(), SNAPSHOT_LANES), record.lhs.begin());
  std::copy_n(rhs.begin(), std::min(rhs.size(), SNAPSHOT_LANES), record.rhs.begin());
  return record;
}

std::vector<std::uint8_t> zstd_frames(std::span<const std::uint8_t> bytes, int frames, bool sized) {
  // One context compresses every frame; each ZSTD_compress2 call ends a frame and keeps the
  // parameters set here.
  const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(),
                                                                     ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, sized ? 1 : 0);
  std::vector<std::uint8_t> out;
  // A frame count below 1 still produces one frame.
  const auto count = static_cast<std::size_t>(std::max(frames, 1));
  for (std::size_t i = 0; i < count; ++i) {
    // Cut points are i × size / count, so the pieces cover the input exactly and differ by at most
    // one byte: 10 bytes in 3 frames give 0–3, 3–6 and 6–10. An empty input gives count frames of
    // empty content.
    const std::size_t begin = i * bytes.size() / count;
    const std::size_t end = (i + 1) * bytes.size() / count;
    const auto piece = bytes.subspan(begin, end - begin);
    // compressBound is the worst-case output size, so the buffer always suffices and only its used
    // prefix is appended.
    std::vector<std::uint8_t> frame(ZSTD_compressBound(piece.size()));
    const std::size_t size =
        ZSTD_compress2(context.get(), frame.data(), frame.size(), piece.data(), piece.size());
    if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
    out.insert(out.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(size));
  }
  return out;
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // trunc replaces any file already at the path, which lets tests reuse a file name.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  file.close();
  // Checked after close so that failures in opening, writing or the final flush all surface here.
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps the bytes exactly as stored.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::filesystem::path scratch_dir() {
  return ScratchDirs::instance().make();
}

}  // namespace vemo::testing
