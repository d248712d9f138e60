#include "run/row_pipeline.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "base/check.h"
#include "base/stop_request.h"
#include "output/frame_rows.h"
#include "output/netcdf/netcdf_output.h"
#include "output/text/table_writer.h"
#include "record/frame_layout.h"
#include "record/frame_walk.h"
#include "record/record_file.h"
#include "textio/table_unit.h"

namespace veskaron {

// The frame's own values are decoded from its record again on the worker:
// a kept frame is a fifth of what it was with a FrameValues in it, which
// the walk wrote and the worker then fetched from the walk's CPU.
struct RowPipeline::KeptFrame {
  const std::uint8_t* rec;  // in blocks_[block]
  int block;
  CrossoverState crossover;
};

struct RowPipeline::RecordBlock {
  std::unique_ptr<std::uint8_t[]> bytes;  // RecordFile::kBatchRecords records
  // Kept frames read into it and not yet formatted. While the reader reads
  // into it, those it has kept are counted in when it moves on, so the
  // count may dip below zero until then.
  int holders = 0;
};

struct RowPipeline::Parcel {
  std::unique_ptr<KeptFrame[]> frames;
  int count = 0;
  std::int64_t shots = 0;
};

int cpu_max_limit(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return 0;
  const std::string_view quota_text = text.substr(0, blank);
  const std::string_view period_text = text.substr(blank + 1);
  std::uint64_t quota = 0, period = 0;
  auto parse = [](std::string_view t, std::uint64_t& v) {
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    return ec == std::errc() && end == t.data() + t.size();
  };
  if (!parse(quota_text, quota) || !parse(period_text, period) || period == 0) return 0;
  const std::uint64_t cpus = quota / period + (quota % period != 0 ? 1 : 0);
  if (cpus == 0) return 1;
  return cpus > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(cpus);
}

int row_workers_for(int affinity_cpus, int quota_cpus) {
  int cpus = affinity_cpus;
  if (quota_cpus > 0 && quota_cpus < cpus) cpus = quota_cpus;
  if (cpus <= 1) return 0;
  // The walk's thread formats parcels too.
  return cpus - 1 < kMaxRowWorkers ? cpus - 1 : kMaxRowWorkers;
}

namespace {

// The text of a small file, or "" when it cannot be read.
std::string small_file_text(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > 65536) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

int affinity_cpus() {
  // Room for far more CPUs than a machine has; the kernel refuses a set
  // smaller than its own.
  constexpr int kMaxCpus = 8192;
  cpu_set_t* set = CPU_ALLOC(kMaxCpus);
  if (set != nullptr) {
    const std::size_t size = CPU_ALLOC_SIZE(kMaxCpus);
    CPU_ZERO_S(size, set);
    const int count = ::sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (count > 0) return count;
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

}  // namespace

int cgroup_quota_cpus(std::string_view groups,
                      const std::function<std::string(const std::string&)>& read_file) {
  std::size_t at = groups.rfind("0::", 0) == 0 ? 0 : groups.find("\n0::");
  if (at == std::string::npos) return 0;
  at += groups[at] == '\n' ? 4 : 3;
  std::string group(groups.substr(at, groups.find('\n', at) - at));
  if (group.empty() || group[0] != '/') return 0;
  int tightest = 0;
  for (;;) {
    const std::string dir = group == "/" ? "/sys/fs/cgroup" : "/sys/fs/cgroup" + group;
    const int limit = cpu_max_limit(read_file(dir + "/cpu.max"));
    if (limit > 0 && (tightest == 0 || limit < tightest)) tightest = limit;
    if (group == "/") break;
    const std::size_t slash = group.find_last_of('/');
    group = slash == 0 ? "/" : group.substr(0, slash);
  }
  return tightest;
}


int default_row_workers() {
  return row_workers_for(affinity_cpus(),
                         cgroup_quota_cpus(small_file_text("/proc/self/cgroup"), small_file_text));
}

// How a parcel's rows are formed and handed on: chosen once, with the
// pipeline (text rows) or by use_columns() (column values).
class RowPipeline::RowsForm {
 public:
  virtual ~RowsForm() = default;
  virtual void form(RowPipeline& pipeline, Parcel& parcel, std::size_t slot) = 0;
  virtual void hand_over(RowPipeline& pipeline, std::size_t slot) = 0;
};

// Text rows, written by the thread that finishes the oldest parcel while
// they are still in its cache: copied into the file from another CPU's,
// they took the kernel much longer. The oldest parcel's whole blocks go to
// the table while it is formed, as the sequential walk writes them, rather
// than a whole parcel later, when its first rows have left the cache.
class RowPipeline::TextRows final : public RowPipeline::RowsForm {
 public:
  TextRows(std::size_t parcels, std::size_t room) : buffers_(parcels) {
    for (Buffer& buffer : buffers_) {
      // Left uninitialised: a parcel's pages are touched only as its rows
      // fill them.
      buffer.out = std::unique_ptr<char[]>(new char[room]);
      buffer.capacity = room;
    }
  }
  static constexpr OrderedRing::Policy kPolicy{.producer_helps = true};
  void form(RowPipeline& pipeline, Parcel& parcel, std::size_t slot) override;
  void hand_over(RowPipeline& pipeline, std::size_t slot) override {
    const Buffer& buffer = buffers_[slot];
    pipeline.table_->append_records(
        std::string_view(buffer.out.get() + buffer.given, buffer.size - buffer.given));
  }

 private:
  struct Buffer {
    std::unique_ptr<char[]> out;
    std::size_t capacity = 0;
    std::size_t size = 0;
    // The bytes of out handed over while it was formed, the rows formed
    // when to look again, and whether its thread is the one handing over.
    std::size_t given = 0;
    std::size_t stream_at = 0;
    bool streamed = false;
  };
  void stream(RowPipeline& pipeline, Buffer& buffer, std::size_t slot, std::size_t formed);

  std::vector<Buffer> buffers_;
};

void RowPipeline::TextRows::form(RowPipeline& pipeline, Parcel& parcel, std::size_t slot) {
  // areod_lat is either computed for every shot or never: a fresh record
  // per parcel gives the same values as the run's one record.
  ShotValues shot;
  FrameValues frame;
  RunCounters counters;
  Buffer& buffer = buffers_[slot];
  const TableLayout& layout = pipeline.layout_;
  const std::size_t frame_room = frame_rows_room(layout);
  char* p = buffer.out.get();
  buffer.given = 0;
  buffer.stream_at = TableUnit::kBlockSize;
  buffer.streamed = false;
  for (int k = 0; k < parcel.count; ++k) {
    const KeptFrame& kept = parcel.frames[static_cast<std::size_t>(k)];
    const auto used = static_cast<std::size_t>(p - buffer.out.get());
    if (buffer.capacity - used < frame_room) [[unlikely]] {
      // Rows longer than usual (values of hundreds of digits).
      const std::size_t capacity = 2 * buffer.capacity;
      auto out = std::make_unique<char[]>(capacity);
      std::memcpy(out.get(), buffer.out.get(), used);
      buffer.out = std::move(out);
      buffer.capacity = capacity;
      p = buffer.out.get() + used;
    }
    decode_kept_frame(kept.rec, frame);
    p = format_frame_rows(p, layout, kept.rec, frame, kept.crossover, pipeline.settings_,
                          counters, shot);
    const auto formed = static_cast<std::size_t>(p - buffer.out.get());
    if (formed >= buffer.stream_at) stream(pipeline, buffer, slot, formed);
  }
  buffer.size = static_cast<std::size_t>(p - buffer.out.get());
  VESKARON_DCHECK(buffer.given <= buffer.size);
  parcel.shots = counters.total_shots;
}

// The whole blocks formed so far, once this parcel is the oldest not
// handed over and nobody hands over: the thread is then the one handing
// over until its parcel is. A failed write stops the parcel; after any
// failure nothing more goes out (the stopped run may close the table).
void RowPipeline::TextRows::stream(RowPipeline& pipeline, Buffer& buffer, std::size_t slot,
                                   std::size_t formed) {
  OrderedRing& ring = *pipeline.ring_;
  if (!buffer.streamed) {
    if (!ring.claim_hand_over(slot)) {
      // Not before another block is formed.
      buffer.stream_at = formed + TableUnit::kBlockSize;
      return;
    }
    buffer.streamed = true;
  }
  if (ring.failed()) {
    buffer.stream_at = static_cast<std::size_t>(-1);
    return;
  }
  buffer.given += pipeline.table_->append_blocks(
      std::string_view(buffer.out.get() + buffer.given, formed - buffer.given));
  buffer.stream_at = buffer.given + TableUnit::kBlockSize;
}

// Column values, appended on a thread of their own a few parcels at a time.
class RowPipeline::ColumnValues final : public RowPipeline::RowsForm {
 public:
  ColumnValues(const ColumnRows& rows, std::size_t parcels, std::size_t frames) : rows_(rows) {
    blocks_.reserve(parcels);
    for (std::size_t k = 0; k < parcels; ++k) {
      // As many rows as a parcel's frames can give.
      blocks_.push_back(std::make_unique<ColumnBlock>(
          rows.columns(), frames * static_cast<std::size_t>(frame::kShotsPerFrame)));
    }
  }
  static constexpr OrderedRing::Policy kPolicy{.consumer_thread = true, .batch = kWriterBatch};
  void form(RowPipeline& pipeline, Parcel& parcel, std::size_t slot) override {
    ShotValues shot;
    FrameValues frame;
    RunCounters counters;
    ColumnBlock& block = *blocks_[slot];
    block.clear();
    for (int k = 0; k < parcel.count; ++k) {
      const KeptFrame& kept = parcel.frames[static_cast<std::size_t>(k)];
      decode_kept_frame(kept.rec, frame);
      fill_frame_columns(block, rows_, kept.rec, frame, kept.crossover, pipeline.settings_,
                         counters, shot);
    }
    parcel.shots = counters.total_shots;
  }
  void hand_over(RowPipeline& pipeline, std::size_t slot) override {
    pipeline.sink_->append(*blocks_[slot]);
  }

 private:
  const ColumnRows& rows_;
  std::vector<std::unique_ptr<ColumnBlock>> blocks_;
};

std::unique_ptr<RowPipeline> RowPipeline::start(int workers, const TableLayout& layout) {
  std::unique_ptr<RowPipeline> pipeline;
  try {
    pipeline = std::make_unique<RowPipeline>(workers, layout);
  } catch (const std::bad_alloc&) {
    return nullptr;  // the sequential walk needs far less
  }
  if (pipeline->workers_started() == 0) return nullptr;
  return pipeline;
}

RowPipeline::RowPipeline(int workers, const TableLayout& layout)
    : RowPipeline(workers, layout, Shape{}) {}

int RowPipeline::record_block_count() const { return static_cast<int>(blocks_.size()); }

// The records of the frames every worker has in hand and of the parcel
// being filled, with one being read and one spare, at most half the ring's
// memory. Fewer only slow the walk: it then hands on its parcel early and
// waits for a block to come back. Returns the bytes taken.
std::size_t RowPipeline::make_record_blocks(int workers, std::size_t frames_per_parcel,
                                            const Shape& shape) {
  constexpr std::size_t kBlockBytes = RecordFile::kBatchRecords * kRecordSize;
  const std::size_t wanted =
      (static_cast<std::size_t>(workers) + 2) * frames_per_parcel / RecordFile::kBatchRecords + 3;
  const std::size_t count =
      shape.record_blocks > 0
          ? std::max<std::size_t>(2, static_cast<std::size_t>(shape.record_blocks))
          : std::min(wanted, kRingBytes / 2 / kBlockBytes);
  blocks_.resize(count);
  for (RecordBlock& block : blocks_) {
    block.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kBlockBytes);
  }
  return count * kBlockBytes;
}

void RowPipeline::make_parcels(std::size_t count, std::size_t frames) {
  parcels_.resize(std::min(count, parcels_.size()));
  while (parcels_.size() < count) parcels_.push_back(std::make_unique<Parcel>());
  for (auto& parcel : parcels_) {
    if (frames != static_cast<std::size_t>(frames_per_parcel_) || !parcel->frames) {
      parcel->frames = std::make_unique<KeptFrame[]>(frames);
    }
  }
  frames_per_parcel_ = static_cast<int>(frames);
}

RowPipeline::RowPipeline(int workers, const TableLayout& layout, Shape shape)
    : layout_(layout), shape_(shape) {
  // Parcels are sized by the rows a table's values usually make; a parcel
  // whose rows are longer gets a larger buffer then.
  const std::size_t room = frame_rows_room(layout);
  const std::size_t usual_room = usual_frame_rows_room(layout);
  const std::size_t frames = shape.frames_per_parcel > 0
                           ? static_cast<std::size_t>(shape.frames_per_parcel)
                           : std::clamp<std::size_t>(kParcelBytes / usual_room, 16, 1024);
  const std::size_t out_capacity = shape.parcel_room != 0
                                       ? std::max(shape.parcel_room, room)
                                       : frames * usual_room + room;
  const std::size_t parcel_bytes = frames * sizeof(KeptFrame) + out_capacity;
  const std::size_t ring_bytes = kRingBytes - make_record_blocks(workers, frames, shape);
  // Every worker busy with one while the walk fills the next and the
  // oldest is written, at the least.
  const std::size_t fewest = static_cast<std::size_t>(workers) + 2;
  const std::size_t count = shape.parcels > 0 ? static_cast<std::size_t>(shape.parcels)
                                              : std::max(fewest, ring_bytes / parcel_bytes);
  if (layout.text()) {
    make_parcels(count, frames);
    form_ = std::make_unique<TextRows>(count, out_capacity);
  } else {
    // use_columns() makes the parcels.
    frames_per_parcel_ = static_cast<int>(frames);
  }
  OrderedRing::Client& client = *this;
  ring_ = std::make_unique<OrderedRing>(
      count, client, layout.text() ? TextRows::kPolicy : ColumnValues::kPolicy, workers);
}

RowPipeline::~RowPipeline() { ring_.reset(); }

void RowPipeline::use_columns(const ColumnRows& rows) {
  VESKARON_DCHECK(!layout_.text() && form_ == nullptr);
  // The ring is shaped by the bytes of a frame's values.
  std::size_t frame_bytes = 0;
  for (const NcColumn& column : rows.columns()) frame_bytes += nc_type_bytes(column.type);
  frame_bytes *= static_cast<std::size_t>(frame::kShotsPerFrame);
  const std::size_t frames =
      shape_.frames_per_parcel > 0
          ? static_cast<std::size_t>(shape_.frames_per_parcel)
          : std::clamp<std::size_t>(kColumnParcelBytes / std::max<std::size_t>(frame_bytes, 1),
                                    16, 1024);
  const std::size_t parcel_bytes = frames * (sizeof(KeptFrame) + frame_bytes);
  const std::size_t count =
      shape_.parcels > 0
          ? static_cast<std::size_t>(shape_.parcels)
          : std::max(static_cast<std::size_t>(workers_started()) + 2, kColumnRingBytes / parcel_bytes);
  frames_per_parcel_ = 0;
  make_parcels(count, frames);
  form_ = std::make_unique<ColumnValues>(rows, count, frames);
  ring_->resize(count);
}

void RowPipeline::walk(RecordFile& file, const WalkSettings& settings, CrossoverState& crossover,
                       RunCounters& counters, TableUnit& table) {
  walk_to(file, settings, crossover, counters, &table, nullptr);
}

void RowPipeline::walk(RecordFile& file, const WalkSettings& settings, CrossoverState& crossover,
                       RunCounters& counters, ColumnSink& sink) {
  walk_to(file, settings, crossover, counters, nullptr, &sink);
}

void RowPipeline::walk_to(RecordFile& file, const WalkSettings& settings,
                          CrossoverState& crossover, RunCounters& counters, TableUnit* table,
                          ColumnSink* sink) {
  VESKARON_DCHECK(form_ != nullptr && (table != nullptr) == layout_.text());
  // Read by the workers only after a submit, which orders them.
  settings_ = settings;
  table_ = table;
  sink_ = sink;
  written_shots_ = 0;
  // The records stay where they were read until their frames are
  // formatted; the reader lets go of its last block however the walk ends.
  struct Lending {
    RowPipeline* pipeline;
    RecordFile& file;
    ~Lending() {
      file.lending_done();
      std::lock_guard<std::mutex> lock(pipeline->lending_mutex_);
      if (pipeline->reading_block_ >= 0) {
        pipeline->blocks_[static_cast<std::size_t>(pipeline->reading_block_)].holders +=
            pipeline->reading_kept_;
      }
      pipeline->reading_block_ = -1;
      pipeline->reading_kept_ = 0;
    }
  } lending{this, file};
  file.lend_buffers(RecordFile::Lender{&on_take_block, this});
  try {
    take_next_parcel();
    walk_frames(file, settings, crossover, counters,
                FrameSink{&on_kept_frame, this, /*decode_rest=*/false, stop_request_});
  } catch (...) {
    end_walk(false);
    throw;
  }
  end_walk(true);
  // The shot total is counted by the workers, one parcel at a time.
  counters.total_shots += written_shots_;
}

// The parcel being filled handed on (or given back empty: it stays the
// ring's next) and every parcel handed over. After a failure of the walk's
// own, the parcels read before it still reach the table, as they do in
// the sequential walk, and its failure is the one the caller sees.
void RowPipeline::end_walk(bool ok) {
  if (current_ != nullptr) {
    if (ok && current_->count > 0) {
      submit_current();
    } else {
      ring_->give_back();
    }
    current_ = nullptr;
  }
  try {
    ring_->drain();
  } catch (const std::bad_alloc&) {
    table_ = nullptr;
    sink_ = nullptr;
    if (ok) throw out_of_memory();
  } catch (...) {
    table_ = nullptr;
    sink_ = nullptr;
    if (ok) throw;
  }
  table_ = nullptr;
  sink_ = nullptr;
}

void RowPipeline::on_kept_frame(void* context, const std::uint8_t* rec, const FrameValues&,
                                const CrossoverState& crossover) {
  static_cast<RowPipeline*>(context)->add_frame(rec, crossover);
}

void RowPipeline::add_frame(const std::uint8_t* rec, const CrossoverState& crossover) {
  KeptFrame& kept = current_->frames[static_cast<std::size_t>(current_->count++)];
  kept.rec = rec;
  kept.block = reading_block_;
  ++reading_kept_;
  kept.crossover = crossover;
  if (current_->count == frames_per_parcel_) {
    submit_current();
    take_next_parcel();
  }
}

void RowPipeline::submit_current() {
  current_ = nullptr;
  ring_->submit();
  if (after_submit_) after_submit_();
}

// The ring's next parcel, once it is handed back; a failure on another
// thread is raised here.
void RowPipeline::take_next_parcel() {
  std::size_t slot;
  try {
    slot = ring_->acquire();
  } catch (const std::bad_alloc&) {
    throw out_of_memory();
  }
  current_ = parcels_[slot].get();
  current_->count = 0;
}

std::uint8_t* RowPipeline::on_take_block(void* context) {
  return static_cast<RowPipeline*>(context)->take_block();
}

int RowPipeline::free_block() const {
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    if (blocks_[b].holders == 0 && static_cast<int>(b) != reading_block_) {
      return static_cast<int>(b);
    }
  }
  return -1;
}

// The record reader's next buffer: one that no unformatted frame holds.
std::uint8_t* RowPipeline::take_block() {
  std::unique_lock<std::mutex> lock(lending_mutex_);
  if (reading_block_ >= 0) {
    blocks_[static_cast<std::size_t>(reading_block_)].holders += reading_kept_;
    reading_block_ = -1;
    reading_kept_ = 0;
  }
  int free = free_block();
  if (free < 0 && current_->count > 0) {
    // The frames waiting to be formatted hold every block; those of the
    // parcel being filled go to the workers now, so that theirs come back.
    lock.unlock();
    submit_current();
    take_next_parcel();
    lock.lock();
    free = free_block();
  }
  if (free < 0) {
    walk_wants_block_ = true;
    block_free_.wait(lock, [&] { return (free = free_block()) >= 0; });
    walk_wants_block_ = false;
  }
  reading_block_ = free;
  return blocks_[static_cast<std::size_t>(free)].bytes.get();
}

void RowPipeline::process(std::size_t slot) {
  if (before_parcel_) before_parcel_();
  Parcel& parcel = *parcels_[slot];
  VESKARON_DCHECK(parcel.count > 0 && parcel.count <= frames_per_parcel_);
  form_->form(*this, parcel, slot);
}

// Formed or dropped, the parcel's frames give their record blocks back.
void RowPipeline::let_go(std::size_t slot) noexcept {
  const Parcel& parcel = *parcels_[slot];
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(lending_mutex_);
    for (int k = 0; k < parcel.count; ++k) {
      const int b = parcel.frames[static_cast<std::size_t>(k)].block;
      RecordBlock& block = blocks_[static_cast<std::size_t>(b)];
      --block.holders;
      VESKARON_DCHECK(block.holders >= 0 || b == reading_block_);
    }
    wake = walk_wants_block_ && free_block() >= 0;
  }
  if (wake) block_free_.notify_one();
}

// The same blocks as rows written one by one; a failed one stops the run
// as it would there.
void RowPipeline::hand_over(std::size_t slot) {
  form_->hand_over(*this, slot);
  written_shots_ += parcels_[slot]->shots;
}

}  // namespace veskaron
