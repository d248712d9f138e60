// Replays the shared regression corpus (random scenarios of every kind,
// worked out independently) against the built program, as the stored
// reference runs are replayed. The corpus lives beside the checkout, not in
// it; a clone without it skips these tests and says so.

#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/e2e.h"

namespace veskaron {
namespace e2e {
namespace {

// VESKARON_CORPUS names another folder; by default ../shared/corpus from
// the checkout's top.
std::string corpus_dir() {
  if (const char* dir = std::getenv("VESKARON_CORPUS"); dir != nullptr && *dir != '\0') return dir;
  return VESKARON_SOURCE_DIR "/../shared/corpus";
}

struct CorpusRun {
  std::string dir;
  std::string name;
  std::vector<std::string> empty_folders;
};

// The stored corpus keeps no empty folders, and these runs' inputs held one:
// a folder where the parameter file or a table is named, or the folder a
// table goes into. Each run's console shows it (an open refused with 6414 or
// "not found or wrong format" with exit status 2, or a table in sub/).
const std::map<std::string, std::vector<std::string>>& lost_empty_folders() {
  static const std::map<std::string, std::vector<std::string>> folders = {
      {"output-paths-922003", {"outdir"}},      {"output-paths-922004", {"outdir"}},
      {"output-paths-922007", {"orbit01.TAB"}}, {"output-paths-922013", {"sub"}},
      {"output-paths-922016", {"orbit01.T"}},   {"params-freeform-914007", {"VESKARON.PRM"}},
      {"params-freeform-914019", {"VESKARON.PRM"}},
  };
  return folders;
}

void PrintTo(const CorpusRun& run, std::ostream* os) { *os << run.dir; }

std::vector<CorpusRun> corpus_runs() {
  std::vector<CorpusRun> runs;
  for (const std::string& dir : find_reference_runs(corpus_dir())) {
    const std::string folder = dir.substr(dir.rfind('/') + 1);
    const auto lost = lost_empty_folders().find(folder);
    runs.push_back({dir, test_name_for(folder),
                    lost == lost_empty_folders().end() ? std::vector<std::string>{} : lost->second});
  }
  return runs;
}

class CorpusRunTest : public testing::TestWithParam<CorpusRun> {};

// The sequential walk, the program as shipped, and pipelines of one and of
// four workers, whatever the machine's core count.
TEST_P(CorpusRunTest, MatchesInEveryRowMode) {
  const CorpusRun& run = GetParam();
  if (std::string report = check_reference_run(run.dir, {}, program(), 120, run.empty_folders);
      !report.empty()) {
    ADD_FAILURE() << "corpus run " << run.dir << ":\n" << report;
  }
  const std::string report = check_reference_run_in_every_row_mode(run.dir, VESKARON_MODES_BIN, run.empty_folders);
  if (!report.empty()) ADD_FAILURE() << "corpus run " << run.dir << " " << report;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRunTest, testing::ValuesIn(corpus_runs()),
                         [](const testing::TestParamInfo<CorpusRun>& info) {
                           return info.param.name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusRunTest);

TEST(CorpusSet, IsPresentBesideTheCheckout) {
  const std::vector<CorpusRun> runs = corpus_runs();
  if (runs.empty()) GTEST_SKIP() << "no regression corpus at " << corpus_dir() << ": its runs are skipped";
  EXPECT_GE(runs.size(), 100u) << corpus_dir() << " holds fewer runs than the corpus has";
}

}  // namespace
}  // namespace e2e
}  // namespace veskaron
