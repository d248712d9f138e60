// The extension behind the veskaron package: the settings, the layout and
// the walk as column values. The Python side (veskaron/__init__.py) makes
// tables, exceptions and warnings of what this hands it.

#include <pybind11/pybind11.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <Python.h>
#include <malloc.h>
#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "record/frame_layout.h"
#include "record/frame_walk.h"
#include "run/column_run.h"
#include "output/netcdf/netcdf_output.h"
#include "run/parameter_file.h"
#include "run/row_pipeline.h"
#include "run/settings.h"
#include "columns/columns.h"
#include "output/describe.h"
#include "output/netcdf/netcdf_columns.h"
#include "textio/console_unit.h"
#include "textio/text_unit.h"

namespace py = pybind11;

namespace veskaron {
namespace {

// Settings that cannot be read; veskaron.Error on the Python side.
struct SettingsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A named parameter file that is not there.
struct SettingsMissing : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using OptionValues = std::vector<std::pair<std::string, std::string>>;

// The defaults, or the parameter file at prm; then the options in order,
// each by its catalogue name and its text, as the command line gives them.
RunParameters make_parameters(const std::optional<std::string>& prm, const OptionValues& options) {
  RunParameters p;
  if (prm) {
    std::string shown, err;
    ConsoleUnit quiet(ByteSink{-1, &shown});
    const ParameterFileRead read = read_parameter_file(p, quiet, ByteSink{-1, &err}, *prm);
    std::string line = err.substr(0, err.find('\n'));
    if (line.starts_with("veskaron: ")) line.erase(0, 10);
    if (read == ParameterFileRead::kMissing) throw SettingsMissing(*prm);
    if (read == ParameterFileRead::kDamaged) throw SettingsError(line);
  }
  for (const auto& [name, text] : options) {
    const SettingOption* option = nullptr;
    for (const SettingOption& o : kSettingOptions) {
      if (o.name == name) option = &o;
    }
    if (option == nullptr) throw SettingsError("no such setting: " + name);
    if (const std::optional<std::string> reason = option->apply(text, p)) {
      throw SettingsError(name + "=" + text + ": expected " + *reason);
    }
  }
  prepare_parameters(p);
  return p;
}

const char* dtype_of(NcType type) {
  switch (type) {
    case NcType::kDouble: return "float64";
    case NcType::kInt8: return "int8";
    case NcType::kUInt8: return "uint8";
    case NcType::kInt16: return "int16";
    case NcType::kUInt16: return "uint16";
    case NcType::kInt32: return "int32";
    case NcType::kUInt32: return "uint32";
    case NcType::kInt64: return "int64";
  }
  return "float64";
}

py::object attribute_value(const NcAttribute& a) {
  return a.is_real ? py::object(py::float_(a.real)) : py::object(py::str(a.text));
}

py::dict trajectory_variable(const NcTrajectoryVariable& v) {
  py::dict attrs;
  if (!v.cf_role.empty()) attrs["cf_role"] = std::string(v.cf_role);
  attrs["long_name"] = std::string(v.long_name);
  if (!v.sample_dimension.empty()) attrs["sample_dimension"] = std::string(v.sample_dimension);
  py::dict variable;
  variable["name"] = std::string(v.name);
  variable["length_dimension"] = std::string(v.length_dimension);
  variable["attrs"] = attrs;
  return variable;
}

// The columns as the netCDF table defines them, its other variables and
// its attributes, from the writer's own descriptions: the one source of
// read()'s arrays and of to_xarray(). history names `command`.
py::dict layout_of(const RunParameters& p, const std::string& command) {
  py::list columns;
  const ColumnRows rows(p.group_enabled);
  std::size_t k = 0;
  for (const Column& c : kColumns) {
    if (!p.group_enabled[static_cast<std::size_t>(c.group - 1)]) continue;
    const NcColumn& nc = rows.columns()[k++];
    // In the order the writer puts them.
    const std::pair<const char*, const std::string*> texts[] = {
        {"standard_name", &nc.standard_name}, {"long_name", &nc.long_name},
        {"units", &nc.units},                 {"comment", &nc.comment},
        {"column_name", &nc.column_name},     {"C_format", &nc.c_format},
        {"coordinates", &nc.coordinates},     {"grid_mapping", &nc.grid_mapping},
    };
    py::dict attrs;
    for (const auto& [name, text] : texts) {
      if (!text->empty()) attrs[name] = *text;
    }
    py::dict column;
    column["name"] = std::string(c.name);
    column["variable"] = nc.name;
    column["group"] = c.group;
    column["dtype"] = dtype_of(nc.type);
    column["decimals"] = c.decimals;
    column["attrs"] = attrs;
    column["fill"] = nc.integer_fill ? py::object(py::int_(*nc.integer_fill)) : py::object(py::none());
    columns.append(column);
  }
  py::list containers;
  for (const NcContainer& container : rows.containers()) {
    py::dict attrs;
    for (const NcAttribute& a : container.attributes) attrs[a.name.c_str()] = attribute_value(a);
    containers.append(py::make_tuple(container.name, attrs));
  }
  py::list settings;
  for (const NcSetting& s : parameter_settings(p)) {
    settings.append(py::make_tuple(s.name, s.is_real ? py::object(py::float_(s.real))
                                                     : py::object(py::str(s.text))));
  }
  NcOptions options;
  options.program = "veskaron";
  options.version = VESKARON_VERSION;
  options.run_time = std::time(nullptr);
  options.command_line = command;
  options.attributes = rows.attributes();
  py::list file_attributes;
  for (const NcAttribute& a : nc_file_attributes(options)) {
    file_attributes.append(py::make_tuple(a.name, attribute_value(a)));
  }
  py::dict layout;
  layout["row_size"] = trajectory_variable(kRowSizeVariable);
  layout["trajectory_name"] = trajectory_variable(kTrajectoryNameVariable);
  layout["label_version"] = trajectory_variable(kLabelVersionVariable);
  layout["file_attributes"] = file_attributes;
  layout["columns"] = columns;
  layout["containers"] = containers;
  layout["settings"] = settings;
  layout["version"] = VESKARON_VERSION;
  return layout;
}

// One column's values, handed to numpy when done. A large one is mapped
// on its own, so that it grows without a copy and the sink can make its
// pages ready ahead of the rows; a small one comes from malloc, so that
// many small reads stay small.
//
// Where the walk runs alone on its thread, every column past a megabyte is
// mapped, so that none has its pages first touched by that thread. Beside
// workers, the pages of the columns below the larger bound are touched by
// their writer, which shares the kernel's work with the populating thread.
inline constexpr std::size_t kMappedAlone = 1 << 20;
inline constexpr std::size_t kMappedBesideWorkers = 8 << 20;
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { release(); }

  void* data() const { return data_; }
  bool mapped() const { return mapped_; }
  // Room for `bytes`, the first `used` of them kept; mapped from
  // `mapped_from` bytes on.
  void resize(std::size_t bytes, std::size_t used, std::size_t mapped_from) {
    bytes = std::max<std::size_t>(bytes, 1);
    if (bytes < mapped_from && !mapped_) {
      void* p = std::realloc(data_, bytes);
      if (p == nullptr) throw std::bad_alloc();
      data_ = p;
      size_ = bytes;
      return;
    }
    const std::size_t size = (bytes + kPage - 1) / kPage * kPage;
    void* p = mapped_ ? ::mremap(data_, size_, size, MREMAP_MAYMOVE)
                      : ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (!mapped_) {
      if (used > 0) std::memcpy(p, data_, used);
      std::free(data_);
    }
    data_ = p;
    size_ = size;
    mapped_ = true;
  }
  // Gives back the room past `bytes`.
  void shrink(std::size_t bytes) {
    if (!mapped_) {
      if (void* p = std::realloc(data_, std::max<std::size_t>(bytes, 1))) data_ = p;
      return;
    }
    const std::size_t size = std::max<std::size_t>((bytes + kPage - 1) / kPage * kPage, kPage);
    if (size < size_ && ::mremap(data_, size_, size, 0) != MAP_FAILED) size_ = size;
  }
  // The values as a numpy array's base, which frees them.
  py::capsule release_to_python() {
    auto* owned = new Buffer;
    std::swap(owned->data_, data_);
    std::swap(owned->size_, size_);
    std::swap(owned->mapped_, mapped_);
    return py::capsule(owned, [](void* b) { delete static_cast<Buffer*>(b); });
  }

 private:
  static constexpr std::size_t kPage = 4096;
  void release() {
    if (mapped_) {
      ::munmap(data_, size_);
    } else {
      std::free(data_);
    }
    data_ = nullptr;
  }
  void* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

// Copies n bytes into an array that the walk does not read again, without
// first loading its cache lines: each line is written whole, once. What is
// stored so is ordered before later stores only by finish_streaming().
inline void copy_streaming(char* to, const char* from, std::size_t n) {
#if defined(__SSE2__)
  const std::size_t head = (16 - (reinterpret_cast<std::uintptr_t>(to) & 15)) & 15;
  if (n >= head + 64) {
    std::memcpy(to, from, head);
    to += head;
    from += head;
    n -= head;
    for (; n >= 64; n -= 64, to += 64, from += 64) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
      _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
    }
  }
#endif
  std::memcpy(to, from, n);
}
inline void finish_streaming() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// The column buffers of up to `capacity` rows: pages are touched only as
// rows fill them.
struct Chunk {
  std::vector<std::unique_ptr<Buffer>> buffers;
  std::vector<std::size_t> bytes;  // of one value
  std::size_t capacity = 0;
  std::size_t rows = 0;
  std::vector<std::string> files, versions;
  std::vector<std::int64_t> file_rows;
  std::vector<std::string> diagnostics;

  std::size_t mapped_from;

  Chunk(std::span<const NcColumn> columns, std::size_t rows_wanted, std::size_t mapped_from)
      : mapped_from(mapped_from) {
    for (const NcColumn& c : columns) {
      bytes.push_back(nc_type_bytes(c.type));
      buffers.push_back(std::make_unique<Buffer>());
    }
    grow(std::max<std::size_t>(rows_wanted, 1));
  }
  void grow(std::size_t wanted) {
    if (wanted <= capacity) return;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      buffers[i]->resize(wanted * bytes[i], rows * bytes[i], mapped_from);
    }
    capacity = wanted;
  }
  // Gives back what rows do not use.
  void fit() {
    for (std::size_t i = 0; i < buffers.size(); ++i) buffers[i]->shrink(rows * bytes[i]);
  }
};

// The most rows a data file of `size` bytes can give: 20 a frame record.
std::size_t rows_bound(std::int64_t size) {
  if (size < 0) return 0;
  const std::int64_t frames =
      std::min<std::int64_t>(size / static_cast<std::int64_t>(kRecordSize) - (kFirstFrameRecord - 1),
                             kFrameLimit);
  return frames <= 0 ? 0 : static_cast<std::size_t>(frames) * frame::kShotsPerFrame;
}

// The run's rows, whole or in chunks of at most chunk_rows, handed from the
// walk's threads to the caller. A chunk waits until the caller takes it,
// so that memory holds one chunk being filled and one handed over.
class ArraySink final : public ColumnRunSink {
 public:
  // walk_alone: the walk has no workers, and its thread no time to spare.
  ArraySink(const RunParameters& p, std::size_t chunk_rows, bool walk_alone)
      : rows_(p.group_enabled), chunk_rows_(chunk_rows), walk_alone_(walk_alone) {
    std::size_t row_bytes = 0;
    for (const NcColumn& c : rows_.columns()) row_bytes += nc_type_bytes(c.type);
    if (row_bytes > 0) {
      window_rows_ = std::max<std::size_t>(kWindowBytes / row_bytes, 4096);
      populator_ = std::thread([this] { populate_loop(); });
    }
  }
  ~ArraySink() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_populating_ = true;
      changed_.notify_all();
    }
    if (populator_.joinable()) populator_.join();
  }

  void begin_file(std::string_view name, std::string_view version, std::int64_t size) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!current_) current_ = new_chunk();
    if (chunk_rows_ == 0) {
      idle_populator(lock);
      current_->grow(current_->rows + rows_bound(size));
    }
    current_->files.emplace_back(name);
    current_->versions.emplace_back(version);
    current_->file_rows.push_back(0);
  }

  void append(const ColumnBlock& block) override {
    std::size_t from = 0;
    while (from < block.rows()) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (cancelled_) return;
      if (!current_) current_ = new_chunk();
      Chunk& c = *current_;
      if (c.files.empty()) {
        // A data file's rows that go on in a new chunk.
        c.files.push_back(last_file_);
        c.versions.push_back(last_version_);
        c.file_rows.push_back(0);
      }
      if (c.rows == c.capacity) {
        idle_populator(lock);
        c.grow(std::max(c.capacity * 2, c.rows + block.rows()));
      }
      const std::size_t n = std::min(block.rows() - from, c.capacity - c.rows);
      lock.unlock();
      for (std::size_t i = 0; i < c.buffers.size(); ++i) {
        char* to = static_cast<char*>(c.buffers[i]->data()) + c.rows * c.bytes[i];
        const char* values = static_cast<const char*>(block.data(i)) + from * c.bytes[i];
        if (walk_alone_) {
          copy_streaming(to, values, n * c.bytes[i]);
        } else {
          std::memcpy(to, values, n * c.bytes[i]);
        }
      }
      if (walk_alone_) finish_streaming();
      lock.lock();
      c.rows += n;
      c.file_rows.back() += static_cast<std::int64_t>(n);
      from += n;
      if (populator_waiting_) changed_.notify_all();
      if (chunk_rows_ != 0 && c.rows == chunk_rows_) hand_over(lock);
    }
  }

  void diagnostic(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    diagnostics_.emplace_back(text);
  }

  // The walk is over: what is left is the last chunk.
  void finish(ColumnRunOutcome outcome) {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_populator(lock);
    if (current_ || !diagnostics_.empty() || ready_.empty()) {
      if (!current_) current_ = new_chunk();
      ready_.push_back(take_current());
    }
    outcome_ = std::move(outcome);
    finished_ = true;
    stop_populating_ = true;
    changed_.notify_all();
  }

  void cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }

  // The next chunk, or nullptr once the walk is over and every chunk
  // taken; waits at most `wait`, then returns nullptr with *timed_out.
  std::unique_ptr<Chunk> next(std::chrono::milliseconds wait, bool* timed_out) {
    std::unique_lock<std::mutex> lock(mutex_);
    *timed_out = !changed_.wait_for(lock, wait, [&] { return !ready_.empty() || finished_; });
    if (ready_.empty()) return nullptr;
    std::unique_ptr<Chunk> c = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    return c;
  }
  bool finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_ && ready_.empty();
  }
  const ColumnRunOutcome& outcome() const { return outcome_; }
  const ColumnRows& rows() const { return rows_; }

 private:
  std::unique_ptr<Chunk> new_chunk() {
    return std::make_unique<Chunk>(rows_.columns(), chunk_rows_,
                                   walk_alone_ ? kMappedAlone : kMappedBesideWorkers);
  }
  // The memory the rows go to next is made ready on a thread of its own,
  // a window ahead of them: the first touch of each page costs the walk
  // more time than its rows do. A page the rows reach first is simply
  // touched by them; the window stays a few megabytes.
  static constexpr std::size_t kWindowBytes = 8 << 20;
  void populate_loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    const Chunk* chunk = nullptr;
    std::size_t done = 0;
    for (;;) {
      populator_waiting_ = true;
      changed_.wait(lock, [&] {
        if (stop_populating_) return true;
        if (!current_) return false;
        if (current_.get() != chunk) return true;
        // In steps of half the window: a step of a few pages costs the
        // system call more than its pages.
        return done < std::min(current_->capacity, current_->rows + window_rows_ / 2);
      });
      populator_waiting_ = false;
      if (stop_populating_) return;
      if (current_.get() != chunk) {
        chunk = current_.get();
        done = chunk->rows;
      }
      const std::size_t from = std::max(done, chunk->rows);
      const std::size_t to = std::min(chunk->capacity, chunk->rows + window_rows_);
      if (from >= to) {
        done = from;
        continue;
      }
      std::vector<std::pair<void*, std::size_t>> ranges;
      for (std::size_t i = 0; i < chunk->buffers.size(); ++i) {
        if (!chunk->buffers[i]->mapped()) continue;
        auto* base = static_cast<char*>(chunk->buffers[i]->data());
        const auto begin = reinterpret_cast<std::uintptr_t>(base + from * chunk->bytes[i]) & ~std::uintptr_t{4095};
        const auto end = reinterpret_cast<std::uintptr_t>(base + to * chunk->bytes[i]);
        if (end > begin) ranges.emplace_back(reinterpret_cast<void*>(begin), end - begin);
      }
      populating_ = true;
      lock.unlock();
      for (const auto& [at, bytes] : ranges) ::madvise(at, bytes, MADV_POPULATE_WRITE);
      lock.lock();
      populating_ = false;
      done = to;
      changed_.notify_all();
    }
  }
  // The chunk's buffers may move or go: the populator lets go of them.
  void idle_populator(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [&] { return !populating_; });
  }

  std::unique_ptr<Chunk> take_current() {
    std::unique_ptr<Chunk> c = std::move(current_);
    if (!c->files.empty()) {
      last_file_ = c->files.back();
      last_version_ = c->versions.back();
    }
    c->diagnostics = std::move(diagnostics_);
    diagnostics_.clear();
    if (chunk_rows_ == 0) c->fit();
    return c;
  }
  void hand_over(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [&] { return (ready_.empty() && !populating_) || cancelled_; });
    if (cancelled_) return;
    ready_.push_back(take_current());
    changed_.notify_all();
  }

  const ColumnRows rows_;
  const std::size_t chunk_rows_;
  const bool walk_alone_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<Chunk> current_;
  std::deque<std::unique_ptr<Chunk>> ready_;
  std::vector<std::string> diagnostics_;
  std::string last_file_, last_version_;
  bool cancelled_ = false;
  bool finished_ = false;
  ColumnRunOutcome outcome_;
  std::size_t window_rows_ = 0;
  bool populating_ = false;
  bool populator_waiting_ = false;
  bool stop_populating_ = false;
  std::thread populator_;
};

const char* end_name(ColumnRunEnd end) {
  switch (end) {
    case ColumnRunEnd::kDone: return "done";
    case ColumnRunEnd::kCannotOpen: return "open";
    case ColumnRunEnd::kNotData: return "not_data";
    case ColumnRunEnd::kCutShort: return "cut_short";
    case ColumnRunEnd::kFatal: return "fatal";
    case ColumnRunEnd::kStopped: return "stopped";
  }
  return "fatal";
}

// One read: the walk on a thread of its own (it never takes the GIL), the
// caller taking its chunks. The caller's thread waits with the GIL released
// and looks at Python's signals between waits: a KeyboardInterrupt stops
// the walk at the next frame and is raised once the walk has ended.
class Reader {
 public:
  Reader(std::vector<std::string> files, bool list, const std::optional<std::string>& prm,
         const OptionValues& options, std::size_t chunk_rows, int workers) {
    ColumnRunRequest request;
    request.params = make_parameters(prm, options);
    request.files = std::move(files);
    request.list = list;
    request.row_workers = workers;
    request.stop = &stop_;
    sink_ = std::make_unique<ArraySink>(request.params, chunk_rows, workers <= 0);
    thread_ = std::thread([this, request = std::move(request)] {
      ColumnRunOutcome outcome;
      try {
        outcome = run_columns(request, *sink_);
      } catch (const std::bad_alloc&) {
        outcome.end = ColumnRunEnd::kFatal;
        outcome.error = kErrorNoMemory;
        outcome.name = "memory";
        outcome.message = "out of memory";
      } catch (const std::exception& e) {
        outcome.end = ColumnRunEnd::kFatal;
        outcome.message = e.what();
      }
      sink_->finish(std::move(outcome));
    });
  }
  Reader(const Reader&) = delete;
  ~Reader() { stop(); }

  // The next chunk as a dict, or None after the last.
  py::object next() {
    std::unique_ptr<Chunk> chunk;
    {
      py::gil_scoped_release released;
      for (;;) {
        bool timed_out = false;
        chunk = sink_->next(std::chrono::milliseconds(20), &timed_out);
        if (chunk || !timed_out) break;
        py::gil_scoped_acquire held;
        if (PyErr_CheckSignals() != 0) {
          // The exception stays set while the walk ends.
          {
            py::gil_scoped_release again;
            stop();
          }
          throw py::error_already_set();
        }
      }
    }
    if (!chunk) return py::none();
    return to_python(std::move(chunk));
  }

  void stop() {
    stop_.store(1);
    sink_->cancel();
    if (thread_.joinable()) {
      thread_.join();
      // The walk's threads freed their memory into malloc's arenas, one a
      // thread; given back, many reads in one process keep it flat.
      ::malloc_trim(0);
    }
  }

 private:
  py::dict to_python(std::unique_ptr<Chunk> chunk) {
    py::list arrays;
    const auto columns = sink_->rows().columns();
    for (std::size_t i = 0; i < chunk->buffers.size(); ++i) {
      void* data = chunk->buffers[i]->data();
      py::capsule owner = chunk->buffers[i]->release_to_python();
      const auto item = static_cast<py::ssize_t>(chunk->bytes[i]);
      arrays.append(py::array(py::dtype(dtype_of(columns[i].type)),
                              {static_cast<py::ssize_t>(chunk->rows)}, {item}, data, owner));
    }
    py::dict d;
    d["columns"] = arrays;
    py::list files, versions;
    for (const std::string& f : chunk->files) files.append(py::bytes(f));
    for (const std::string& v : chunk->versions) versions.append(py::bytes(v));
    d["files"] = files;
    d["label_versions"] = versions;
    d["file_rows"] = chunk->file_rows;
    d["diagnostics"] = chunk->diagnostics;
    if (sink_->finished()) {
      const ColumnRunOutcome& o = sink_->outcome();
      py::dict end;
      end["kind"] = end_name(o.end);
      end["name"] = py::bytes(o.name);
      end["message"] = o.message;
      end["error"] = o.error;
      end["rows"] = o.rows;
      d["end"] = end;
    } else {
      d["end"] = py::none();
    }
    return d;
  }

  std::atomic<int> stop_{0};
  std::unique_ptr<ArraySink> sink_;
  std::thread thread_;
};

}  // namespace
}  // namespace veskaron

PYBIND11_MODULE(_veskaron, m) {
  using namespace veskaron;
  m.doc() = "The walk of QUAV data files as column values (see the veskaron package).";
  static py::exception<SettingsError> error(m, "Error", PyExc_ValueError);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const SettingsError& e) {
      PyErr_SetString(error.ptr(), e.what());
    } catch (const SettingsMissing& e) {
      const auto name = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefault(e.what()));
      PyErr_SetObject(PyExc_FileNotFoundError,
                      py::make_tuple(ENOENT, std::strerror(ENOENT), name).ptr());
    }
  });
  m.def(
      "setting_options",
      [] {
        py::list options;
        for (const SettingOption& o : kSettingOptions) {
          options.append(py::make_tuple(std::string(o.name), std::string(o.value),
                                        std::string(o.lines), std::string(o.help)));
        }
        return options;
      },
      "The catalogue's options: (name, value, lines, help).");
  m.def(
      "layout",
      [](const std::optional<std::string>& prm, const OptionValues& options,
         const std::string& command) { return layout_of(make_parameters(prm, options), command); },
      py::arg("settings"), py::arg("options"), py::arg("command") = "veskaron",
      "The columns, variables and attributes of a read with these settings.");
  m.def(
      "describe",
      [](const std::optional<std::string>& prm, const OptionValues& options,
         const std::string& format) {
        const std::optional<TableFormat> f = table_format_named(format);
        if (!f) throw SettingsError("format=" + format + ": expected fixed, csv, tsv or netcdf");
        const RunParameters p = make_parameters(prm, options);
        return describe_layout(TableLayout(p.group_enabled, *f), p.header_lines);
      },
      "--describe's JSON text.");
  m.def(
      "data_files_text",
      [](const std::vector<std::string>& names, const std::vector<std::string>& versions) {
        return nc_data_files_text(names, versions);
      },
      "The netCDF table's data_files attribute.");
  m.def(
      "default_workers",
      // One worker would share its CPUs with the walk, the writer and the
      // sink's populating thread: on two CPUs the walk runs alone on one
      // and the pages are made ready on the other.
      [] {
        const int workers = default_row_workers();
        return workers == 1 ? 0 : workers;
      },
      "The walk's worker threads by default.");
  py::class_<Reader>(m, "Reader")
      .def(py::init<std::vector<std::string>, bool, const std::optional<std::string>&,
                    const OptionValues&, std::size_t, int>(),
           py::arg("files"), py::arg("list"), py::arg("settings"), py::arg("options"),
           py::arg("chunk_rows"), py::arg("workers"))
      .def("next", &Reader::next, "The next chunk as a dict, None after the last.")
      .def(
          "stop",
          [](Reader& r) {
            py::gil_scoped_release released;
            r.stop();
          },
          "Ends the walk at the next frame and waits for it.");
}
