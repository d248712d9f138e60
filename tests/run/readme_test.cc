// The README's commands as a user runs them: the Running section and the
// worked path, block after block in one shell, from a folder laid out like
// the repository after the quick start (build/veskaron, build/tools/quavgen,
// tools/plot_track.sh, build/example). A command whose tool the machine
// lacks is left out, and the test says which; the console and the table
// the README shows are the program's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "quavgen/quavgen.h"
#include "support/e2e.h"

namespace veskaron {
namespace {

struct Block {
  std::string kind;  // the fence's word: sh, python, text
  std::string text;
};

// The fenced blocks from the heading `from` to the heading `to`.
std::vector<Block> blocks_between(const std::string& from, const std::string& to) {
  const std::string readme = e2e::read_file(VESKARON_SOURCE_DIR "/README.md");
  const std::size_t start = readme.find("\n" + from + "\n");
  const std::size_t end = readme.find("\n" + to + "\n");
  EXPECT_NE(start, std::string::npos) << from;
  EXPECT_NE(end, std::string::npos) << to;
  std::vector<Block> blocks;
  for (std::size_t at = readme.find("\n```", start); at < end; at = readme.find("\n```", at + 1)) {
    const std::size_t line_end = readme.find('\n', at + 1);
    const std::string kind = readme.substr(at + 4, line_end - at - 4);
    const std::size_t close = readme.find("\n```\n", line_end);
    blocks.push_back({kind, readme.substr(line_end + 1, close - line_end)});
    at = close + 1;
  }
  return blocks;
}

bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (::access((dirs.substr(start, end - start) + "/" + tool).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string without_cr(std::string s) {
  std::erase(s, '\r');
  return s;
}

std::string first_lines(const std::string& text, int n) {
  std::size_t at = 0;
  for (int i = 0; i < n && at != std::string::npos; ++i) at = text.find('\n', at) + 1;
  return text.substr(0, at);
}

TEST(Readme, WorkedPathRunsAsWritten) {
  const std::vector<Block> blocks = blocks_between("## Running", "## Common traps");
  ASSERT_GE(blocks.size(), 10u);

  // The repository's layout after the quick start.
  e2e::TempDir dir;
  const std::string top = dir.path() + "/top";
  namespace fs = std::filesystem;
  fs::create_directories(top + "/build/tools");
  fs::create_directories(top + "/build/example");
  fs::create_directories(top + "/tools");
  fs::create_directories(top + "/example");
  fs::create_symlink(VESKARON_BIN, top + "/build/veskaron");
  fs::create_symlink(QUAVGEN_BIN, top + "/build/tools/quavgen");
  fs::create_symlink(VESKARON_SOURCE_DIR "/tools/plot_track.sh", top + "/tools/plot_track.sh");
  const std::string parameters = e2e::read_file(VESKARON_SOURCE_DIR "/example/VESKARON.PRM");
  e2e::write_file(top + "/example/VESKARON.PRM", parameters);
  e2e::write_file(top + "/build/example/VESKARON.PRM", parameters);
  e2e::write_file(top + "/build/example/orbit0417.b",
                  quavgen::build(e2e::read_file(VESKARON_SOURCE_DIR "/example/orbit0417.quav.txt")));

  // What this machine cannot run.
  const bool netcdf = VESKARON_HAVE_NETCDF;
  const bool pandas = e2e::debian_python_has("pandas");
  const bool xarray = netcdf && e2e::debian_python_has("xarray");
  const bool gnuplot = on_path("gnuplot");
  const bool gmt = on_path("gmt");
  const bool ncdump = netcdf && on_path("ncdump");
  std::vector<std::string> skipped;
  auto can_run_line = [&](const std::string& line) {
    if (line.rfind("gmt ", 0) == 0) return gmt;
    if (line.rfind("ncdump ", 0) == 0) return ncdump;
    if (line.rfind("plot_track.sh ", 0) == 0) return gnuplot;
    if (line.find("--format=netcdf") != std::string::npos) return netcdf;
    return true;
  };

  std::string script = "set -euo pipefail\n";
  std::vector<std::string> texts;
  for (const Block& b : blocks) {
    if (b.kind == "text") {
      texts.push_back(b.text);
    } else if (b.kind == "python") {
      const bool is_xarray = b.text.find("xarray") != std::string::npos;
      if (is_xarray ? !xarray : !pandas) {
        skipped.push_back("a python block (" + std::string(is_xarray ? "xarray" : "pandas") + ")");
        continue;
      }
      script += std::string(e2e::kDebianPython) + " - <<'README_PY'\n" + b.text + "README_PY\n";
    } else {
      ASSERT_EQ(b.kind, "sh") << "a block without its kind:\n" << b.text;
      std::size_t start = 0;
      bool in_here_document = false;
      while (start < b.text.size()) {
        const std::size_t end = b.text.find('\n', start);
        const std::string line = b.text.substr(start, end - start);
        start = end + 1;
        if (!in_here_document && !can_run_line(line)) {
          skipped.push_back(line);
          continue;
        }
        if (line.find("<<'EOF'") != std::string::npos) in_here_document = true;
        if (line == "EOF") in_here_document = false;
        script += line + "\n";
      }
    }
  }
  e2e::write_file(dir.path() + "/readme.sh", script);
  const e2e::RunResult run = e2e::run_program("/bin/bash", top, {dir.path() + "/readme.sh"},
                                              std::nullopt, 300, {"GMT_END_SHOW=off"});
  for (const std::string& s : skipped) std::cout << "not run here: " << s << "\n";
  ASSERT_EQ(run.exit_status, 0) << e2e::describe_status(run) << "\n" << run.err << "\n"
                                << script;

  const std::string example = top + "/build/example";
  // The console and the table's first lines the README shows.
  ASSERT_GE(texts.size(), 2u);
  e2e::TempDir fresh;
  e2e::write_file(fresh.path() + "/VESKARON.PRM", parameters);
  fs::copy_file(example + "/orbit0417.b", fresh.path() + "/orbit0417.b");
  const e2e::RunResult console =
      e2e::run_program(VESKARON_BIN, fresh.path(), {"orbit0417.b"}, std::nullopt);
  EXPECT_EQ(texts[0], without_cr(console.out));
  EXPECT_EQ(texts[1],
            without_cr(first_lines(e2e::read_file(fresh.path() + "/orbit0417.TAB"), 4)));

  // What the steps made, and the counts the README gives for them.
  for (const char* file : {"orbit0417.TAB", "orbit0417.json", "orbit0417.csv", "orbit0418.TAB",
                           "all.tab", "small.b", "small.TAB"}) {
    EXPECT_TRUE(fs::exists(example + "/" + file)) << file;
  }
  if (netcdf) {
    EXPECT_TRUE(fs::exists(example + "/orbit0417.nc"));
  }
  if (gnuplot) {
    EXPECT_GT(fs::file_size(example + "/track.png"), 1000u);
  }
  if (gmt) {
    EXPECT_GT(fs::file_size(example + "/track-gmt.png"), 1000u);
  }
  const std::string all = e2e::read_file(example + "/all.tab");
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2 + 15200);
  for (const char* count : {" Total shots output:       15200", " Frames read:          67",
                            " Total shots output:        1273", " Total shots output:         400"}) {
    EXPECT_NE(without_cr(run.out).find(count), std::string::npos) << count;
  }
  // The path ends with the example's settings back in place.
  EXPECT_EQ(e2e::read_file(example + "/VESKARON.PRM"), parameters);
}

}  // namespace
}  // namespace veskaron
