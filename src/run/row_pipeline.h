#ifndef VESKARON_RUN_ROW_PIPELINE_H_
#define VESKARON_RUN_ROW_PIPELINE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "record/shot.h"

namespace veskaron {

class RecordFile;
class TableLayout;
class TextUnit;

// The frame walk with the rows of kept frames computed and formatted by
// worker threads. The walk itself stays on the caller's thread (it is cheap
// and carries the crossover state from frame to frame); it hands chunks of
// kept frames, each with the record bytes and the FrameValues and
// CrossoverState it needs, to the workers, and appends the finished chunks
// to the table strictly in order, on the caller's thread. The table bytes,
// the block writes, the shot total and the point where a failed block stops
// the run are those of the sequential walk. A fixed number of chunk buffers
// is allocated once and reused.
class RowPipeline {
 public:
  RowPipeline(int workers, const TableLayout& layout);
  ~RowPipeline();
  RowPipeline(const RowPipeline&) = delete;
  RowPipeline& operator=(const RowPipeline&) = delete;

  // One data file's walk, its rows going to table.
  void walk(RecordFile& file, const WalkSettings& settings, CrossoverState& crossover,
            RunCounters& counters, TextUnit& table);

  static constexpr int kFramesPerChunk = 64;

 private:
  struct KeptFrame;
  struct Chunk;

  static void on_kept_frame(void* context, const std::uint8_t* rec, const FrameValues& frame,
                            const CrossoverState& crossover);
  void add_frame(const std::uint8_t* rec, const FrameValues& frame,
                 const CrossoverState& crossover);
  void submit_current();
  void write_finished(bool wait);
  void worker_loop();
  void format_chunk(Chunk& chunk);

  const TableLayout& layout_;
  WalkSettings settings_;  // a copy: workers may still read it after a stop
  RunCounters* counters_ = nullptr;
  TextUnit* table_ = nullptr;

  std::vector<std::unique_ptr<Chunk>> chunks_;  // a ring: head_ is the oldest in flight
  std::size_t head_ = 0;
  std::size_t in_flight_ = 0;  // queued or done, not yet written
  Chunk* current_ = nullptr;   // being filled by the walk

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable chunk_done_;
  std::vector<Chunk*> queue_;  // submitted, not yet taken by a worker
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Worker threads for this machine: its cores, at most 8; 0 means the plain
// sequential walk.
int default_row_workers();

}  // namespace veskaron

#endif  // VESKARON_RUN_ROW_PIPELINE_H_
