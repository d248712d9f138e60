// tools/plot_track.sh draws a fixed, a CSV and a TSV table of the same shots
// alike, leaves out the rows without numbers, and says what it needs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "quavgen/quavgen.h"
#include "support/e2e.h"

namespace veskaron {
namespace {

const std::string kScript = VESKARON_SOURCE_DIR "/tools/plot_track.sh";

bool have_gnuplot() {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    if (::access((std::string(dir) + "gnuplot").c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The example's settings, the table named with `suffix`.
std::string parameters(const std::string& suffix) {
  std::string prm = e2e::read_file(VESKARON_SOURCE_DIR "/example/VESKARON.PRM");
  prm.replace(prm.find("'TESK.TAB'") + 6, 3, suffix);
  return prm;
}

// Replaces the second row's field of the third column by `what`.
void spoil_second_row(std::string& table, std::size_t header_lines, char separator,
                      const std::string& what) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < header_lines + 1; ++i) at = table.find('\n', at) + 1;
  if (separator == ' ') {
    // topography: characters 21 to 31 of a fixed row.
    table.replace(at + 20, 11, what);
    return;
  }
  const std::size_t second = table.find(separator, table.find(separator, at) + 1) + 1;
  const std::size_t third = table.find(separator, second);
  table.replace(second, third - second, what);
}

TEST(PlotTrack, ReadsFixedCsvAndTsvTablesAlike) {
  if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed (Debian package gnuplot-nox)";
  e2e::TempDir dir;
  const std::string root = dir.path();
  e2e::write_file(root + "/o.b", quavgen::build("frames 30\n  frame_lat 10000000 step 2000\n"
                                                "  frame_lon 359990000 step 1000 wrap 0 360000000\n"
                                                "  time_base 100000000\n  areoid_radius 339000000\n"
                                                "  shot_planet_radius * 339000000 shotstep 300 step 999\n"
                                                "  shot_range * 40000000\n  shot_class * 1\n"
                                                "  trigger_channel * 1\n"));
  const struct {
    const char* format;
    char separator;
    std::size_t header_lines;
    const char* not_a_number;
  } formats[] = {{"TAB", ' ', 2, "***********"}, {"csv", ',', 1, ""}, {"tsv", '\t', 1, ""}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.format);
    e2e::write_file(root + "/VESKARON.PRM", parameters(f.format));
    const std::string format = f.separator == ' ' ? "fixed" : f.format;
    const e2e::RunResult run =
        e2e::run_program(VESKARON_BIN, root, {"--format=" + format, "o.b"}, std::nullopt);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string table = root + "/o." + f.format;
    const e2e::RunResult whole =
        e2e::run_program(kScript, root, {table, root + "/whole.png"}, std::nullopt);
    EXPECT_EQ(whole.exit_status, 0) << whole.err;
    // The track crosses longitude 0, and every row is drawn.
    EXPECT_EQ(whole.out, root + "/whole.png: 600 shots\n");
    EXPECT_EQ(whole.err, "");
    EXPECT_GT(e2e::read_file(root + "/whole.png").size(), 1000u);

    std::string text = e2e::read_file(table);
    spoil_second_row(text, f.header_lines, f.separator, f.not_a_number);
    e2e::write_file(table, text);
    const e2e::RunResult spoilt =
        e2e::run_program(kScript, root, {table, root + "/spoilt.png"}, std::nullopt);
    EXPECT_EQ(spoilt.exit_status, 0) << spoilt.err;
    EXPECT_EQ(spoilt.out, root + "/spoilt.png: 599 shots, 1 row without numbers left out\n");
  }
}

TEST(PlotTrack, SaysWhatATableLacks) {
  if (!have_gnuplot()) GTEST_SKIP() << "gnuplot is not installed (Debian package gnuplot-nox)";
  e2e::TempDir dir;
  const std::string root = dir.path();
  const struct {
    const char* table;
    const char* complaint;
  } cases[] = {
      {"137.25141,9.98578,-776.15\n", "not a column-name line"},
      {"lat_North,topography\n9.98578,-776.15\n", "lacks the column(s) long_East"},
      {"  SC_long   SC_lat\n 137.25141  9.98578\n", "lacks the column(s) long_East lat_North topography"},
      {"", "it is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    e2e::write_file(root + "/t.csv", c.table);
    const e2e::RunResult r = e2e::run_program(kScript, root, {"t.csv", "t.png"}, std::nullopt);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find(c.complaint), std::string::npos) << r.err;
  }
  const e2e::RunResult usage = e2e::run_program(kScript, root, {"t.csv"}, std::nullopt);
  EXPECT_EQ(usage.exit_status, 2);
  EXPECT_NE(usage.err.find("fixed, CSV or TSV"), std::string::npos) << usage.err;
}

}  // namespace
}  // namespace veskaron
