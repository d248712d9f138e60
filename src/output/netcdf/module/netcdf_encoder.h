#ifndef VESKARON_OUTPUT_NETCDF_MODULE_NETCDF_ENCODER_H_
#define VESKARON_OUTPUT_NETCDF_MODULE_NETCDF_ENCODER_H_

// The netCDF module's chunk encoder: the rows' chunks shuffled and
// deflated (the plane coder, plane_deflate) on threads of its own (an
// Executor, as the row pipeline's).

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "output/netcdf/module/netcdf_shuffle.h"
#include "output/netcdf/module/plane_deflate.h"
#include "output/netcdf/netcdf_table.h"
#include "pipeline/executor.h"

namespace veskaron::netcdf_module {

// One thread's means of encoding chunks: a deflater kept from chunk to chunk
// and room for the shuffled bytes. A chunk becomes a zlib stream, as the
// deflate filter stores it; libdeflate makes one about twice as fast as zlib
// at the low levels, and the filter's level parameter is only a record.
class ChunkCoder {
 public:
  ChunkCoder(CompressorPool& pool, std::size_t max_bytes) : deflater_(pool, max_bytes), shuffled_(max_bytes) {}

  // Room enough for any chunk of bytes encoded.
  static std::size_t room_for(std::size_t bytes, std::size_t size) { return PlaneDeflater::room_for(bytes, size); }

  // Encodes bytes (a whole number of values of size bytes each) into out,
  // its byte planes as *plan says (see PlaneDeflater), after making the
  // plan anew when trial is set; the encoded length, or 0 when it cannot.
  std::size_t encode(const Pipeline& pipeline, const unsigned char* in, std::size_t bytes, std::size_t size,
                     unsigned char* out, std::size_t room, PlanePlan* plan, bool trial) {
    if (!deflater_.ok()) return 0;
    std::size_t planes = 1;
    if (pipeline.shuffle && size > 1) {
      shuffle_bytes(in, size, bytes / size, shuffled_.data());
      in = shuffled_.data();
      planes = size;
    }
    if (trial) *plan = deflater_.planes_to_code(in, bytes / planes, planes);
    return deflater_.encode(in, bytes / planes, planes, *plan, out, room);
  }

 private:
  PlaneDeflater deflater_;
  std::vector<unsigned char> shuffled_;
};

// A chunk's rows of every column, gathered by the writer.
struct RowGroup {
  RowGroup(std::span<const NcColumn> columns, std::size_t rows) : values(columns, rows) {}
  ColumnBlock values;
  std::uint64_t first_row = 0;
};

// The encoder's libdeflate compressors, shared by its threads: at level 1
// most planes are coded without one, so fewer compressors than threads keep
// up with one a thread (the trial is in bench/RESULTS.md).
constexpr std::size_t kMaxCompressors = 5;

// Deflates one row group at a time, column by column, on a few threads of
// its own while the writer gathers the next; the writer waits for a group by
// encoding its remaining columns itself, so that with no threads at all
// everything is still encoded, on the writer.
class ChunkEncoder {
 public:
  ChunkEncoder(std::vector<Pipeline> pipelines, std::vector<std::size_t> sizes, int level, unsigned threads)
      : pipelines_(std::move(pipelines)),
        sizes_(std::move(sizes)),
        level_(level),
        compressors_(level, std::min<std::size_t>(threads + 1, kMaxCompressors)),
        own_(compressors_, max_bytes()) {
    // Left uninitialised: a deflated chunk touches only the pages it fills.
    for (const std::size_t size : sizes_) {
      const std::size_t room = ChunkCoder::room_for(NetcdfTable::kChunkRows * size, size);
      chunks_.push_back({std::unique_ptr<unsigned char[]>(new unsigned char[room]), room});
    }
    chunk_bytes_.assign(sizes_.size(), 0);
    plans_.assign(sizes_.size(), PlanePlan{});
    next_ = sizes_.size();  // nothing to take yet
    // A thread that cannot start (an address-space or process limit) leaves
    // its share to those that did, and to the writer.
    executor_.start(static_cast<int>(threads), [this] { work(); },
                    [this](std::exception_ptr error) { keep(std::move(error)); });
  }
  ~ChunkEncoder() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    executor_.join();
  }
  ChunkEncoder(const ChunkEncoder&) = delete;
  ChunkEncoder& operator=(const ChunkEncoder&) = delete;

  // Starts on values (kChunkRows of them in every column), which must stay
  // untouched until wait() returns; the group before must have been waited for.
  void submit(const ColumnBlock& values) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      values_ = &values;
      next_ = 0;
      pending_ = sizes_.size();
      trial_ = level_ == 1 && groups_++ % kTrialEvery == 0;
    }
    work_ready_.notify_all();
  }

  // Returns once every column of the group submitted last is encoded;
  // throws what a column's encoding threw, on whichever thread, once none
  // is still being encoded.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (pending_ > 0) {
      if (next_ < sizes_.size()) {
        const std::size_t column = next_++;
        lock.unlock();
        run_column(own_, column);
        lock.lock();
        finished();
      } else {
        group_done_.wait(lock);
      }
    }
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

  // Column c's encoded chunk, after wait(); 0 bytes when it failed.
  const unsigned char* chunk(std::size_t c) const { return chunks_[c].bytes.get(); }
  std::size_t chunk_bytes(std::size_t c) const { return chunk_bytes_[c]; }

 private:
  static std::size_t max_bytes() { return NetcdfTable::kChunkRows * 8; }

  void finished() {
    if (--pending_ == 0) group_done_.notify_all();
  }

  // The first exception of a group, for wait() to throw.
  void keep(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = std::move(error);
  }

  // A column's encoding that throws still counts as done, so that wait()
  // returns only once no thread reads the group's values.
  void run_column(ChunkCoder& coder, std::size_t c) {
    try {
      run(coder, c);
    } catch (...) {
      keep(std::current_exception());
    }
  }

  // Column c's bytes. c was taken under the mutex, after the submit() that
  // set values_, which stays until every column is done; the slots written
  // here are column c's alone.
  void run(ChunkCoder& coder, std::size_t c) {
    const std::size_t size = sizes_[c];
    chunk_bytes_[c] = coder.encode(pipelines_[c], static_cast<const unsigned char*>(values_->data(c)),
                                   NetcdfTable::kChunkRows * size, size, chunks_[c].bytes.get(), chunks_[c].room,
                                   &plans_[c], trial_);
  }

  void work() {
    // A thread whose room cannot be had leaves its share to the others and
    // the writer, as one that cannot start does.
    std::optional<ChunkCoder> made;
    try {
      made.emplace(compressors_, max_bytes());
    } catch (const std::bad_alloc&) {
      return;
    }
    ChunkCoder& coder = *made;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_ready_.wait(lock, [this] { return stopping_ || next_ < sizes_.size(); });
      if (stopping_) return;
      const std::size_t column = next_++;
      lock.unlock();
      run_column(coder, column);
      lock.lock();
      finished();
    }
  }

  const std::vector<Pipeline> pipelines_;
  const std::vector<std::size_t> sizes_;
  struct Room {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t room = 0;
  };
  std::vector<Room> chunks_;  // room for any chunk deflated
  std::vector<std::size_t> chunk_bytes_;
  // At level 1, which byte planes of each column runs and codes take (or
  // store), planned on every kTrialEvery-th group (the first included) and
  // kept until the next; column c's alone is touched by the thread encoding
  // it, and the plan depends on the values only, so the file does not
  // depend on the threads.
  static constexpr std::uint64_t kTrialEvery = 16;
  const int level_;
  std::vector<PlanePlan> plans_;
  std::uint64_t groups_ = 0;
  bool trial_ = false;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable group_done_;
  const ColumnBlock* values_ = nullptr;
  std::size_t next_ = 0;     // the next column to take, or as many as there are: none
  std::size_t pending_ = 0;  // columns not yet encoded
  bool stopping_ = false;
  std::exception_ptr error_;
  CompressorPool compressors_;  // before the coders, which use it
  ChunkCoder own_;               // the writer's, for wait()
  Executor executor_;            // last: its threads end first
};

}  // namespace veskaron::netcdf_module

#endif  // VESKARON_OUTPUT_NETCDF_MODULE_NETCDF_ENCODER_H_
