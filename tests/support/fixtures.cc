#include "support/fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <stdexcept>

#include "quavgen/quavgen.h"
#include "support/e2e.h"

namespace veskaron {
namespace fixtures {

std::string parameter_file(std::vector<std::pair<int, std::string>> changes) {
  std::vector<std::string> lines = {
      "T",     "T",    "F",    "F",   "F",   "F", "F", "F", "F", "F", "T", "T", "F 'TESK.TAB'",
      "-360.", "360.", "-90.", "90.", "200."};
  for (auto& [line, text] : changes) lines[static_cast<std::size_t>(line - 1)] = text;
  std::string out;
  for (const std::string& line : lines) out += line + "   free text\n";
  return out;
}

std::string data_file(int frames, const char* version) {
  quavgen::DataFile f;
  f.label_version(version);
  for (int p = 0; p < frames; ++p) {
    quavgen::Frame& fr = f.add_frame();
    fr.set("frame_lat", 10000000 + p);
    fr.set("frame_lon", 20000000);
    fr.set("time_base", 100000000);
    fr.set("orbit_model", 2);
    fr.set_all("shot_range", 40000000);
    fr.set_all("shot_class", 1);
    fr.set_all("trigger_channel", 1);
    fr.set_all("shot_planet_radius", 339000000);
  }
  return f.bytes();
}

std::string fill_placeholders(std::string_view text,
                              const std::map<std::string, std::string>& values) {
  std::string out;
  std::set<std::string> used;
  std::size_t at = 0;
  for (std::size_t open; (open = text.find('{', at)) != std::string_view::npos;) {
    const std::size_t close = text.find('}', open);
    if (close == std::string_view::npos) throw std::invalid_argument("a { without its }");
    const std::string_view inside = text.substr(open + 1, close - open - 1);
    const std::size_t equals = inside.find('=');
    const std::string name(inside.substr(0, equals));
    out.append(text.substr(at, open - at));
    if (const auto value = values.find(name); value != values.end()) {
      out += value->second;
      used.insert(name);
    } else if (equals != std::string_view::npos) {
      out.append(inside.substr(equals + 1));
    } else {
      throw std::invalid_argument("no value for {" + name + "}");
    }
    at = close + 1;
  }
  out.append(text.substr(at));
  for (const auto& [name, value] : values)
    if (used.count(name) == 0) throw std::invalid_argument("no {" + name + "} to fill");
  return out;
}

std::string wide_frames(const std::map<std::string, std::string>& values) {
  return fill_placeholders(e2e::read_file(VESKARON_TESTS_DIR "/support/wide_frames.quav.txt"),
                           values);
}

const std::string& big_data_file() {
  static e2e::TempDir dir;
  static const std::string path = [] {
    const std::string p = dir.path() + "/big.b";
    quavgen::write_file(p,
                        quavgen::build("frames 40000\n  time_base 100000000\n  orbit_model 3"
                                       "\n  frame_lat -50000000 step 700"
                                       "\n  frame_lon 0 step 900\n  crossover_correction 0 step 3"
                                       "\n  shot_planet_radius * 339000000 shotstep 1000"
                                       "\n  shot_range * 500 step 1\n  shot_class * 1"
                                       "\n  trigger_channel * 2\n"));
    return p;
  }();
  return path;
}

std::string after_echo(const std::string& out) {
  const std::string last = "lat. (areocentric):  ";
  std::size_t at = out.find(last);
  if (at == std::string::npos) return "<no echo>" + out;
  at = out.find("\r\n", at);
  return at == std::string::npos ? "" : out.substr(at + 2);
}

std::string pad64(const std::string& s) { return s + std::string(64 - s.size(), ' '); }

int fd_of(std::string_view bytes) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fflush(f);
  int fd = ::dup(fileno(f));
  std::fclose(f);
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

TextInput input_of(std::string_view bytes) { return TextInput(fd_of(bytes), "test.txt"); }

}  // namespace fixtures
}  // namespace veskaron
