#ifndef VESKARON_RUN_OPTIONS_H_
#define VESKARON_RUN_OPTIONS_H_

#include <string>
#include <utility>
#include <vector>

#include "output/registry.h"
#include "run/settings.h"

namespace veskaron {

struct ByteSink;
struct RunParameters;

// The command line taken apart: options anywhere among the file names,
// "--" ending them, --name=value and --name value alike, a unique prefix of
// a name for the name. An argument that names an existing file is a file,
// whatever it looks like.
struct RunOptions {
  TableFormat format = TableFormat::kFixed;
  bool describe = false;
  bool print_settings = false;
  bool help = false;
  bool version = false;
  int deflate_level = 1;
  std::string deflate_option;  // as given; empty when not given
  std::string output_dir;      // empty: the tables go where their names put them
  // The setting options in the order given, with their values.
  std::vector<std::pair<const SettingOption*, std::string>> settings;
  std::vector<std::string> files;
};

// false, after one diagnostic line on `err`, for an unknown option, a
// value that cannot be taken, or an output folder that cannot be used.
// --help and --version end the reading where they stand.
bool read_options(const std::vector<std::string>& args, const ByteSink& err, RunOptions& options);

// The setting options' values over the settings the parameter file gave.
void apply_setting_options(const RunOptions& options, RunParameters& p);

// --help's text.
std::string usage_text();

}  // namespace veskaron

#endif  // VESKARON_RUN_OPTIONS_H_
