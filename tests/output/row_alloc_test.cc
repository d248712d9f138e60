// Writing rows allocates nothing once a table's buffer is in place: the
// shot step runs millions of times a file, and an allocation there would
// cost more than the row itself.
//
// The global operator new and delete below replace the library's for the
// whole test binary. They count only on a thread that has asked for it, so
// the rest of the suite pays one thread_local test per allocation.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "output/frame_rows.h"
#include "output/text/table_writer.h"
#include "quavgen/quavgen.h"
#include "record/frame_layout.h"
#include "record/frame_walk.h"
#include "record/shot.h"
#include "support/failing_alloc.h"
#include "textio/table_unit.h"

namespace {

std::atomic<long> g_news{0};
thread_local bool t_counting = false;
// FailLargeAllocations' limit.
std::atomic<std::size_t> g_fail_from{SIZE_MAX};

void* counted_alloc(std::size_t size) {
  if (t_counting) g_news.fetch_add(1, std::memory_order_relaxed);
  if (size >= g_fail_from.load(std::memory_order_relaxed)) throw std::bad_alloc();
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* counted_alloc_aligned(std::size_t size, std::align_val_t align) {
  if (t_counting) g_news.fetch_add(1, std::memory_order_relaxed);
  if (size >= g_fail_from.load(std::memory_order_relaxed)) throw std::bad_alloc();
  const std::size_t a = static_cast<std::size_t>(align);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size + a - 1) / a * a;
  void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Counts the operator new calls on this thread while it lives.
class CountNews {
 public:
  CountNews() : start_(g_news.load()) { t_counting = true; }
  ~CountNews() { t_counting = false; }
  CountNews(const CountNews&) = delete;
  CountNews& operator=(const CountNews&) = delete;
  long count() const { return g_news.load() - start_; }

 private:
  long start_;
};

}  // namespace

veskaron::testing::FailLargeAllocations::FailLargeAllocations(std::size_t bytes) {
  g_fail_from.store(bytes);
}
veskaron::testing::FailLargeAllocations::~FailLargeAllocations() { g_fail_from.store(SIZE_MAX); }

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t align) {
  return counted_alloc_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return counted_alloc_aligned(size, align);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace veskaron {
namespace {

constexpr int kFrames = 200;

// Fills file with kFrames frames of a pass and returns them: every field a
// row shows holds a typical value, and shots 4 (noise) and 13 (no return)
// are left out.
std::vector<const std::uint8_t*> add_pass(quavgen::DataFile& file) {
  std::vector<const std::uint8_t*> records;
  quavgen::Frame& d = file.defaults();
  d.set("orbit_number", 10417).set("orbit_model", 3).set("time_base", 100000000);
  d.set("reference_radius", 339000000).set("lat_partial", 120).set("lon_partial", -45);
  d.set("sc_lat_delta", 100000).set("sc_lon_delta", -3000).set("sc_radius_delta", 2000);
  d.set("lat_delta", 100000).set("lon_delta", -3000).set("areoid_radius_delta", 40);
  d.set("offnadir_angle", 250000).set("range_delay", 1200000).set("range_window", 300000);
  d.set("phase_angle", 17453).set("incidence_angle", 12000).set("emission_angle", 1200);
  d.set_list("trigger_channel", {1, 1, 1, 2, 1, 1, 1, 1, 3, 1, 1, 1, 2, 1, 1, 1, 1, 1, 4, 1});
  d.set_all("shot_class", 1).set_shot("shot_class", 4, 0);
  d.set_all("pulse_energy", 1500).set_all("reflectivity", 21000).set_all("laser_energy", 4200);
  d.set_all("pulse_width", 95).set_all("optical_width", 88).set_all("energy_count", 120);
  d.set_all("width_count", 40).set_all("range_correction", 150);
  d.set_all("background", 300).set_all("threshold_setting", 180);
  for (int j = 0; j < kFrames; ++j) {
    quavgen::Frame& f = file.add_frame();
    f.set("et_seconds", 600000000 + 2 * j).set("et_microseconds", 250000 + 37 * j);
    f.set("frame_in_orbit", 1 + j).set("packet_word", 0x4000 + j);
    f.set("frame_lat", -60000000 + 100000 * j).set("frame_lon", 137250000 - 3000 * j);
    f.set("sc_lat", -59999500 + 100000 * j).set("sc_lon", 137250800 - 3000 * j);
    f.set("sc_radius", 377000000 + 2000 * j).set("areoid_radius", 339100000 + 20 * j);
    f.set("crossover_correction", 150 + j).set("solar_hour_angle", -31416 + 35 * j);
    for (int i = 1; i <= 20; ++i) {
      f.set_shot("shot_planet_radius", i, 338600000 + 300 * i + 60 * j + (i * j) % 997);
      f.set_shot("shot_range", i, i == 13 ? 0 : 39020000 - 300 * i - 60 * j);
    }
    records.push_back(f.data());
  }
  return records;
}

struct RowContext {
  TableUnit* table;
  const TableLayout* layout;
};

void write_row(void* context, const ShotValues& shot, const FrameValues& frame) {
  auto* c = static_cast<RowContext*>(context);
  write_table_row(*c->table, *c->layout, shot, frame);
}

class RowAlloc : public ::testing::Test {
 protected:
  RowAlloc()
      : records_(add_pass(file_)),
        layout_(GroupSwitches{true, true, true, true, true, true, true, true}),
        table_(TableUnit::adopt(open("/dev/null", O_WRONLY), "null")) {
    settings_.areodetic_switch = true;
    crossover_.lat_partial = 120e-9;
    crossover_.lon_partial = -45e-9;
    crossover_.crossover = 1.5;
    crossover_.crossover_change = 0.01;
    // The first row puts the table's buffer in place.
    decode(0);
    compute_shot_values(records_[0], 1, frame_, crossover_, settings_, shot_);
    write_table_row(table_, layout_, shot_, frame_);
  }

  void decode(int j) {
    const std::uint8_t* rec = records_[static_cast<std::size_t>(j)];
    decode_frame_position(rec, frame_);
    frame_.hx = frame::raw_orbit_model(rec);
    decode_frame_rest(rec, frame_);
  }

  quavgen::DataFile file_;  // frames stay in place: records_ points into them
  std::vector<const std::uint8_t*> records_;
  TableLayout layout_;
  TableUnit table_;
  WalkSettings settings_;
  CrossoverState crossover_;
  FrameValues frame_;
  ShotValues shot_;
};

TEST_F(RowAlloc, CounterSeesAnAllocation) {
  CountNews news;
  void* p = ::operator new(16);
  ::operator delete(p);
  EXPECT_EQ(news.count(), 1);
}

TEST_F(RowAlloc, ShotStepOfManyFramesAllocatesNothing) {
  RowContext context{&table_, &layout_};
  const RowSink sink{&write_row, &context};
  RunCounters counters;
  long news = 0;
  for (int j = 0; j < kFrames; ++j) {
    decode(j);
    CountNews count;
    process_shots(records_[static_cast<std::size_t>(j)], frame_, crossover_, settings_, counters,
                  shot_, sink);
    news += count.count();
  }
  // Thousands of rows, several 64 KiB blocks of 260-character rows.
  EXPECT_EQ(counters.total_shots, kFrames * 18);
  EXPECT_EQ(news, 0);
}

// A frame's rows made straight into the table's buffer, as the sequential
// walk makes them, with all groups and with group 1 alone, fixed and
// separated.
TEST_F(RowAlloc, FrameRowsAllocateNothing) {
  const TableLayout group1(GroupSwitches{true, false, false, false, false, false, false, false});
  const GroupSwitches all{true, true, true, true, true, true, true, true};
  const TableLayout csv(all, TableFormat::kCsv);
  const TableLayout tsv(all, TableFormat::kTsv);
  const TableLayout csv1(group1.groups(), TableFormat::kCsv);
  for (const TableLayout* layout :
       {static_cast<const TableLayout*>(&layout_), &group1, &csv, &tsv, &csv1}) {
    // The room for a frame of the longest separated rows is put in place
    // once.
    table_.reserve(frame_rows_room(*layout));
    WalkSettings settings = settings_;
    settings.needs = layout->shot_needs();
    RunCounters counters;
    long news = 0;
    for (int j = 0; j < kFrames; ++j) {
      decode(j);
      CountNews count;
      char* start = table_.reserve(frame_rows_room(*layout));
      char* end = format_frame_rows(start, *layout, records_[static_cast<std::size_t>(j)], frame_,
                                    crossover_, settings, counters, shot_);
      table_.end_records_at(end);
      news += count.count();
    }
    EXPECT_EQ(counters.total_shots, kFrames * 18);
    EXPECT_EQ(news, 0);
  }
}

// The same rows as column values, as a netCDF table's walk fills them.
TEST_F(RowAlloc, FrameColumnsAllocateNothing) {
  const ColumnRows rows(layout_.groups());
  ColumnBlock block(rows.columns(), 64 * 20);
  RunCounters counters;
  long news = 0;
  for (int j = 0; j < kFrames; ++j) {
    decode(j);
    if (block.capacity() - block.rows() < 20) block.clear();
    CountNews count;
    fill_frame_columns(block, rows, records_[static_cast<std::size_t>(j)], frame_, crossover_,
                       settings_, counters, shot_);
    news += count.count();
  }
  EXPECT_EQ(counters.total_shots, kFrames * 18);
  EXPECT_EQ(news, 0);
}

TEST_F(RowAlloc, TableRowAllocatesNothing) {
  decode(7);
  ShotValues shots[20];
  for (int i = 1; i <= 20; ++i) {
    compute_shot_values(records_[7], i, frame_, crossover_, settings_, shots[i - 1]);
  }
  CountNews news;
  for (int row = 0; row < 5000; ++row) write_table_row(table_, layout_, shots[row % 20], frame_);
  EXPECT_EQ(news.count(), 0);
}

}  // namespace
}  // namespace veskaron
