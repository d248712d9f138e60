#include "run/row_pipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/fatal.h"
#include "output/frame_rows.h"
#include "output/text/table_writer.h"
#include "quavgen/quavgen.h"
#include "record/frame_walk.h"
#include "record/record_file.h"
#include "output/netcdf/netcdf_columns.h"
#include "output/netcdf/netcdf_output.h"
#include "output/netcdf/netcdf_table.h"
#include "support/e2e.h"
#include "support/failing_alloc.h"
#include "textio/table_unit.h"

namespace veskaron {
namespace {

std::string many_frames(int frames) {
  return quavgen::build(
      "frames " + std::to_string(frames) +
      "\n  time_base 100000000\n  orbit_model 3\n  frame_lat -50000000 step 7000"
      "\n  frame_lon 0 step 9000\n  crossover_correction 0 step 3\n  lat_partial 100"
      "\n  shot_planet_radius * 339000000 shotstep 1000 jitter 5000\n  shot_range * 500 step 1"
      "\n  shot_class * 1\n  shot_class[3] 0\n  trigger_channel * 2\n");
}

RecordFile open_records(const std::string& path) { return RecordFile(::open(path.c_str(), O_RDONLY)); }

// A separated table through parcels whose buffers start with room for one
// frame: they grow while rows are formatted, and the table is the same;
// when they cannot grow, the run stops.
TEST(RowPipeline, ParcelsThatOutgrowTheirRoomWriteTheSequentialTable) {
  e2e::TempDir dir;
  e2e::write_file(dir.path() + "/a.b", many_frames(700));
  std::array<bool, 8> all;
  all.fill(true);
  const TableLayout layout(all, TableFormat::kCsv);
  WalkSettings settings;
  std::string tables[2];
  for (int pass = 0; pass < 2; ++pass) {
    const std::string path = dir.path() + "/t" + std::to_string(pass);
    RecordFile file = open_records(dir.path() + "/a.b");
    TableUnit table = TableUnit::adopt(::open(path.c_str(), O_WRONLY | O_CREAT, 0644), "t", "\n");
    RunCounters counters;
    CrossoverState state;
    if (pass == 0) {
      ShotValues shot;
      struct Rows {
        TableUnit* table;
        const TableLayout* layout;
      } rows{&table, &layout};
      walk_frames(file, settings, state, counters, shot,
                  RowSink{[](void* c, const ShotValues& s, const FrameValues& f) {
                            auto* r = static_cast<Rows*>(c);
                            write_table_row(*r->table, *r->layout, s, f);
                          },
                          &rows});
    } else {
      RowPipeline pipeline(2, layout, RowPipeline::Shape{0, 0, /*parcel_room=*/1});
      pipeline.walk(file, settings, state, counters, table);
    }
    table.close();
    EXPECT_EQ(counters.total_shots, 700 * 19);
    tables[pass] = e2e::read_file(path);
  }
  EXPECT_GT(tables[0].size(), 2u * 65536u);
  EXPECT_EQ(tables[1], tables[0]);

  // Room that cannot be had, on a worker or on the walk's thread: the run
  // stops with the report of memory, raised on the caller's thread, and
  // what reached the table is the start of the table.
  for (const int workers : {1, 2}) {
    SCOPED_TRACE(std::to_string(workers) + " workers, no room");
    const std::string path = dir.path() + "/short" + std::to_string(workers);
    RecordFile file = open_records(dir.path() + "/a.b");
    TableUnit table = TableUnit::adopt(::open(path.c_str(), O_WRONLY | O_CREAT, 0644), "t", "\n");
    RunCounters counters;
    CrossoverState state;
    auto pipeline = std::make_unique<RowPipeline>(workers, layout, RowPipeline::Shape{0, 0, 1});
    {
      testing::FailLargeAllocations fail(2 * frame_rows_room(layout));
      try {
        pipeline->walk(file, settings, state, counters, table);
        ADD_FAILURE() << "no stop";
      } catch (const FatalStop& stop) {
        EXPECT_EQ(stop.number, kErrorNoMemory);
        EXPECT_EQ(stop.verb, "ALLOCATE");
      }
    }
    pipeline.reset();
    table.close_quietly();
    const std::string got = e2e::read_file(path);
    EXPECT_LT(got.size(), tables[0].size());
    EXPECT_EQ(tables[0].compare(0, got.size(), got), 0);
  }
}

// The table, counters and crossover state of the sequential walk of the
// data file at `data`, its table written to `table_path` on the way.
struct SequentialWalk {
  std::string table;
  RunCounters counters;
  CrossoverState state;
};
SequentialWalk sequential_walk(const std::string& data, const std::string& table_path,
                               const TableLayout& layout, const WalkSettings& settings) {
  SequentialWalk seq;
  RecordFile file = open_records(data);
  TableUnit table =
      TableUnit::adopt(::open(table_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), "seq");
  ShotValues shot;
  struct Rows {
    TableUnit* table;
    const TableLayout* layout;
  } rows{&table, &layout};
  walk_frames(file, settings, seq.state, seq.counters, shot,
              RowSink{[](void* c, const ShotValues& s, const FrameValues& f) {
                        auto* r = static_cast<Rows*>(c);
                        write_table_row(*r->table, *r->layout, s, f);
                      },
                      &rows});
  table.close();
  seq.table = e2e::read_file(table_path);
  return seq;
}

// Whatever the threads' timing: which thread formats or writes a parcel is
// theirs to settle, and is tested where it can be forced (below).
TEST(RowPipeline, SameTableAndCountersAsTheSequentialWalk) {
  e2e::TempDir dir;
  e2e::write_file(dir.path() + "/a.b", many_frames(3000));
  std::array<bool, 8> all;
  all.fill(true);
  TableLayout layout(all);
  WalkSettings settings;
  settings.areodetic_switch = true;

  const SequentialWalk sequential =
      sequential_walk(dir.path() + "/a.b", dir.path() + "/seq", layout, settings);
  const std::string& seq = sequential.table;
  const RunCounters& seq_counts = sequential.counters;
  const CrossoverState& seq_state = sequential.state;
  const struct {
    const char* what;
    int workers;
    RowPipeline::Shape shape;
  } shapes[] = {
      {"as sized", 3, {}},
      {"one worker as sized", 1, {}},
      // A ring that is always full, and parcels smaller than a block.
      {"tiny", 3, {1, 2}},
      {"one worker, tiny", 1, {3, 2}},
      {"more parcels than kept frames", 4, {7, 600}},
      // Parcels whose frames span more record blocks than there are: the
      // walk hands a parcel on early to get blocks back.
      {"parcels wider than the record blocks", 2, {600, 0, 0, 2}},
      {"few record blocks, many workers", 8, {100, 0, 0, 3}},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.what);
    RunCounters par_counts;
    CrossoverState par_state;
    TableUnit table = TableUnit::adopt(
        ::open((dir.path() + "/par").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), "par");
    RowPipeline pipeline(s.workers, layout, s.shape);
    // A file that keeps no frame first: the pipeline must stay in step.
    e2e::write_file(dir.path() + "/none.b", quavgen::DataFile().bytes());
    RecordFile none = open_records(dir.path() + "/none.b");
    pipeline.walk(none, settings, par_state, par_counts, table);
    RecordFile file = open_records(dir.path() + "/a.b");
    pipeline.walk(file, settings, par_state, par_counts, table);
    // A second file through the same pipeline: parcel buffers are reused.
    RecordFile again = open_records(dir.path() + "/a.b");
    pipeline.walk(again, settings, par_state, par_counts, table);
    table.close();
    const std::string par = e2e::read_file(dir.path() + "/par");
    ASSERT_EQ(par.size(), 2 * seq.size());
    EXPECT_EQ(par.substr(0, seq.size()), seq);
    EXPECT_EQ(par.substr(seq.size()), seq);
    EXPECT_EQ(par_counts.total_shots, 2 * seq_counts.total_shots);
    EXPECT_EQ(par_counts.frames_in_region, seq_counts.frames_in_region);
    EXPECT_EQ(par_state.previous_crossover, seq_state.previous_crossover);
  }
}

// The worker held in the write of the first parcel's rows, which it sends
// to the table while it forms them (a pipe of one page that nobody reads
// yet): the walk queues the second parcel for it and formats the third
// itself, and the rows are still the sequential walk's, in order.
TEST(RowPipeline, TheWalkFormatsAParcelItselfWhenEveryWorkerIsBusy) {
  e2e::TempDir dir;
  e2e::write_file(dir.path() + "/a.b", many_frames(600));
  std::array<bool, 8> all;
  all.fill(true);
  const TableLayout layout(all);
  const WalkSettings settings;
  const SequentialWalk seq =
      sequential_walk(dir.path() + "/a.b", dir.path() + "/seq", layout, settings);

  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ASSERT_GT(::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096), 0);
  ASSERT_GT(seq.table.size(), 4096u + TableUnit::kBlockSize);
  std::string got;
  std::thread reader;
  int submitted = 0;
  RowPipeline pipeline(1, layout);
  ASSERT_GE(pipeline.parcel_count(), 3);
  ASSERT_GT(600 / pipeline.frames_per_parcel(), 3);
  pipeline.after_each_submit([&] {
    ++submitted;
    if (submitted == 1) {
      // The first parcel's rows reach the pipe: the worker has it.
      pollfd ready{pipe_fds[0], POLLIN, 0};
      ASSERT_EQ(::poll(&ready, 1, 60 * 1000), 1) << "the first parcel's rows never came";
    } else if (submitted == 3) {
      EXPECT_EQ(pipeline.walk_formatted_parcels(), 1);
      reader = std::thread([&] {
        char buffer[65536];
        for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
      });
    }
  });
  TableUnit table = TableUnit::adopt(pipe_fds[1], "pipe");
  RecordFile file = open_records(dir.path() + "/a.b");
  RunCounters counters;
  CrossoverState state;
  pipeline.walk(file, settings, state, counters, table);
  table.close();
  reader.join();
  ::close(pipe_fds[0]);
  EXPECT_GE(submitted, 3);
  EXPECT_GE(pipeline.streamed_parcels(), 1);
  EXPECT_TRUE(got == seq.table) << e2e::describe_difference(seq.table, got);
  EXPECT_EQ(counters.total_shots, seq.counters.total_shots);
}

// Parcels of about the same bytes of rows whatever the layout, in a ring of
// bounded memory, record blocks included.
TEST(RowPipeline, ParcelsAndRingSizedInBytes) {
  std::array<bool, 8> one{}, all, last{};
  one[0] = true;
  all.fill(true);
  last[7] = true;  // the narrowest rows: the most frames a parcel
  for (const auto& groups : {one, all, last}) {
    TableLayout layout(groups);
    for (int workers : {1, 2, 8}) {
      RowPipeline pipeline(workers, layout);
      const std::size_t rows = static_cast<std::size_t>(pipeline.frames_per_parcel()) *
                               frame_rows_room(layout);
      EXPECT_LE(rows, RowPipeline::kParcelBytes);
      EXPECT_GT(rows, RowPipeline::kParcelBytes / 2);
      EXPECT_GE(pipeline.parcel_count(), workers + 2);
      const std::size_t blocks = static_cast<std::size_t>(pipeline.record_block_count()) *
                                 RecordFile::kBatchRecords * kRecordSize;
      EXPECT_GE(pipeline.record_block_count(), 2);
      EXPECT_LE(blocks, RowPipeline::kRingBytes / 2);
      EXPECT_LE(static_cast<std::size_t>(pipeline.parcel_count()) * rows + blocks,
                RowPipeline::kRingBytes);
    }
  }
}

TEST(RowPipeline, FailedBlockStopsTheWalkAndTheWorkersEnd) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  e2e::TempDir dir;
  e2e::write_file(dir.path() + "/a.b", many_frames(2000));
  std::array<bool, 8> all;
  all.fill(true);
  TableLayout layout(all);
  const struct {
    const char* what;
    RowPipeline::Shape shape;
  } shapes[] = {
      // Tiny parcels: a failed block while many parcels are formed or queued.
      {"tiny parcels", {2, 16}},
      // Parcels as sized: the block fails while the oldest parcel's rows go
      // to the table as they are formed.
      {"parcels as sized", {}},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.what);
    RecordFile file = open_records(dir.path() + "/a.b");
    TableUnit table = TableUnit::adopt(::open("/dev/full", O_WRONLY), "/dev/full");
    RunCounters counters;
    CrossoverState state;
    auto pipeline = std::make_unique<RowPipeline>(4, layout, s.shape);
    try {
      pipeline->walk(file, WalkSettings{}, state, counters, table);
      ADD_FAILURE() << "no stop";
    } catch (const FatalStop& stop) {
      EXPECT_EQ(stop.number, kErrorDiskFull);
      EXPECT_EQ(stop.verb, "WRITE");
    }
    EXPECT_EQ(counters.total_shots, 0);
    pipeline.reset();  // joins workers that may still hold parcels
  }
}

// An exception of any kind on the thread forming a parcel, text or column
// values, reaches the walk's caller as it was thrown, with nothing of the
// parcels after it handed on; the pipeline then walks again.
TEST(RowPipeline, AnyExceptionOnAWorkerReachesTheCaller) {
  e2e::TempDir dir;
  e2e::write_file(dir.path() + "/a.b", many_frames(1500));
  std::array<bool, 8> all;
  all.fill(true);
  struct Values : ColumnSink {
    std::int64_t rows = 0;
    void append(const ColumnBlock& block) override { rows += static_cast<std::int64_t>(block.rows()); }
  };
  for (const bool columns : {false, true}) {
    SCOPED_TRACE(columns ? "column values" : "text rows");
    const TableLayout layout(all, columns ? TableFormat::kNetcdf : TableFormat::kFixed);
    const ColumnRows rows(layout.groups());
    RowPipeline pipeline(3, layout, RowPipeline::Shape{8, 6});
    if (columns) pipeline.use_columns(rows);
    // Rows handed on: the table's lines, or the column values' rows.
    const auto walk = [&](RunCounters& counters) {
      const std::string path = dir.path() + "/t";
      RecordFile file = open_records(dir.path() + "/a.b");
      TableUnit table =
          TableUnit::adopt(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), "t");
      Values values;
      CrossoverState state;
      try {
        if (columns) {
          pipeline.walk(file, WalkSettings{}, state, counters, values);
        } else {
          pipeline.walk(file, WalkSettings{}, state, counters, table);
        }
      } catch (...) {
        table.close();
        throw;
      }
      table.close();
      const std::string text = e2e::read_file(path);
      return columns ? values.rows : static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
    };
    RunCounters whole;
    const std::int64_t all_rows = walk(whole);
    EXPECT_EQ(all_rows, whole.total_shots);
    std::atomic<int> parcels{0};
    pipeline.before_each_parcel([&] {
      if (parcels.fetch_add(1) == 20) throw std::runtime_error("parcel 20");
    });
    RunCounters counters;
    EXPECT_THROW(
        {
          try {
            walk(counters);
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "parcel 20");
            throw;
          }
        },
        std::runtime_error);
    EXPECT_EQ(counters.total_shots, 0);
    pipeline.before_each_parcel(nullptr);
    RunCounters again;
    EXPECT_EQ(walk(again), all_rows);
    EXPECT_EQ(again.total_shots, whole.total_shots);
  }
}

TEST(RowPipeline, WorkersFollowTheCpusAndTheQuota) {
  struct Limit {
    const char* cpu_max;
    int cpus;
  };
  const Limit limits[] = {
      {"max 100000\n", 0},
      {"100000 100000\n", 1},
      {"150000 100000\n", 2},
      {"50000 100000", 1},
      {"800000 100000\n", 8},
      {"", 0},
      {"max", 0},
      {"100000 0\n", 0},
      {"12x 100000\n", 0},
      {"-100000 100000\n", 0},
  };
  for (const Limit& l : limits) {
    EXPECT_EQ(cpu_max_limit(l.cpu_max), l.cpus) << '"' << l.cpu_max << '"';
  }
  struct Count {
    int affinity, quota, workers;
  };
  const Count counts[] = {
      // One CPU: the sequential walk; more: one worker for each CPU beside
      // the walk's, at most 8.
      {1, 0, 0},  {2, 0, 1}, {8, 0, 7}, {9, 0, 8}, {64, 0, 8},
      {16, 1, 0}, {16, 3, 2}, {2, 6, 1}, {0, 0, 0},
  };
  for (const Count& c : counts) {
    EXPECT_EQ(row_workers_for(c.affinity, c.quota), c.workers)
        << c.affinity << " CPUs, quota " << c.quota;
  }
}

// The walk from the process's group up to the root, on the text of
// /proc/self/cgroup and the groups' cpu.max files given here.
TEST(RowPipeline, TheQuotaIsTheTightestFromTheGroupUpToTheRoot) {
  struct Case {
    const char* what;
    const char* groups;
    std::map<std::string, std::string> files;  // under /sys/fs/cgroup
    int cpus;
    std::vector<std::string> read;  // the groups read, from the leaf up
  };
  const Case cases[] = {
      {"the root's limit is the tightest",
       "0::/a/b\n",
       {{"a/b", "max 100000\n"}, {"a", "400000 100000\n"}, {"", "200000 100000\n"}},
       2,
       {"a/b", "a", ""}},
      {"the leaf's limit is the tightest",
       "0::/a/b\n",
       {{"a/b", "100000 100000\n"}, {"a", "400000 100000\n"}},
       1,
       {"a/b", "a", ""}},
      {"a 0:: line after the version 1 hierarchies",
       "12:cpu,cpuacct:/x\n3:memory:/y\n0::/svc/run\n",
       {{"svc/run", "300000 100000\n"}, {"x", "100000 100000\n"}},
       3,
       {"svc/run", "svc", ""}},
      {"the last line without its line end", "1:name=systemd:/z\n0::/svc",
       {{"svc", "250000 100000"}}, 3, {"svc", ""}},
      {"a group whose file is missing", "0::/a/b/c\n", {{"a", "150000 100000\n"}}, 2,
       {"a/b/c", "a/b", "a", ""}},
      {"no file at all", "0::/a\n", {}, 0, {"a", ""}},
      {"the root group", "0::/\n", {{"", "600000 100000\n"}}, 6, {""}},
      {"no limit anywhere", "0::/a\n", {{"a", "max 100000\n"}, {"", "max 100000\n"}}, 0,
       {"a", ""}},
      {"version 1 only", "12:cpu,cpuacct:/x\n", {{"x", "100000 100000\n"}}, 0, {}},
      {"no group text", "", {}, 0, {}},
      {"a 0:: line that names no group", "0::\n", {{"", "100000 100000\n"}}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> read;
    const int cpus = cgroup_quota_cpus(c.groups, [&](const std::string& path) {
      const std::string prefix = "/sys/fs/cgroup";
      const std::string suffix = "/cpu.max";
      EXPECT_EQ(path.rfind(prefix, 0), 0u) << path;
      EXPECT_TRUE(path.size() >= prefix.size() + suffix.size() &&
                  path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
          << path;
      std::string group = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
      if (!group.empty()) group.erase(0, 1);
      read.push_back(group);
      const auto found = c.files.find(group);
      return found == c.files.end() ? std::string() : found->second;
    });
    EXPECT_EQ(cpus, c.cpus);
    EXPECT_EQ(read, c.read);
  }
}

}  // namespace
}  // namespace veskaron
