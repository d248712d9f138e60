// Bytes as the start of a data file: the label search, the label's
// characters, the version field's free-form read, and the label read on a
// record file holding the bytes, with the policy its version gives.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "record/frame_layout.h"
#include "record/label.h"
#include "record/record_file.h"
#include "run/input_files.h"
#include "base/fatal.h"
#include "textio/free_form_reader.h"

namespace veskaron {
namespace fuzz {
namespace {

// Position of the keyword by a plain scan; 0 when absent.
int model_find(const std::string& label) {
  std::size_t at = label.find(kSoftwareNameKeyword);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

std::string model_chars(const std::string& label, int pos, int len) {
  std::string out;
  for (int p = pos; p < pos + len; ++p) {
    out += p >= 1 && p <= static_cast<int>(label.size()) ? label[static_cast<std::size_t>(p - 1)]
                                                         : ' ';
  }
  return out;
}

// A field that is blanks around a plain decimal number must read as that
// number; null values and slashes aside, other shapes are not modelled.
bool plain_number(const std::string& field, double& value) {
  std::size_t b = field.find_first_not_of(' ');
  if (b == std::string::npos) {
    value = 0.0;
    return true;
  }
  std::size_t e = field.find_last_not_of(' ');
  std::string core = field.substr(b, e - b + 1);
  std::size_t i = 0;
  if (core[i] == '+' || core[i] == '-') ++i;
  bool digit = false, point = false;
  for (; i < core.size(); ++i) {
    if (core[i] >= '0' && core[i] <= '9') {
      digit = true;
    } else if (core[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (!digit) return false;
  value = std::strtod(core.c_str(), nullptr);
  return true;
}

void check_pieces(const std::string& label) {
  const auto* raw = reinterpret_cast<const std::uint8_t*>(label.data());
  const int k = find_software_name(raw);
  FUZZ_CHECK(k == model_find(label), "find_software_name", std::to_string(k));
  for (int pos : {-30, 0, 1, 700, 747, 760, 776, 777, k, k + 25}) {
    for (int len : {0, 1, 4, 30}) {
      FUZZ_CHECK(label_chars(raw, pos, len) == model_chars(label, pos, len), "label_chars",
                 std::to_string(pos) + "," + std::to_string(len));
    }
  }
  if (k == 0) return;
  const std::string field = label_version_chars(raw, k);
  double value = -12345.0;
  try {
    read_free_form_field(field, value);
  } catch (const FatalStop& stop) {
    FUZZ_CHECK(stop.number == kErrorInvalidNumber && stop.verb == "READ" && stop.name == "internal",
               "version field stop", fatal_report_text(stop));
    return;
  }
  double model;
  if (plain_number(field, model)) {
    FUZZ_CHECK(value == model, "version field value",
               "\"" + escape(field) + "\" gave " + std::to_string(value));
  }
}

void check_label_step(const std::string& bytes) {
  RecordFile file(memory_file(bytes));
  const std::string label = bytes.substr(0, kRecordSize);
  LabelVersion found;
  try {
    // A version in force that no field gives: a null field must keep it.
    found = read_label_version(file, 6.5);
  } catch (const FatalStop& stop) {
    FUZZ_CHECK(stop.number == kErrorInvalidNumber, "label step stop", fatal_report_text(stop));
    return;
  }
  if (bytes.size() < kRecordSize) {
    // A partial first record is no label at all.
    FUZZ_CHECK(found.outcome == LabelOutcome::kUnreadable, "short file not unreadable");
    return;
  }
  const int k = model_find(label);
  if (k == 0) {
    FUZZ_CHECK(found.outcome == LabelOutcome::kNoSoftwareName, "no keyword, outcome");
    return;
  }
  FUZZ_CHECK(found.outcome == LabelOutcome::kVersionRead, "version outcome");
  FUZZ_CHECK(found.excerpt == model_chars(label, k, 30), "excerpt", escape(found.excerpt));
  const double v = found.version;
  const VersionPolicy policy = version_policy(v);
  FUZZ_CHECK(policy.lacks_crossovers == (v < 7.125), "crossovers after the version");
  FUZZ_CHECK(policy.old_orbit_model == (v <= 7.0), "orbit-model threshold after the version");
}

}  // namespace
}  // namespace fuzz
}  // namespace veskaron

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veskaron;
  using namespace veskaron::fuzz;
  if (size > 2 * kRecordSize) return -1;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string label = bytes.substr(0, kRecordSize);
  label.resize(kRecordSize, ' ');
  check_pieces(label);
  check_label_step(bytes);
  return 0;
}
