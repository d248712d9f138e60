#ifndef VESKARON_RUN_ROW_PIPELINE_H_
#define VESKARON_RUN_ROW_PIPELINE_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/ordered_ring.h"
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
// and carries the crossover state from frame to frame); it fills parcels of
// kept frames, each with the CrossoverState it needs and its record where
// the file's read put it (the pipeline lends the record reader its buffers
// and takes each back once the frames read into it are formatted), and an
// ordered ring (pipeline/ordered_ring.h) passes them to the workers, which
// decode the frame's own values from the record again, and hands the
// finished parcels to the table strictly in order. How rows are formed
// and handed on is chosen once: text rows, written by the thread that
// finishes the oldest parcel and streamed while it is formed, or column
// values, appended on a thread of their own. When every worker is busy and
// has its next parcel waiting, the walk formats the text parcel it filled
// itself. The table bytes, the block writes, the shot total and the point
// where a failed block stops the run are those of the sequential walk: a
// failed block stops the walk and the stop is raised on the caller's
// thread, before anything more is shown; any other exception on a worker
// reaches the caller the same way.
// A fixed number of parcel buffers is allocated once and reused: parcels
// of about kParcelBytes of rows, as many as kRingBytes hold.
//
// The threads keep the stop signals blocked, so that a signal reaches the
// walk's thread and interrupts its waits; the walk ends at a frame boundary
// and every parcel formed up to there is still written.
class RowPipeline final : private OrderedRing::Client {
 public:
  // Starts as many of `workers` worker threads as the system lets start
  // (workers_started()). Throws std::bad_alloc when the buffers cannot be
  // had. A pipeline with no worker started must not walk.
  RowPipeline(int workers, const TableLayout& layout);

  // The pipeline's shape; a 0 takes the size that follows from the layout
  // and the workers. Tests force tiny rings and parcels through it, a
  // parcel_room too small for the rows, for the path where a parcel's rows
  // outgrow their buffer, and fewer record blocks than a parcel's frames
  // span (at least 2).
  struct Shape {
    int frames_per_parcel = 0;
    int parcels = 0;
    std::size_t parcel_room = 0;
    int record_blocks = 0;
  };
  RowPipeline(int workers, const TableLayout& layout, Shape shape);
  ~RowPipeline();

  // A pipeline with at least one worker, or nullptr when the threads or
  // their memory cannot be had: the walk then runs on the caller's thread.
  static std::unique_ptr<RowPipeline> start(int workers, const TableLayout& layout);

  int workers_started() const { return ring_->workers(); }
  // What ends a walk between two frames once it is no longer 0: the
  // process's stop signal unless a caller (a library run) gives its own.
  void set_stop(const std::atomic<int>* stop) { stop_request_ = stop; }
  RowPipeline(const RowPipeline&) = delete;
  RowPipeline& operator=(const RowPipeline&) = delete;

  // One data file's walk, its rows going to table.
  void walk(RecordFile& file, const WalkSettings& settings, CrossoverState& crossover,
            RunCounters& counters, TableUnit& table);

  // Rows as column values, the form of a netCDF layout's pipeline, which
  // has no parcel buffers before this: before the first walk.
  void use_columns(const ColumnRows& rows);
  // One data file's walk, its rows going to sink as column blocks, one a
  // parcel, in order, on the writer thread.
  void walk(RecordFile& file, const WalkSettings& settings, CrossoverState& crossover,
            RunCounters& counters, ColumnSink& sink);

  // Rows a parcel is sized for, and the memory of the whole ring: big
  // parcels mean few hand-overs, a deep ring lets the workers run ahead
  // while a write waits.
  static constexpr std::size_t kParcelBytes = 256 * 1024;
  static constexpr std::size_t kRingBytes = 8 * 1024 * 1024;
  // The same for rows as column values, counted in bytes of values and
  // frames: unlike text, a parcel's block is touched whole by every parcel
  // of rows, so the ring's every byte is resident.
  static constexpr std::size_t kColumnParcelBytes = 128 * 1024;
  static constexpr std::size_t kColumnRingBytes = 2 * 1024 * 1024;
  int frames_per_parcel() const { return frames_per_parcel_; }
  int parcel_count() const { return static_cast<int>(parcels_.size()); }
  int record_block_count() const;
  // Parcels whose rows went to the table while they were formed.
  std::int64_t streamed_parcels() const { return ring_->claimed(); }
  // Parcels the walk formatted itself, every worker being busy.
  std::int64_t walk_formatted_parcels() const { return ring_->producer_processed(); }
  // Formatted parcels in a row that wake a waiting writer thread.
  static constexpr std::size_t kWriterBatch = 4;
  // Called on the walk's thread once each parcel it filled is handed on or
  // formatted; before a walk. Tests hold the walk there until the workers
  // are where they want them.
  void after_each_submit(std::function<void()> hook) { after_submit_ = std::move(hook); }
  // Called on the thread that forms each parcel, before it does; before a
  // walk. Tests throw from it.
  void before_each_parcel(std::function<void()> hook) { before_parcel_ = std::move(hook); }

 private:
  struct KeptFrame;
  struct Parcel;
  struct RecordBlock;
  class RowsForm;
  class TextRows;
  class ColumnValues;

  // The ring's client: a parcel formed, its record blocks given back, and
  // its rows handed on.
  void process(std::size_t slot) override;
  void let_go(std::size_t slot) noexcept override;
  void hand_over(std::size_t slot) override;

  static void on_kept_frame(void* context, const std::uint8_t* rec, const FrameValues& frame,
                            const CrossoverState& crossover);
  void add_frame(const std::uint8_t* rec, const CrossoverState& crossover);
  std::size_t make_record_blocks(int workers, std::size_t frames_per_parcel, const Shape& shape);
  void make_parcels(std::size_t count, std::size_t frames);
  static std::uint8_t* on_take_block(void* context);
  std::uint8_t* take_block();
  int free_block() const;
  void submit_current();
  void take_next_parcel();
  void end_walk(bool ok);
  void walk_to(RecordFile& file, const WalkSettings& settings, CrossoverState& crossover,
               RunCounters& counters, TableUnit* table, ColumnSink* sink);

  const TableLayout& layout_;
  WalkSettings settings_;  // the walk's, for the workers to read
  Shape shape_;            // as asked for
  int frames_per_parcel_ = 0;
  std::vector<std::unique_ptr<Parcel>> parcels_;  // one a slot of the ring
  std::unique_ptr<RowsForm> form_;
  Parcel* current_ = nullptr;  // being filled by the walk
  TableUnit* table_ = nullptr;  // set while a walk writes
  ColumnSink* sink_ = nullptr;  // the same for column blocks
  std::int64_t written_shots_ = 0;  // by the one who hands over

  // The record reader's buffers, each held by the reader while it reads
  // into it and by every kept frame read into it until that is formatted.
  mutable std::mutex lending_mutex_;
  std::condition_variable block_free_;  // walk: a record block came back
  std::vector<RecordBlock> blocks_;
  int reading_block_ = -1;
  int reading_kept_ = 0;  // frames kept from it so far
  bool walk_wants_block_ = false;

  const std::atomic<int>* stop_request_ = &stop_signal;
  std::function<void()> after_submit_;
  std::function<void()> before_parcel_;
  std::unique_ptr<OrderedRing> ring_;  // last: its threads end first
};

inline constexpr int kMaxRowWorkers = 8;

// The CPUs that a cgroup's cpu.max text allows ("150000 100000": its quota
// over its period, rounded up, so 2); 0 for no limit ("max 100000") and for
// a text that is no such pair.
int cpu_max_limit(std::string_view cpu_max);

// Worker threads for the CPUs the process may run on (its affinity mask)
// and a CPU quota (0 for none): one for each CPU beside the walk's, which
// formats parcels too, at most kMaxRowWorkers; 0, the plain sequential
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
