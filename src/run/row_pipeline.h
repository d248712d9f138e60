#ifndef VESKARON_RUN_ROW_PIPELINE_H_
#define VESKARON_RUN_ROW_PIPELINE_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "record/shot.h"
#include "textio/fatal.h"

namespace veskaron {

class RecordFile;
class TableLayout;
class TextUnit;

// The frame walk with the rows of kept frames computed and formatted by
// worker threads. The walk itself stays on the caller's thread (it is cheap
// and carries the crossover state from frame to frame); it hands chunks of
// kept frames, each with the record bytes and the FrameValues and
// CrossoverState it needs, to the workers, and one writer thread appends
// the finished chunks to the table strictly in order. The table bytes, the
// block writes, the shot total and the point where a failed block stops the
// run are those of the sequential walk: a failed block stops the walk and
// the stop is raised on the caller's thread, before anything more is shown.
// A fixed number of chunk buffers is allocated once and reused.
class RowPipeline {
 public:
  // chunk_room: the room first given to a chunk's rows; 0 for room enough
  // for the rows of any table's values (tests give less, for the path where
  // a chunk's rows outgrow their buffer).
  RowPipeline(int workers, const TableLayout& layout, std::size_t chunk_room = 0);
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
  enum class ChunkState { kFree, kFilling, kQueued, kFormatted };

  static void on_kept_frame(void* context, const std::uint8_t* rec, const FrameValues& frame,
                            const CrossoverState& crossover);
  void add_frame(const std::uint8_t* rec, const FrameValues& frame,
                 const CrossoverState& crossover);
  void submit_current();
  void take_next_chunk();
  void raise_if_stopped();
  void worker_loop();
  void writer_loop();
  void format_chunk(Chunk& chunk);

  const TableLayout& layout_;
  WalkSettings settings_;  // a copy: workers may still read it after a stop

  std::vector<std::unique_ptr<Chunk>> chunks_;  // a ring, filled and written in order
  std::size_t fill_index_ = 0;                  // the walk's next chunk
  Chunk* current_ = nullptr;                    // being filled by the walk

  std::mutex mutex_;
  std::condition_variable work_ready_;   // workers: a chunk is queued
  std::condition_variable chunk_ready_;  // writer: the oldest is formatted
  std::condition_variable chunk_free_;   // walk: a chunk came back, or the writer stopped
  std::vector<Chunk*> queue_;            // queued, not yet taken by a worker
  TextUnit* table_ = nullptr;            // set while a walk writes
  std::size_t write_index_ = 0;          // the writer's next chunk
  std::size_t unwritten_ = 0;            // submitted, not yet written
  std::int64_t written_shots_ = 0;
  std::optional<FatalStop> stop_;        // a failed block, raised by the walk
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::thread writer_;
};

// Worker threads for this machine: its cores, at most 8; 0 means the plain
// sequential walk.
int default_row_workers();

}  // namespace veskaron

#endif  // VESKARON_RUN_ROW_PIPELINE_H_
