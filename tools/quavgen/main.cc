// quavgen DESCRIPTION.txt OUTPUT.b: writes the QUAV data file that the
// description gives (format in quavgen.h and README.md).

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "quavgen/quavgen.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quavgen DESCRIPTION.txt OUTPUT.b\n";
    return 1;
  }
  const std::string description_path = argv[1];
  const std::string output_path = argv[2];
  std::ifstream in(description_path, std::ios::binary);
  if (!in) {
    std::cerr << "quavgen: cannot read " << description_path << "\n";
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    std::cerr << "quavgen: cannot read " << description_path << "\n";
    return 1;
  }
  std::string bytes;
  try {
    bytes = quavgen::build(text.str());
  } catch (const quavgen::Error& e) {
    std::cerr << "quavgen: " << description_path << ":" << e.line() << ": " << e.message() << "\n";
    return 1;
  }
  try {
    quavgen::write_file(output_path, bytes);
  } catch (const quavgen::Error& e) {
    std::cerr << "quavgen: " << e.message() << "\n";
    return 1;
  }
  return 0;
}
