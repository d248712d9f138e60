#include "run/column_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "quavgen/quavgen.h"
#include "support/e2e.h"

namespace veskaron {
namespace {

// Every value of every block, as bytes, with the files begun and the
// diagnostics.
struct Gathered final : ColumnRunSink {
  std::vector<std::string> files, versions, diagnostics;
  std::vector<std::string> bytes;  // a column each
  std::size_t rows = 0;
  std::atomic<int>* stop_after_first = nullptr;

  void begin_file(std::string_view name, std::string_view version, std::int64_t) override {
    files.emplace_back(name);
    versions.emplace_back(version);
  }
  void append(const ColumnBlock& block) override {
    bytes.resize(block.columns());
    for (std::size_t i = 0; i < block.columns(); ++i) {
      bytes[i].append(static_cast<const char*>(block.data(i)), block.rows() * nc_type_bytes(block.type(i)));
    }
    rows += block.rows();
    if (stop_after_first != nullptr) stop_after_first->store(1);
  }
  void diagnostic(std::string_view text) override { diagnostics.emplace_back(text); }
};

// Orbit models that change from frame to frame, so that each frame's
// crossover state depends on the frames before it, across files too.
std::string frames(int n, int seed) {
  return "label version 7.13\ndefaults\n  time_base 100000000\n  lat_partial 150\n"
         "  lon_partial -80\n  reference_radius 339000000\nframes " + std::to_string(n) +
         "\n  seed " + std::to_string(seed) +
         "\n  frame_in_orbit 1 step 1\n  frame_lat -1000000 step 3000\n"
         "  orbit_model 1 step 1 wrap 1 5\n  crossover_correction 0 step 13 jitter 400\n"
         "  shot_class * 1\n  shot_range * 40000000 shotstep 7 jitter 500\n"
         "  shot_planet_radius * 339000000 jitter 3000\n";
}

ColumnRunRequest request(const e2e::TempDir& dir, std::vector<std::string> files, int workers) {
  ColumnRunRequest r;
  r.params.group_enabled.fill(true);
  prepare_parameters(r.params);
  for (std::string& f : files) f = dir.path() + "/" + f;
  r.files = std::move(files);
  r.list = r.files.size() > 1;
  r.row_workers = workers;
  return r;
}

TEST(ColumnRun, TheRowPipelineGivesTheSequentialWalksValuesAndCarriesTheStateOn) {
  e2e::TempDir dir;
  e2e::write_file(dir.path() + "/a.b", quavgen::build(frames(700, 3)));
  e2e::write_file(dir.path() + "/b.b", quavgen::build(frames(500, 4) + "truncate 395000\n"));
  Gathered sequential, piped;
  const ColumnRunOutcome one = run_columns(request(dir, {"a.b", "b.b"}, 0), sequential);
  const ColumnRunOutcome many = run_columns(request(dir, {"a.b", "b.b"}, 4), piped);
  EXPECT_EQ(one.end, ColumnRunEnd::kDone);
  EXPECT_EQ(many.end, ColumnRunEnd::kDone);
  EXPECT_EQ(one.rows, static_cast<std::int64_t>(sequential.rows));
  EXPECT_EQ(sequential.rows, piped.rows);
  EXPECT_GT(sequential.rows, 20u * 1000);
  EXPECT_EQ(sequential.bytes, piped.bytes);
  EXPECT_EQ(piped.files, (std::vector<std::string>{dir.path() + "/a.b", dir.path() + "/b.b"}));
  EXPECT_EQ(piped.versions, (std::vector<std::string>{"7.13", "7.13"}));
  ASSERT_EQ(piped.diagnostics.size(), 1u);
  EXPECT_NE(piped.diagnostics[0].find("b.b\": the last "), std::string::npos) << piped.diagnostics[0];
  // The second file read alone starts from no crossover state: its
  // latitudes (column 1) differ.
  Gathered second;
  run_columns(request(dir, {"b.b"}, 4), second);
  const std::string& lat = piped.bytes[1];
  ASSERT_LT(second.bytes[1].size(), lat.size());
  EXPECT_FALSE(second.bytes[1] == lat.substr(lat.size() - second.bytes[1].size()));
}

TEST(ColumnRun, EachFailureIsToldApart) {
  e2e::TempDir dir;
  e2e::write_file(dir.path() + "/a.b", quavgen::build(frames(50, 3)));
  e2e::write_file(dir.path() + "/notes.b", "not shots at all\n");
  struct Case {
    std::vector<std::string> files;
    ColumnRunEnd end;
    int error;
    std::string words;
  } cases[] = {
      {{"a.b", "missing.b"}, ColumnRunEnd::kCannotOpen, ENOENT, "cannot open"},
      {{"a.b/x.b"}, ColumnRunEnd::kCannotOpen, ENOTDIR, "cannot open"},
      {{"a.b", "notes.b"}, ColumnRunEnd::kNotData, 0, "argument 2: "},
      {{"notes.b"}, ColumnRunEnd::kNotData, 0, "not a QUAV data file"},
  };
  for (const Case& c : cases) {
    Gathered sink;
    const ColumnRunOutcome outcome = run_columns(request(dir, c.files, 2), sink);
    EXPECT_EQ(outcome.end, c.end) << c.files.back();
    EXPECT_EQ(outcome.error, c.error) << c.files.back();
    EXPECT_NE(outcome.message.find(c.words), std::string::npos) << outcome.message;
    EXPECT_EQ(outcome.name, dir.path() + "/" + c.files.back());
    // The failure is the outcome's, not a diagnostic as well.
    EXPECT_TRUE(sink.diagnostics.empty()) << sink.diagnostics[0];
  }
}

TEST(ColumnRun, TheCallersStopEndsTheWalkBetweenFrames) {
  e2e::TempDir dir;
  e2e::write_file(dir.path() + "/a.b", quavgen::build(frames(3000, 3)));
  for (int workers : {0, 3}) {
    std::atomic<int> stop{0};
    Gathered sink;
    sink.stop_after_first = &stop;
    ColumnRunRequest r = request(dir, {"a.b", "a.b", "a.b"}, workers);
    r.stop = &stop;
    const ColumnRunOutcome outcome = run_columns(r, sink);
    EXPECT_EQ(outcome.end, ColumnRunEnd::kStopped) << workers;
    EXPECT_LT(sink.rows, 3u * 3000 * 20) << workers;
    EXPECT_EQ(sink.rows % 20, 0u) << "whole frames only";
    EXPECT_EQ(sink.files.size(), 1u);
  }
}

}  // namespace
}  // namespace veskaron
