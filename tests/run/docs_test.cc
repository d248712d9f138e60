// The user documentation and its delivery: the man page formats cleanly,
// `cmake --install` puts the program, its man page, quavgen, plot_track.sh
// and the example files under a prefix and the installed programs run the
// bundled example, and --help / --version
// answer without a run unless a file of that name is the user's input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quavgen/quavgen.h"
#include "run/settings.h"
#include "support/e2e.h"

namespace veskaron {
namespace {

using e2e::RunResult;
using e2e::TempDir;

const std::string kManPage = VESKARON_SOURCE_DIR "/veskaron.1";
const std::string kExampleDir = VESKARON_SOURCE_DIR "/example";

// The full path of a program found on PATH, or nullopt.
std::optional<std::string> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = end > start ? dirs.substr(start, end - start) : std::string(".");
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::size_t count_crlf_lines(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
    ++n;
  return n;
}

// The figure of the last " Total shots output: " line of a run's console.
long long last_total_shots(const std::string& out) {
  const std::string label = " Total shots output: ";
  std::size_t at = out.rfind(label);
  if (at == std::string::npos) return -1;
  return std::stoll(out.substr(at + label.size(), 11));
}

// The n-th (from 0) double-quoted field of a line.
std::string quoted_field(const std::string& line, int n) {
  std::size_t open = std::string::npos;
  for (int i = 0; i <= n; ++i) {
    open = line.find('"', open == std::string::npos ? 0 : line.find('"', open + 1) + 1);
    if (open == std::string::npos) return "<none>";
  }
  std::size_t close = line.find('"', open + 1);
  return close == std::string::npos ? "<none>" : line.substr(open + 1, close - open - 1);
}

bool all_of_chars(const std::string& s, const char* allowed) {
  return !s.empty() && s.find_first_not_of(allowed) == std::string::npos;
}

// A version x.y.z of digits.
bool is_version(const std::string& s) {
  std::size_t a = s.find('.'), b = s.find('.', a == std::string::npos ? a : a + 1);
  return a != std::string::npos && b != std::string::npos &&
         all_of_chars(s.substr(0, a), "0123456789") &&
         all_of_chars(s.substr(a + 1, b - a - 1), "0123456789") &&
         all_of_chars(s.substr(b + 1), "0123456789");
}

std::string version_line(const std::string& binary) {
  TempDir dir;
  RunResult r = e2e::run_program(binary, dir.path(), {"--version"}, std::nullopt);
  EXPECT_EQ(r.exit_status, 0) << e2e::describe_status(r);
  return r.out;
}

// --- the man page ---------------------------------------------------------

TEST(DocsManPage, FormatsWithoutWarnings) {
  std::optional<std::string> groff = find_on_path("groff");
  if (!groff) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
  TempDir dir;
  // A terminal without UTF-8 gets the page too: no character it lacks.
  for (const char* device : {"-Tutf8", "-Tascii"}) {
    RunResult r = e2e::run_program(*groff, dir.path(), {"-man", device, "-ww", "-z", kManPage},
                                   std::nullopt);
    EXPECT_EQ(r.exit_status, 0) << e2e::describe_status(r);
    EXPECT_EQ(r.err, "") << "groff " << device << " warnings for " << kManPage;
  }

  // Formatted for reading it has the sections a user looks for.
  // (-P-c -P-b -P-u: plain text, no overstriking and no escape sequences.)
  RunResult text = e2e::run_program(
      *groff, dir.path(), {"-man", "-Tascii", "-P-c", "-P-b", "-P-u", "-ww", kManPage},
      std::nullopt);
  ASSERT_EQ(text.exit_status, 0) << e2e::describe_status(text);
  for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "PARAMETER FILE",
                              "OUTPUT", "CONSOLE MESSAGES", "DIAGNOSTICS", "EXIT STATUS", "FILES",
                              "EXAMPLES", "SEE ALSO"}) {
    EXPECT_NE(text.out.find(std::string("\n") + heading + "\n"), std::string::npos)
        << "no section " << heading;
  }
}

TEST(DocsManPage, PassesTheManualLinter) {
  std::optional<std::string> mandoc = find_on_path("mandoc");
  if (!mandoc) GTEST_SKIP() << "mandoc is not installed (Debian package mandoc)";
  TempDir dir;
  RunResult r = e2e::run_program(*mandoc, dir.path(), {"-Tlint", kManPage}, std::nullopt);
  EXPECT_EQ(r.exit_status, 0) << e2e::describe_status(r) << "\n" << r.out << r.err;
  EXPECT_EQ(r.out + r.err, "");
}

TEST(DocsManPage, NamesTheProgramsVersion) {
  // The page's footer (.TH's fourth field) is the --version line.
  std::string page = e2e::read_file(kManPage);
  std::string version = version_line(e2e::program());
  ASSERT_FALSE(version.empty());
  version.pop_back();  // its "\n"
  ASSERT_TRUE(page.starts_with(".TH VESKARON 1 \"")) << "no .TH line first";
  EXPECT_EQ(quoted_field(page.substr(0, page.find('\n')), 1), version);
}

// --- cmake --install --------------------------------------------------------

TEST(DocsInstall, InstalledProgramRunsTheExample) {
  std::optional<std::string> cmake = find_on_path("cmake");
  if (!cmake) GTEST_SKIP() << "cmake is not on PATH";
  TempDir dir;
  const std::string prefix = dir.path() + "/prefix";
  // Naming the (default) component makes cmake keep this install's list in
  // install_manifest_Unspecified.txt, so the user's install_manifest.txt of
  // a real install, which tells what to remove, stays as it is.
  RunResult install = e2e::run_program(
      *cmake, dir.path(),
      {"--install", VESKARON_BUILD_DIR, "--component", "Unspecified", "--prefix", prefix},
      std::nullopt, 300);
  ASSERT_EQ(install.exit_status, 0) << e2e::describe_status(install) << "\n" << install.err;

  const std::string binary = prefix + "/bin/veskaron";
  const std::string man = prefix + "/share/man/man1/veskaron.1";
  ASSERT_TRUE(is_executable_file(binary)) << binary << " missing\n" << install.out;
  struct stat st;
  ASSERT_EQ(::stat(man.c_str(), &st), 0)
      << man << " missing (a build folder configured before veskaron.1 existed needs cmake "
      << "to run again)\n" << install.out;
  EXPECT_EQ(e2e::read_file(man), e2e::read_file(kManPage));
  const std::string doc = prefix + "/share/doc/veskaron";
  for (const auto& [installed, source] :
       {std::pair<std::string, std::string>{"README.md", "README.md"},
        {"reference.md", "doc/reference.md"},
        {"quavgen.md", "tools/quavgen/README.md"}}) {
    EXPECT_EQ(e2e::read_file(doc + "/" + installed),
              e2e::read_file(VESKARON_SOURCE_DIR "/" + source))
        << installed;
  }

  // The user's tools: quavgen and the picture of a table.
  const std::string quavgen = prefix + "/bin/quavgen";
  ASSERT_TRUE(is_executable_file(quavgen)) << quavgen << " missing\n" << install.out;
  const std::string plot = prefix + "/bin/plot_track.sh";
  ASSERT_TRUE(is_executable_file(plot)) << plot << " missing\n" << install.out;
  EXPECT_EQ(e2e::read_file(plot), e2e::read_file(VESKARON_SOURCE_DIR "/tools/plot_track.sh"));

  // The bundled example, once with the installed programs and the installed
  // example files, once with the built ones and the sources' files: the
  // same console and the same table.
  auto run_example = [&](const std::string& program, const std::string& generator,
                         const std::string& examples, const std::string& folder) {
    ::mkdir(folder.c_str(), 0755);
    e2e::write_file(folder + "/VESKARON.PRM", e2e::read_file(examples + "/VESKARON.PRM"));
    RunResult gen = e2e::run_program(
        generator, folder, {examples + "/orbit0417.quav.txt", folder + "/orbit0417.b"},
        std::nullopt);
    EXPECT_EQ(gen.exit_status, 0) << gen.err;
    return e2e::run_program(program, folder, {"orbit0417.b"}, std::nullopt);
  };
  RunResult installed = run_example(binary, quavgen, doc, dir.path() + "/installed");
  EXPECT_EQ(installed.exit_status, 0) << e2e::describe_status(installed);
  EXPECT_EQ(installed.err, "");
  EXPECT_NE(installed.out.find("\r\n Done!\r\n"), std::string::npos) << e2e::escape(installed.out);
  long long total = last_total_shots(installed.out);
  ASSERT_GT(total, 0) << e2e::escape(installed.out);
  std::string table = e2e::read_file(dir.path() + "/installed/orbit0417.TAB");
  EXPECT_EQ(count_crlf_lines(table), static_cast<std::size_t>(total) + 2);

  RunResult built = run_example(e2e::program(), QUAVGEN_BIN, kExampleDir, dir.path() + "/built");
  EXPECT_EQ(installed.out, built.out);
  EXPECT_EQ(table, e2e::read_file(dir.path() + "/built/orbit0417.TAB"));

  if (VESKARON_HAVE_NETCDF) {
    // The netCDF writer is installed beside the program's libraries.
    const std::string module = prefix + "/" VESKARON_INSTALL_LIBDIR "/veskaron/libveskaron_netcdf.so";
    EXPECT_EQ(::stat(module.c_str(), &st), 0) << module << " missing\n" << install.out;
    RunResult netcdf = e2e::run_program(binary, dir.path() + "/installed", {"--format=netcdf", "orbit0417.b"},
                                        std::nullopt);
    EXPECT_EQ(netcdf.exit_status, 0) << e2e::describe_status(netcdf) << "\n" << netcdf.err;
    EXPECT_EQ(netcdf.err, "");
  }
}

// --- --help and --version ---------------------------------------------------

// A folder with the example's parameter file, so that a run would echo it.
struct Folder {
  TempDir dir;
  Folder() {
    e2e::write_file(dir.path() + "/VESKARON.PRM", e2e::read_file(kExampleDir + "/VESKARON.PRM"));
  }
  RunResult run(const std::vector<std::string>& args) {
    return e2e::run_program(e2e::program(), dir.path(), args, std::nullopt);
  }
};

TEST(DocsOptions, HelpAnswersWithoutARun) {
  Folder f;
  RunResult help = f.run({"--help"});
  EXPECT_EQ(help.exit_status, 0) << e2e::describe_status(help);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("Usage: veskaron ")) << help.out;
  for (const char* option : {"--help", "-h", "--version", "VESKARON.PRM"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << "help text lacks " << option;
  }
  EXPECT_EQ(help.out.find("Output parameters"), std::string::npos);
  EXPECT_EQ(help.out.find('\r'), std::string::npos) << "help lines end with LF alone";
  // One screen of at most 75 columns that names every option; the setting
  // options together cover the parameter file's 18 lines.
  std::size_t lines = 0;
  for (std::size_t start = 0; start < help.out.size(); ++lines) {
    const std::size_t end = help.out.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "help text ends without LF";
    EXPECT_LE(end - start, 75u) << help.out.substr(start, end - start);
    start = end + 1;
  }
  EXPECT_LE(lines, 40u);
  std::vector<bool> covered(19, false);
  for (const SettingOption& o : kSettingOptions) {
    const std::string shown = "--" + std::string(o.name) + "=" + std::string(o.value);
    EXPECT_NE(help.out.find(shown), std::string::npos) << "help text lacks " << shown;
    const std::string range(o.lines);
    const std::size_t dash = range.find('-');
    const int first = std::stoi(range), last = dash == std::string::npos ? first : std::stoi(range.substr(dash + 1));
    for (int line = first; line <= last; ++line) covered[static_cast<std::size_t>(line)] = true;
  }
  for (int line = 1; line <= 18; ++line) EXPECT_TRUE(covered[static_cast<std::size_t>(line)]) << line;
  for (const char* text : {"--format=", "--deflate=", "--output-dir=", "--describe",
                           "--print-settings", "Exit", "status: 0", "; 1 ", "; 2 ", "veskaron(1)"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << "help text lacks " << text;
  }

  RunResult h = f.run({"-h"});
  EXPECT_EQ(h.exit_status, 0);
  EXPECT_EQ(h.out, help.out);
  EXPECT_EQ(h.err, "");
  // Nothing was written into the folder: no table, no other file.
  EXPECT_EQ(e2e::snapshot_tree(f.dir.path()).size(), 1u);
}

TEST(DocsOptions, VersionAnswersWithoutARun) {
  Folder f;
  RunResult r = f.run({"--version"});
  EXPECT_EQ(r.exit_status, 0) << e2e::describe_status(r);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("veskaron ") && r.out.ends_with("\n") &&
              is_version(r.out.substr(9, r.out.size() - 10)))
      << e2e::escape(r.out);
  EXPECT_EQ(r.out.find("Output parameters"), std::string::npos);
}

// A file named like the option is the user's input, as any other name is:
// here a list file naming one data file.
class DocsOptionsAsFileName : public ::testing::TestWithParam<const char*> {};

TEST_P(DocsOptionsAsFileName, ExistingFileIsTakenAsTheInput) {
  const std::string word = GetParam();
  Folder f;
  quavgen::DataFile data;
  data.label_version("7.13");
  quavgen::Frame& frame = data.add_frame();
  frame.set("frame_lat", 10000000);
  frame.set("frame_lon", 20000000);
  frame.set("time_base", 100000000);
  frame.set_all("shot_range", 40000000);
  frame.set_all("shot_class", 1);
  frame.set_all("trigger_channel", 1);
  e2e::write_file(f.dir.path() + "/d.b", data.bytes());
  e2e::write_file(f.dir.path() + "/" + word, "d.b\n");

  RunResult r = f.run({word});
  EXPECT_EQ(r.exit_status, 0) << e2e::describe_status(r);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("Usage:"), std::string::npos);
  for (const char* line : {"Output parameters (VESKARON.PRM)", "\r\nList of QUAV files",
                           "\r\nOpening:d.b\r\n", "\r\n Total shots output:          20\r\n",
                           "\r\n Done!\r\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << "no " << e2e::escape(line) << " in\n"
                                                   << e2e::escape(r.out);
  }
  EXPECT_EQ(count_crlf_lines(e2e::read_file(f.dir.path() + "/d.TAB")), 22u);
}

INSTANTIATE_TEST_SUITE_P(Docs, DocsOptionsAsFileName,
                         ::testing::Values("--help", "-h", "--version"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           return name.substr(name.find_first_not_of('-'));
                         });

}  // namespace
}  // namespace veskaron
