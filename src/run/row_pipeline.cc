#include "run/row_pipeline.h"

#include <cstring>

#include "record/frame_layout.h"
#include "record/frame_walk.h"
#include "table/table_writer.h"
#include "textio/text_unit.h"

namespace veskaron {

struct RowPipeline::KeptFrame {
  std::uint8_t rec[kRecordSize];
  FrameValues frame;
  CrossoverState crossover;
};

struct RowPipeline::Chunk {
  std::unique_ptr<KeptFrame[]> frames;
  int count = 0;
  std::unique_ptr<char[]> out;
  std::size_t out_size = 0;
  bool done = false;
};

int default_row_workers() {
  unsigned cores = std::thread::hardware_concurrency();
  if (cores <= 1) return 0;
  return static_cast<int>(cores < 8 ? cores : 8);
}

RowPipeline::RowPipeline(int workers, const TableLayout& layout) : layout_(layout) {
  // Two chunks a worker keep every worker busy while the walk fills the
  // next and the oldest is written.
  std::size_t count = 2 * static_cast<std::size_t>(workers) + 1;
  std::size_t out_capacity = static_cast<std::size_t>(kFramesPerChunk) * 20 * (layout.row_width() + 2);
  for (std::size_t k = 0; k < count; ++k) {
    auto chunk = std::make_unique<Chunk>();
    chunk->frames = std::make_unique<KeptFrame[]>(kFramesPerChunk);
    chunk->out = std::make_unique<char[]>(out_capacity);
    chunks_.push_back(std::move(chunk));
  }
  queue_.reserve(count);
  for (int w = 0; w < workers; ++w) workers_.emplace_back([this] { worker_loop(); });
}

RowPipeline::~RowPipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void RowPipeline::walk(RecordFile& file, const WalkSettings& settings, CrossoverState& crossover,
                       RunCounters& counters, TextUnit& table) {
  settings_ = settings;
  counters_ = &counters;
  table_ = &table;
  head_ = 0;
  in_flight_ = 0;
  current_ = chunks_[0].get();
  current_->count = 0;
  walk_frames(file, settings, crossover, counters, FrameSink{&on_kept_frame, this});
  if (current_->count > 0) submit_current();
  while (in_flight_ > 0) write_finished(true);
}

void RowPipeline::on_kept_frame(void* context, const std::uint8_t* rec, const FrameValues& frame,
                                const CrossoverState& crossover) {
  static_cast<RowPipeline*>(context)->add_frame(rec, frame, crossover);
}

void RowPipeline::add_frame(const std::uint8_t* rec, const FrameValues& frame,
                            const CrossoverState& crossover) {
  // The shot total is the walk's: selection is cheap and needs no order.
  for (int i = 1; i <= 20; ++i) {
    if (shot_selected(rec, i, settings_)) ++counters_->total_shots;
  }
  KeptFrame& kept = current_->frames[static_cast<std::size_t>(current_->count++)];
  std::memcpy(kept.rec, rec, kRecordSize);
  kept.frame = frame;
  kept.crossover = crossover;
  if (current_->count == kFramesPerChunk) submit_current();
}

void RowPipeline::submit_current() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    current_->done = false;
    queue_.push_back(current_);
  }
  work_ready_.notify_one();
  ++in_flight_;
  // Write what is finished, and wait for the oldest when every chunk is in
  // flight, so the walk always has one to fill.
  write_finished(false);
  if (in_flight_ == chunks_.size()) write_finished(true);
  current_ = chunks_[(head_ + in_flight_) % chunks_.size()].get();
  current_->count = 0;
}

void RowPipeline::write_finished(bool wait) {
  while (in_flight_ > 0) {
    Chunk* oldest = chunks_[head_].get();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!oldest->done) {
        if (!wait) return;
        chunk_done_.wait(lock, [oldest] { return oldest->done; });
      }
    }
    head_ = (head_ + 1) % chunks_.size();
    --in_flight_;
    // May stop the run on a failed block, as the same rows written one by
    // one would.
    table_->append_records(std::string_view(oldest->out.get(), oldest->out_size));
    if (wait) return;
  }
}

void RowPipeline::worker_loop() {
  for (;;) {
    Chunk* chunk;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      chunk = queue_.front();
      queue_.erase(queue_.begin());
    }
    format_chunk(*chunk);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      chunk->done = true;
    }
    chunk_done_.notify_all();
  }
}

void RowPipeline::format_chunk(Chunk& chunk) {
  // areod_lat is either computed for every shot or never: a fresh record
  // per chunk gives the same values as the run's one record.
  ShotValues shot;
  char* p = chunk.out.get();
  for (int k = 0; k < chunk.count; ++k) {
    const KeptFrame& kept = chunk.frames[static_cast<std::size_t>(k)];
    for (int i = 1; i <= 20; ++i) {
      if (!shot_selected(kept.rec, i, settings_)) continue;
      compute_shot_values(kept.rec, i, kept.frame, kept.crossover, settings_, shot);
      p = format_row_fields(p, layout_, shot, kept.frame);
      *p++ = '\r';
      *p++ = '\n';
    }
  }
  chunk.out_size = static_cast<std::size_t>(p - chunk.out.get());
}

}  // namespace veskaron
