// The parallel row pipeline against the plain sequential walk on a file of
// several thousand frames with every column group on: the same console and
// the same table, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "quavgen/quavgen.h"
#include "support/e2e.h"
#include "support/fixtures.h"

namespace veskaron {
namespace {

// Frames rejected by the box, closed orbit-model gates, shots of every
// class and of no range, channels out of range, and a data file of its own
// with an old version in the middle of the list.
std::string mixed_frames(const char* version) {
  return fixtures::wide_frames({{"version", version},
                                {"frames", "6000"},
                                {"seed", "7"},
                                {"et_start", "600000000"},
                                {"et_step", "2"},
                                {"first_frame_in_orbit", "1"},
                                {"channel_step", "1"},
                                {"channel_end", "6"},
                                {"width_count", "0"},
                                {"width_jitter", "127"},
                                {"flags_jitter", "9"}});
}

constexpr const char* kAllGroups =
    "T\nT\nT\nT\nT\nT\nT\nT\nT\nT\nT\nT\nT 'all.tab'\n-10.\n350.\n-70.\n70.\n191.18\n";

TEST(RowModes, PipelineWritesTheSequentialTable) {
  e2e::TempDir seq, par;
  for (const e2e::TempDir* dir : {&seq, &par}) {
    e2e::write_file(dir->path() + "/VESKARON.PRM", kAllGroups);
    e2e::write_file(dir->path() + "/a.b", quavgen::build(mixed_frames("7.13")));
    e2e::write_file(dir->path() + "/old.b", quavgen::build(mixed_frames("6.90")));
    e2e::write_file(dir->path() + "/L", "a.b\nold.b\na.b\n");
  }
  e2e::RunResult sequential = e2e::run_program(VESKARON_MODES_BIN, seq.path(), {"L"}, std::nullopt,
                                               300, {"VESKARON_ROW_WORKERS=0"});
  e2e::RunResult parallel = e2e::run_program(VESKARON_MODES_BIN, par.path(), {"L"}, std::nullopt,
                                             300, {"VESKARON_ROW_WORKERS=3"});
  ASSERT_EQ(sequential.exit_status, 0);
  EXPECT_EQ(parallel.exit_status, 0);
  EXPECT_EQ(parallel.out, sequential.out);
  const std::string table = e2e::read_file(seq.path() + "/all.tab");
  // Enough rows to pass many blocks and parcels.
  EXPECT_GT(table.size(), 20u * 65536u);
  EXPECT_EQ(e2e::compare_trees(seq.path(), par.path()), "");
}

}  // namespace
}  // namespace veskaron

namespace veskaron {
namespace {

// The program's row path, in the pipeline and in the sequential walk,
// against rows written field by field through the general format
// interpreter, on the first frames of the benchmark's realistic data file:
// all column groups, and group 1 alone (the default layout).
TEST(RowModes, OptimisedRowsEqualThePlainRowPath) {
  std::string data =
      quavgen::build(e2e::read_file(VESKARON_SOURCE_DIR "/bench/realistic.quav.txt"));
  data.resize(776 * (10 + 4000));
  const struct {
    const char* parameters;
    const char* table;
  } settings[] = {
      {kAllGroups, "all.tab"},
      {"T\nT\nF\nF\nF\nF\nF\nF\nF\nF\nT\nT\nT 'one.tab'\n-360.\n360.\n-90.\n90.\n200.\n",
       "one.tab"},
  };
  for (const auto& setting : settings) {
    SCOPED_TRACE(setting.table);
    e2e::TempDir plain;
    e2e::write_file(plain.path() + "/VESKARON.PRM", setting.parameters);
    e2e::write_file(plain.path() + "/r.b", data);
    e2e::RunResult reference =
        e2e::run_program(VESKARON_MODES_BIN, plain.path(), {"r.b"}, std::nullopt, 300,
                         {"VESKARON_ROW_WORKERS=0", "VESKARON_ROW_PATH=interpreted"});
    ASSERT_EQ(reference.exit_status, 0);
    EXPECT_GT(e2e::read_file(plain.path() + "/" + setting.table).size(), 10u * 65536u);
    // The shipped program as it is, and the sequential walk.
    for (const bool sequential : {false, true}) {
      SCOPED_TRACE(sequential ? "sequential" : "shipped");
      e2e::TempDir fast;
      e2e::write_file(fast.path() + "/VESKARON.PRM", setting.parameters);
      e2e::write_file(fast.path() + "/r.b", data);
      const e2e::RunResult optimised =
          sequential ? e2e::run_program(VESKARON_MODES_BIN, fast.path(), {"r.b"}, std::nullopt,
                                        300, {"VESKARON_ROW_WORKERS=0"})
                     : e2e::run_program(e2e::program(), fast.path(), {"r.b"}, std::nullopt);
      EXPECT_EQ(optimised.out, reference.out);
      EXPECT_EQ(e2e::compare_trees(plain.path(), fast.path()), "");
    }
  }
}

}  // namespace
}  // namespace veskaron
