#ifndef VESKARON_RUN_ROW_PIPELINE_H_
#define VESKARON_RUN_ROW_PIPELINE_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "record/shot.h"
#include "base/fatal.h"
#include "base/stop_request.h"

namespace veskaron {

class ColumnBlock;
class ColumnRows;
class ColumnSink;
class RecordFile;
class TableLayout;
class TableUnit;

// The frame walk with the rows of kept frames computed and formatted by
// worker threads. The walk itself stays on the caller's thread (it is cheap
// and carries the crossover state from frame to frame); it hands chunks of
// kept frames, each with the CrossoverState it needs and its record where
// the file's read put it (the pipeline lends the record reader its buffers
// and takes each back once the frames read into it are formatted), to the
// workers, which decode the frame's own values from the record again. When
// every worker is busy and has its next chunk waiting, the walk formats
// the chunk it filled itself. The finished chunks reach the table strictly
// in order, one writer at a time: text rows from the thread that finishes
// the oldest chunk, column values from a writer thread. The table bytes,
// the block writes, the shot total and the point where a failed block
// stops the run are those of the sequential walk: a failed block stops the
// walk and the stop is raised on the caller's thread, before anything more
// is shown.
// A fixed number of chunk buffers is allocated once and reused: chunks of
// about kChunkBytes of rows, as many as kRingBytes hold.
//
// The threads keep the stop signals blocked, so that a signal reaches the
// walk's thread and interrupts its waits; the walk ends at a frame boundary
// and every chunk formed up to there is still written.
class RowPipeline {
 public:
  // Starts the writer and as many of `workers` worker threads as the
  // system lets start (workers_started()). Throws std::bad_alloc when the
  // buffers cannot be had and std::system_error when the writer cannot
  // start. A pipeline with no worker started must not walk.
  RowPipeline(int workers, const TableLayout& layout);

  // The pipeline's shape; a 0 takes the size that follows from the layout
  // and the workers. Tests force tiny rings and chunks through it, a
  // chunk_room too small for the rows, for the path where a chunk's rows
  // outgrow their buffer, and fewer record blocks than a chunk's frames
  // span (at least 2).
  struct Shape {
    int frames_per_chunk = 0;
    int chunks = 0;
    std::size_t chunk_room = 0;
    int record_blocks = 0;
  };
  RowPipeline(int workers, const TableLayout& layout, Shape shape);
  ~RowPipeline();

  // A pipeline with at least one worker, or nullptr when the threads or
  // their memory cannot be had: the walk then runs on the caller's thread.
  static std::unique_ptr<RowPipeline> start(int workers, const TableLayout& layout);

  int workers_started() const { return static_cast<int>(workers_.size()); }
  // What ends a walk between two frames once it is no longer 0: the
  // process's stop signal unless a caller (a library run) gives its own.
  void set_stop(const std::atomic<int>* stop) { stop_request_ = stop; }
  RowPipeline(const RowPipeline&) = delete;
  RowPipeline& operator=(const RowPipeline&) = delete;

  // One data file's walk, its rows going to table.
  void walk(RecordFile& file, const WalkSettings& settings, CrossoverState& crossover,
            RunCounters& counters, TableUnit& table);

  // Rows as column values instead of text, from now on: before the first
  // walk. The chunks' text buffers give way to column blocks; a pipeline
  // of a netCDF layout has no buffers before this.
  void use_columns(const ColumnRows& rows);
  // One data file's walk, its rows going to sink as column blocks, one a
  // chunk, in order, on the writer thread.
  void walk(RecordFile& file, const WalkSettings& settings, CrossoverState& crossover,
            RunCounters& counters, ColumnSink& sink);

  // Rows a chunk is sized for, and the memory of the whole ring: big
  // chunks mean few hand-overs, a deep ring lets the workers run ahead
  // while a write waits.
  static constexpr std::size_t kChunkBytes = 256 * 1024;
  static constexpr std::size_t kRingBytes = 8 * 1024 * 1024;
  // The same for rows as column values, counted in bytes of values and
  // frames: unlike text, a chunk's block is touched whole by every chunk
  // of rows, so the ring's every byte is resident.
  static constexpr std::size_t kColumnChunkBytes = 128 * 1024;
  static constexpr std::size_t kColumnRingBytes = 2 * 1024 * 1024;
  int frames_per_chunk() const { return frames_per_chunk_; }
  int chunk_count() const { return static_cast<int>(chunks_.size()); }
  int record_block_count() const;
  // Chunks whose rows went to the table while they were formed.
  std::int64_t streamed_chunks() const;
  // Chunks the walk formatted itself, every worker being busy.
  std::int64_t walk_formatted_chunks() const;
  // Formatted chunks in a row that wake a waiting writer thread.
  static constexpr std::size_t kWriterBatch = 4;
  // Called on the walk's thread once each chunk it filled is handed on or
  // formatted; before a walk. Tests hold the walk there until the workers
  // are where they want them.
  void after_each_submit(std::function<void()> hook) { after_submit_ = std::move(hook); }

 private:
  struct KeptFrame;
  struct Chunk;
  struct RecordBlock;
  enum class ChunkState { kFree, kFilling, kQueued, kFormatted };

  static void on_kept_frame(void* context, const std::uint8_t* rec, const FrameValues& frame,
                            const CrossoverState& crossover);
  void add_frame(const std::uint8_t* rec, const CrossoverState& crossover);
  std::size_t make_record_blocks(int workers, std::size_t frames_per_chunk, const Shape& shape);
  static std::uint8_t* on_take_block(void* context);
  std::uint8_t* take_block();
  int free_block() const;
  void release_blocks(const Chunk& chunk);
  void submit_current();
  void take_next_chunk();
  void wait_for_free(std::unique_lock<std::mutex>& lock, std::size_t free);
  void raise_if_stopped();
  void worker_loop();
  void finish_chunk(std::unique_lock<std::mutex>& lock, Chunk* chunk);
  bool writer_has_batch() const;
  void writer_loop();
  void write_formatted(std::unique_lock<std::mutex>& lock);
  void format_chunk(Chunk& chunk);
  void stream_rows(Chunk& chunk, std::size_t formed);
  void fill_chunk_columns(Chunk& chunk);
  void walk_to(RecordFile& file, const WalkSettings& settings, CrossoverState& crossover,
               RunCounters& counters, TableUnit* table, ColumnSink* sink);

  const TableLayout& layout_;
  WalkSettings settings_;  // a copy: workers may still read it after a stop
  Shape shape_;            // as asked for
  int frames_per_chunk_ = 0;

  std::vector<std::unique_ptr<Chunk>> chunks_;  // a ring, filled and written in order
  // The record reader's buffers, each held by the reader while it reads
  // into it and by every kept frame read into it until that is formatted.
  std::vector<RecordBlock> blocks_;
  int reading_block_ = -1;
  int reading_kept_ = 0;  // frames kept from it so far
  bool walk_wants_block_ = false;
  std::size_t fill_index_ = 0;                  // the walk's next chunk
  Chunk* current_ = nullptr;                    // being filled by the walk

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;   // workers: a chunk is queued
  std::condition_variable chunk_ready_;  // writer: the oldest is formatted
  std::condition_variable chunk_free_;   // walk: a chunk came back, or the writer stopped
  std::condition_variable block_free_;   // walk: a record block came back
  std::vector<Chunk*> queue_;            // queued, not yet taken by a worker
  TableUnit* table_ = nullptr;            // set while a walk writes
  ColumnSink* sink_ = nullptr;            // the same for column blocks
  const ColumnRows* columns_ = nullptr;   // rows as column values
  std::size_t write_index_ = 0;          // the writer's next chunk
  std::size_t unwritten_ = 0;            // submitted, not yet written
  // Who waits, so that nobody is woken for nothing: the workers waiting
  // for a chunk, the writer waiting for its next one, and the free chunks
  // the walk waits for (0 while it does not wait).
  int idle_workers_ = 0;
  bool writer_waiting_ = false;
  bool writing_ = false;  // somebody is writing the oldest chunks
  std::int64_t streamed_chunks_ = 0;
  std::int64_t walk_formatted_chunks_ = 0;
  std::size_t walk_wants_free_ = 0;
  std::int64_t written_shots_ = 0;
  std::optional<FatalStop> stop_;        // a failed block, raised by the walk
  const std::atomic<int>* stop_request_ = &stop_signal;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::thread writer_;
  std::function<void()> after_submit_;
};

inline constexpr int kMaxRowWorkers = 8;

// The CPUs that a cgroup's cpu.max text allows ("150000 100000": its quota
// over its period, rounded up, so 2); 0 for no limit ("max 100000") and for
// a text that is no such pair.
int cpu_max_limit(std::string_view cpu_max);

// Worker threads for the CPUs the process may run on (its affinity mask)
// and a CPU quota (0 for none): one for each CPU beside the walk's, which
// formats chunks too, at most kMaxRowWorkers; 0, the plain sequential
// walk, for one CPU.
int row_workers_for(int affinity_cpus, int quota_cpus);

// The tightest cpu.max (as cpu_max_limit counts it, 0 for none) from the
// cgroup v2 group that `groups` names (the text of /proc/self/cgroup, whose
// "0::" line gives it) up to the root of the hierarchy, each group's file
// read by read_file ("" when it cannot be read).
int cgroup_quota_cpus(std::string_view groups,
                      const std::function<std::string(const std::string&)>& read_file);

// row_workers_for this process: its affinity mask, and the tightest
// cpu.max of its cgroup v2 group and the groups above it.
int default_row_workers();

}  // namespace veskaron

#endif  // VESKARON_RUN_ROW_PIPELINE_H_
