#include "run/row_pipeline.h"

#include <algorithm>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "record/frame_layout.h"
#include "record/frame_walk.h"
#include "record/record_file.h"
#include "output/frame_rows.h"
#include "output/netcdf/netcdf_output.h"
#include "output/text/table_writer.h"
#include "base/stop_request.h"
#include "base/stop_signals_blocked.h"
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

struct RowPipeline::Chunk {
  std::unique_ptr<KeptFrame[]> frames;
  int count = 0;
  std::unique_ptr<char[]> out;
  std::size_t out_capacity = 0;
  std::size_t out_size = 0;
  std::int64_t shots = 0;
  // Rows of the oldest chunk go to the table while it is formed: the
  // bytes of out handed over so far, whether its worker is the writer, and
  // the table while no block of it failed.
  std::size_t given = 0;
  std::size_t stream_at = 0;  // the rows formed when to look again
  bool streamed = false;
  TableUnit* streaming_to = nullptr;
  ChunkState state = ChunkState::kFree;
  std::unique_ptr<ColumnBlock> columns;  // rows as column values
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
  // The walk's thread formats chunks too.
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

namespace {

// The pipeline's threads need little stack; the default of 8 MiB each
// (the stack limit) would take a tight `ulimit -v` from the rest of the run.
// Threads created while this lives get kThreadStack.
class SmallThreadStacks {
 public:
  static constexpr std::size_t kThreadStack = 2 * 1024 * 1024;
  SmallThreadStacks() {
    if (::pthread_getattr_default_np(&old_) != 0) return;
    saved_ = true;
    pthread_attr_t attr;
    if (::pthread_getattr_default_np(&attr) != 0) return;
    ::pthread_attr_setstacksize(&attr, kThreadStack);
    ::pthread_setattr_default_np(&attr);
    ::pthread_attr_destroy(&attr);
  }
  ~SmallThreadStacks() {
    if (!saved_) return;
    ::pthread_setattr_default_np(&old_);
    ::pthread_attr_destroy(&old_);
  }
  SmallThreadStacks(const SmallThreadStacks&) = delete;
  SmallThreadStacks& operator=(const SmallThreadStacks&) = delete;

 private:
  pthread_attr_t old_;
  bool saved_ = false;
};

}  // namespace

int default_row_workers() {
  return row_workers_for(affinity_cpus(),
                         cgroup_quota_cpus(small_file_text("/proc/self/cgroup"), small_file_text));
}

std::unique_ptr<RowPipeline> RowPipeline::start(int workers, const TableLayout& layout) {
  std::unique_ptr<RowPipeline> pipeline;
  try {
    pipeline = std::make_unique<RowPipeline>(workers, layout);
  } catch (const std::bad_alloc&) {
    return nullptr;  // the sequential walk needs far less
  } catch (const std::system_error&) {
    return nullptr;  // no writer
  }
  if (pipeline->workers_started() == 0) return nullptr;
  return pipeline;
}

RowPipeline::RowPipeline(int workers, const TableLayout& layout)
    : RowPipeline(workers, layout, Shape{}) {}

int RowPipeline::record_block_count() const { return static_cast<int>(blocks_.size()); }

std::int64_t RowPipeline::streamed_chunks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return streamed_chunks_;
}

std::int64_t RowPipeline::walk_formatted_chunks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return walk_formatted_chunks_;
}

// The records of the frames every worker has in hand and of the chunk
// being filled, with one being read and one spare, at most half the ring's
// memory. Fewer only slow the walk: it then hands on its chunk early and
// waits for a block to come back. Returns the bytes taken.
std::size_t RowPipeline::make_record_blocks(int workers, std::size_t frames_per_chunk,
                                            const Shape& shape) {
  constexpr std::size_t kBlockBytes = RecordFile::kBatchRecords * kRecordSize;
  const std::size_t wanted =
      (static_cast<std::size_t>(workers) + 2) * frames_per_chunk / RecordFile::kBatchRecords + 3;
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

RowPipeline::RowPipeline(int workers, const TableLayout& layout, Shape shape)
    : layout_(layout), shape_(shape) {
  // Chunks are sized by the rows a table's values usually make; a chunk
  // whose rows are longer (values of hundreds of digits) gets a larger
  // buffer then.
  const std::size_t room = frame_rows_room(layout);
  const std::size_t usual_room = usual_frame_rows_room(layout);
  const std::size_t frames = shape.frames_per_chunk > 0
                           ? static_cast<std::size_t>(shape.frames_per_chunk)
                           : std::clamp<std::size_t>(kChunkBytes / usual_room, 16, 1024);
  frames_per_chunk_ = static_cast<int>(frames);
  const std::size_t out_capacity = shape.chunk_room != 0
                                       ? std::max(shape.chunk_room, room)
                                       : frames * usual_room + room;
  const std::size_t chunk_bytes = frames * sizeof(KeptFrame) + out_capacity;
  const std::size_t ring_bytes = kRingBytes - make_record_blocks(workers, frames, shape);
  // Every worker busy with one while the walk fills the next and the
  // oldest is written, at the least.
  const std::size_t fewest = static_cast<std::size_t>(workers) + 2;
  const std::size_t count = shape.chunks > 0 ? static_cast<std::size_t>(shape.chunks)
                                             : std::max(fewest, ring_bytes / chunk_bytes);
  for (std::size_t k = 0; k < count; ++k) {
    chunks_.push_back(std::make_unique<Chunk>());
    if (!layout.text()) continue;  // use_columns() gives the buffers
    Chunk* chunk = chunks_.back().get();
    chunk->frames = std::make_unique<KeptFrame[]>(frames);
    // Left uninitialised: a chunk's pages are touched only as its rows fill
    // them.
    chunk->out = std::unique_ptr<char[]>(new char[out_capacity]);
    chunk->out_capacity = out_capacity;
  }
  queue_.reserve(count);
  workers_.reserve(static_cast<std::size_t>(workers));
  StopSignalsBlocked blocked;
  SmallThreadStacks small_stacks;
  writer_ = std::thread([this] { writer_loop(); });
  for (int w = 0; w < workers; ++w) {
    try {
      workers_.emplace_back([this] { worker_loop(); });
    } catch (const std::system_error&) {
      // No more threads (a process limit, or no memory for a stack): the
      // workers that did start share the chunks.
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
}

RowPipeline::~RowPipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  chunk_ready_.notify_all();
  for (std::thread& t : workers_) t.join();
  if (writer_.joinable()) writer_.join();
}

void RowPipeline::walk(RecordFile& file, const WalkSettings& settings, CrossoverState& crossover,
                       RunCounters& counters, TableUnit& table) {
  walk_to(file, settings, crossover, counters, &table, nullptr);
}

void RowPipeline::walk(RecordFile& file, const WalkSettings& settings, CrossoverState& crossover,
                       RunCounters& counters, ColumnSink& sink) {
  walk_to(file, settings, crossover, counters, nullptr, &sink);
}

void RowPipeline::use_columns(const ColumnRows& rows) {
  // The ring is shaped again by the bytes of a frame's values, before any
  // chunk is in use; the writer reads the ring under the mutex.
  std::size_t frame_bytes = 0;
  for (const NcColumn& column : rows.columns()) frame_bytes += nc_type_bytes(column.type);
  frame_bytes *= static_cast<std::size_t>(frame::kShotsPerFrame);
  const std::size_t frames =
      shape_.frames_per_chunk > 0 ? static_cast<std::size_t>(shape_.frames_per_chunk)
                                  : std::clamp<std::size_t>(kColumnChunkBytes / std::max<std::size_t>(frame_bytes, 1),
                                                            16, 1024);
  const std::size_t chunk_bytes = frames * (sizeof(KeptFrame) + frame_bytes);
  const std::size_t count = shape_.chunks > 0 ? static_cast<std::size_t>(shape_.chunks)
                                              : std::max(workers_.size() + 2, kColumnRingBytes / chunk_bytes);
  std::lock_guard<std::mutex> lock(mutex_);
  chunks_.resize(std::min(count, chunks_.size()));
  while (chunks_.size() < count) chunks_.push_back(std::make_unique<Chunk>());
  for (auto& chunk : chunks_) {
    if (frames != static_cast<std::size_t>(frames_per_chunk_) || !chunk->frames) {
      chunk->frames = std::make_unique<KeptFrame[]>(frames);
    }
    // As many rows as a chunk's frames can give.
    chunk->columns = std::make_unique<ColumnBlock>(
        rows.columns(), frames * static_cast<std::size_t>(frame::kShotsPerFrame));
    chunk->out.reset();
    chunk->out_capacity = 0;
  }
  frames_per_chunk_ = static_cast<int>(frames);
  queue_.reserve(chunks_.size());
  columns_ = &rows;
}

void RowPipeline::walk_to(RecordFile& file, const WalkSettings& settings,
                          CrossoverState& crossover, RunCounters& counters, TableUnit* table,
                          ColumnSink* sink) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
    table_ = table;
    sink_ = sink;
    written_shots_ = 0;
    stop_.reset();
  }
  // The records stay where they were read until their frames are
  // formatted; the reader lets go of its last block however the walk ends.
  struct Lending {
    RowPipeline* pipeline;
    RecordFile& file;
    ~Lending() {
      file.lending_done();
      std::lock_guard<std::mutex> lock(pipeline->mutex_);
      if (pipeline->reading_block_ >= 0) {
        pipeline->blocks_[static_cast<std::size_t>(pipeline->reading_block_)].holders +=
            pipeline->reading_kept_;
      }
      pipeline->reading_block_ = -1;
      pipeline->reading_kept_ = 0;
    }
  } lending{this, file};
  file.lend_buffers(RecordFile::Lender{&on_take_block, this});
  take_next_chunk();
  walk_frames(file, settings, crossover, counters,
              FrameSink{&on_kept_frame, this, /*decode_rest=*/false, stop_request_});
  if (current_->count > 0) {
    submit_current();
  } else {
    // Not submitted: it stays the ring's next chunk, which the writer
    // expects next.
    std::lock_guard<std::mutex> lock(mutex_);
    current_->state = ChunkState::kFree;
    fill_index_ = (fill_index_ + chunks_.size() - 1) % chunks_.size();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  wait_for_free(lock, chunks_.size());
  table_ = nullptr;
  sink_ = nullptr;
  if (stop_.has_value()) {
    FatalStop stop = std::move(*stop_);
    stop_.reset();
    throw stop;
  }
  // The shot total is counted by the workers, one chunk at a time.
  counters.total_shots += written_shots_;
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
  if (current_->count == frames_per_chunk_) {
    submit_current();
    take_next_chunk();
  }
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
  std::unique_lock<std::mutex> lock(mutex_);
  if (reading_block_ >= 0) {
    blocks_[static_cast<std::size_t>(reading_block_)].holders += reading_kept_;
    reading_block_ = -1;
    reading_kept_ = 0;
  }
  int free = free_block();
  if (free < 0 && current_->count > 0) {
    // The frames waiting to be formatted hold every block; those of the
    // chunk being filled go to the workers now, so that theirs come back.
    lock.unlock();
    submit_current();
    take_next_chunk();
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

void RowPipeline::release_blocks(const Chunk& chunk) {
  for (int k = 0; k < chunk.count; ++k) {
    --blocks_[static_cast<std::size_t>(chunk.frames[static_cast<std::size_t>(k)].block)].holders;
  }
}

void RowPipeline::submit_current() {
  bool wake;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    current_->state = ChunkState::kQueued;
    ++unwritten_;
    if (columns_ == nullptr && idle_workers_ == 0 && !queue_.empty()) {
      // Every worker is busy and has its next chunk waiting: the walk
      // formats this one itself rather than wait. So there is one thread
      // a CPU, and no worker sits idle while the walk formats.
      ++walk_formatted_chunks_;
      finish_chunk(lock, current_);
      lock.unlock();
      if (after_submit_) after_submit_();
      return;
    }
    queue_.push_back(current_);
    wake = idle_workers_ > 0;
  }
  if (wake) work_ready_.notify_one();
  if (after_submit_) after_submit_();
}

// Waits until `free` chunks are back, or the writer stopped; the writer
// wakes the walk only then, not for every chunk it hands back.
void RowPipeline::wait_for_free(std::unique_lock<std::mutex>& lock, std::size_t free) {
  const auto enough = [&] { return chunks_.size() - unwritten_ >= free || stop_.has_value(); };
  if (enough()) return;
  walk_wants_free_ = free;
  // The chunks the writer waits for may all be formatted already: the
  // last few make a batch only now that the walk waits.
  if (writer_waiting_ && writer_has_batch()) chunk_ready_.notify_one();
  chunk_free_.wait(lock, enough);
  walk_wants_free_ = 0;
}

// Waits until the ring's next chunk is free: the writer hands chunks back
// in order. A stopped writer stops the walk here.
void RowPipeline::take_next_chunk() {
  Chunk* next = chunks_[fill_index_].get();
  std::unique_lock<std::mutex> lock(mutex_);
  // The writer hands chunks back in order, so the next one is free when
  // any is. With the ring full the walk waits for a quarter of it.
  if (next->state != ChunkState::kFree) {
    wait_for_free(lock, std::max<std::size_t>(1, chunks_.size() / 4));
  }
  if (stop_.has_value()) {
    table_ = nullptr;
    sink_ = nullptr;
    FatalStop stop = std::move(*stop_);
    stop_.reset();
    throw stop;
  }
  next->state = ChunkState::kFilling;
  next->count = 0;
  current_ = next;
  fill_index_ = (fill_index_ + 1) % chunks_.size();
}

void RowPipeline::worker_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!stopping_ && queue_.empty()) {
      ++idle_workers_;
      work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_workers_;
    }
    if (stopping_) return;
    Chunk* chunk = queue_.front();
    queue_.erase(queue_.begin());
    finish_chunk(lock, chunk);
  }
}

// A chunk taken from the queue, or the walk's own: formatted, its record
// blocks given back, and written when it is the oldest. Called and
// returns with the lock held.
void RowPipeline::finish_chunk(std::unique_lock<std::mutex>& lock, Chunk* chunk) {
  lock.unlock();
  try {
    format_chunk(*chunk);
    lock.lock();
  } catch (const std::bad_alloc&) {
    // Memory for the chunk's rows (a larger buffer, or a block's report)
    // could not be had: the run stops, and nothing of this chunk beyond
    // what went already reaches the table.
    lock.lock();
    if (!stop_.has_value()) stop_ = out_of_memory();
    table_ = nullptr;
    sink_ = nullptr;
    chunk->out_size = chunk->given;
    chunk->shots = 0;
  }
  release_blocks(*chunk);
  if (walk_wants_block_ && free_block() >= 0) {
    lock.unlock();
    block_free_.notify_one();
    lock.lock();
  }
  chunk->state = ChunkState::kFormatted;
  if (columns_ == nullptr) {
    // Text rows are written by the thread that finishes the oldest chunk,
    // while they are still in its cache: copied into the file from
    // another CPU's, they took the kernel much longer. Those
    // finished after it, and waiting, go with it. A thread that wrote its
    // chunk's rows while forming them is the writer already.
    if (chunk->streamed || (!writing_ && chunk == chunks_[write_index_].get())) {
      write_formatted(lock);
    }
  } else if (writer_waiting_ && writer_has_batch()) {
    lock.unlock();
    chunk_ready_.notify_one();
    lock.lock();
  }
}

// Whether the writer, waiting, has enough to write: a few chunks in a row
// formatted, or every chunk submitted while the walk waits for them.
bool RowPipeline::writer_has_batch() const {
  const std::size_t batch = std::min(kWriterBatch, unwritten_);
  std::size_t ready = 0;
  while (ready < batch &&
         chunks_[(write_index_ + ready) % chunks_.size()]->state == ChunkState::kFormatted) {
    ++ready;
  }
  return ready == batch ? ready > 0 : ready == unwritten_ && ready > 0 && walk_wants_free_ != 0;
}

void RowPipeline::writer_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!stopping_ && (writing_ || chunks_[write_index_]->state != ChunkState::kFormatted)) {
      writer_waiting_ = true;
      chunk_ready_.wait(lock, [this] { return stopping_ || (!writing_ && writer_has_batch()); });
      writer_waiting_ = false;
    }
    if (stopping_) return;
    write_formatted(lock);
  }
}

// Writes the oldest chunks while they are formatted, as the one writer:
// whoever calls it holds the lock, and nobody else writes until it returns.
void RowPipeline::write_formatted(std::unique_lock<std::mutex>& lock) {
  writing_ = true;
  while (!stopping_ && chunks_[write_index_]->state == ChunkState::kFormatted) {
    Chunk* chunk = chunks_[write_index_].get();
    TableUnit* table = table_;
    ColumnSink* sink = sink_;
    lock.unlock();
    bool failed = false;
    const bool target = table != nullptr || sink != nullptr;
    if (target) {
      try {
        // The same blocks as rows written one by one; a failed one stops
        // the run as it would there.
        if (sink != nullptr) {
          sink->append(*chunk->columns);
        } else {
          table->append_records(
              std::string_view(chunk->out.get() + chunk->given, chunk->out_size - chunk->given));
        }
      } catch (const FatalStop& stop) {
        lock.lock();
        stop_ = stop;
        failed = true;
      } catch (const std::bad_alloc&) {
        lock.lock();
        stop_ = out_of_memory();
        failed = true;
      }
    }
    if (!lock.owns_lock()) lock.lock();
    if (!failed && target && !stop_.has_value()) written_shots_ += chunk->shots;
    // After a stop nothing more reaches the table: later chunks are only
    // handed back.
    if (failed || stop_.has_value()) {
      table_ = nullptr;
      sink_ = nullptr;
    }
    chunk->state = ChunkState::kFree;
    chunk->streamed = false;
    chunk->streaming_to = nullptr;
    write_index_ = (write_index_ + 1) % chunks_.size();
    --unwritten_;
    if (walk_wants_free_ != 0 &&
        (stop_.has_value() || chunks_.size() - unwritten_ >= walk_wants_free_)) {
      lock.unlock();
      chunk_free_.notify_one();
      lock.lock();
    }
  }
  writing_ = false;
}

void RowPipeline::format_chunk(Chunk& chunk) {
  if (columns_ != nullptr) {
    fill_chunk_columns(chunk);
    return;
  }
  // areod_lat is either computed for every shot or never: a fresh record
  // per chunk gives the same values as the run's one record.
  ShotValues shot;
  FrameValues frame;
  RunCounters counters;
  const std::size_t frame_room = frame_rows_room(layout_);
  char* p = chunk.out.get();
  chunk.given = 0;
  chunk.stream_at = TableUnit::kBlockSize;
  for (int k = 0; k < chunk.count; ++k) {
    const KeptFrame& kept = chunk.frames[static_cast<std::size_t>(k)];
    const auto used = static_cast<std::size_t>(p - chunk.out.get());
    if (chunk.out_capacity - used < frame_room) [[unlikely]] {
      const std::size_t capacity = 2 * chunk.out_capacity;
      auto out = std::make_unique<char[]>(capacity);
      std::memcpy(out.get(), chunk.out.get(), used);
      chunk.out = std::move(out);
      chunk.out_capacity = capacity;
      p = chunk.out.get() + used;
    }
    decode_kept_frame(kept.rec, frame);
    p = format_frame_rows(p, layout_, kept.rec, frame, kept.crossover, settings_, counters, shot);
    const auto formed = static_cast<std::size_t>(p - chunk.out.get());
    if (formed >= chunk.stream_at) stream_rows(chunk, formed);
  }
  chunk.out_size = static_cast<std::size_t>(p - chunk.out.get());
  chunk.shots = counters.total_shots;
}

// The whole blocks of a chunk's rows formed so far, when it is the oldest
// chunk not written and nobody writes: from this CPU's cache, as the
// sequential walk writes them, rather than a whole chunk later, when the
// chunk's first rows have left it. The thread is then the writer until its
// chunk is written.
void RowPipeline::stream_rows(Chunk& chunk, std::size_t formed) {
  if (!chunk.streamed) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (writing_ || table_ == nullptr || &chunk != chunks_[write_index_].get()) {
      // Not before another block is formed.
      chunk.stream_at = formed + TableUnit::kBlockSize;
      return;
    }
    writing_ = true;
    ++streamed_chunks_;
    chunk.streamed = true;
    chunk.streaming_to = table_;
  }
  if (chunk.streaming_to == nullptr) return;
  try {
    chunk.given += chunk.streaming_to->append_blocks(
        std::string_view(chunk.out.get() + chunk.given, formed - chunk.given));
    chunk.stream_at = chunk.given + TableUnit::kBlockSize;
    return;
  } catch (const FatalStop& stop) {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = stop;
    table_ = nullptr;
  }
  // As after any failed write, nothing more reaches the table (which the
  // stopped run may close at once); the chunk is only handed back. Memory
  // that cannot be had here stops the run in finish_chunk.
  chunk.streaming_to = nullptr;
}

void RowPipeline::fill_chunk_columns(Chunk& chunk) {
  ShotValues shot;
  FrameValues frame;
  RunCounters counters;
  ColumnBlock& block = *chunk.columns;
  block.clear();
  for (int k = 0; k < chunk.count; ++k) {
    const KeptFrame& kept = chunk.frames[static_cast<std::size_t>(k)];
    decode_kept_frame(kept.rec, frame);
    fill_frame_columns(block, *columns_, kept.rec, frame, kept.crossover, settings_,
                       counters, shot);
  }
  chunk.shots = counters.total_shots;
}

}  // namespace veskaron
