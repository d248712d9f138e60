// The formats' registry: what the run takes from each entry (the name
// --format takes, the names of a table per data file, --help) tells every
// format apart.
#include "output/registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "run/input_files.h"
#include "run/options.h"
#include "textio/file_layer.h"

namespace veskaron {
namespace {

TEST(OutputRegistry, EveryFormatHasANameAndTablesOfItsOwn) {
  std::set<std::string> names, suffixes;
  for (const OutputFormat& f : output_formats()) {
    SCOPED_TRACE(std::string(f.name));
    EXPECT_EQ(&output_format(f.format), &f);
    EXPECT_EQ(table_format_named(f.name), f.format);
    EXPECT_TRUE(names.insert(std::string(f.name)).second) << "two formats of one name";
    const std::string table = trim_blanks(table_name_for("orbit01.b", fit_name("TESK.TAB"), f.format));
    // Only the default takes the suffix of line 13's name; the others' tables
    // stay apart from it and from each other's.
    if (f.format == output_formats().front().format) {
      EXPECT_EQ(table, "orbit01.TAB");
    } else {
      EXPECT_EQ(table, "orbit01." + std::string(f.suffix));
      EXPECT_NE(f.suffix, "TAB");
    }
    EXPECT_TRUE(suffixes.insert(table).second) << "two formats name a data file's table alike";
    EXPECT_NE(f.make, nullptr);
  }
  EXPECT_EQ(table_format_named("xml"), std::nullopt);
  EXPECT_EQ(table_format_named(""), std::nullopt);
}

TEST(OutputRegistry, HelpNamesEveryFormatAndItsTables) {
  const std::string help = usage_text();
  const std::size_t from = help.find("--format=FORMAT");
  ASSERT_NE(from, std::string::npos);
  const std::string text = help.substr(from, help.find("--deflate", from) - from);
  for (const OutputFormat& f : output_formats()) {
    SCOPED_TRACE(std::string(f.name));
    EXPECT_NE(text.find(std::string(f.name)), std::string::npos) << text;
    if (!f.suffix.empty()) {
      EXPECT_NE(text.find("." + std::string(f.suffix)), std::string::npos) << text;
    }
  }
}

TEST(OutputRegistry, DeflateNamesTheCompressedFormatsOnly) {
  const std::string help = usage_text();
  const std::size_t at = help.find("--deflate=N");
  ASSERT_NE(at, std::string::npos);
  const std::string line = help.substr(at, help.find('\n', at) - at);
  const std::string described = compressed_formats_described();
  for (const OutputFormat& f : output_formats()) {
    SCOPED_TRACE(std::string(f.name));
    EXPECT_FALSE(f.kind.empty());
    const std::string option = "(--format=" + std::string(f.name) + ")";
    EXPECT_EQ(described.find(option) != std::string::npos, f.compressed) << described;
    EXPECT_EQ(line.find(std::string(f.name) + " only") != std::string::npos, f.compressed) << line;
  }
}

}  // namespace
}  // namespace veskaron
