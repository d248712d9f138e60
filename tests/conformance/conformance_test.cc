// Replays every reference run stored next to this file against the built
// program: console output, fatal report, exit status and the whole working
// folder afterwards.

#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/e2e.h"

namespace veskaron {
namespace e2e {
namespace {

struct ReferenceRun {
  std::string dir;
  std::string name;  // unique and test-name-safe
};

void PrintTo(const ReferenceRun& run, std::ostream* os) { *os << run.dir; }

std::vector<ReferenceRun> reference_runs() {
  std::vector<ReferenceRun> runs;
  for (const std::string& dir : find_reference_runs(conformance_dir())) {
    std::string name = test_name_for(dir.substr(dir.rfind('/') + 1));
    for (const ReferenceRun& seen : runs) {
      if (seen.name == name) name.append("_").append(std::to_string(runs.size()));
    }
    runs.push_back({dir, name});
  }
  return runs;
}

class ReferenceRunTest : public testing::TestWithParam<ReferenceRun> {};

TEST_P(ReferenceRunTest, Matches) {
  const std::string report = check_reference_run(GetParam().dir);
  if (!report.empty()) ADD_FAILURE() << "reference run " << GetParam().dir << ":\n" << report;
}

// The same runs with rows formatted by the plain sequential walk and by a
// pipeline of worker threads, whatever the machine's core count.
TEST_P(ReferenceRunTest, MatchesInEveryRowMode) {
  const std::string report = check_reference_run_in_every_row_mode(GetParam().dir, VESKARON_MODES_BIN);
  if (!report.empty()) ADD_FAILURE() << "reference run " << GetParam().dir << " " << report;
}

INSTANTIATE_TEST_SUITE_P(Conformance, ReferenceRunTest, testing::ValuesIn(reference_runs()),
                         [](const testing::TestParamInfo<ReferenceRun>& info) {
                           return info.param.name;
                         });

// Guards against the suite silently shrinking to nothing when the folder
// goes missing or is renamed.
TEST(ConformanceSet, IsPresent) { EXPECT_GE(reference_runs().size(), 10u); }

}  // namespace
}  // namespace e2e
}  // namespace veskaron
