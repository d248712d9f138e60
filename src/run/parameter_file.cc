#include "run/parameter_file.h"

#include <fcntl.h>

#include <string_view>

#include "table/columns.h"
#include "textio/free_form_reader.h"
#include "textio/text_input.h"
#include "textio/text_unit.h"
#include "textio/writers.h"

namespace veskaron {

namespace {

constexpr char kParameterFileName[] = "VESKARON.PRM";
constexpr std::size_t kLabelLength = 36;

bool read_one(TextInput& in, FreeFormTarget target) {
  const FreeFormTarget targets[] = {target};
  return read_free_form(in, targets) == kReadOk;
}

bool read_all(TextInput& in, RunParameters& p) {
  if (!read_one(in, FreeFormTarget::of_logical(p.header_lines))) return false;
  for (bool& enabled : p.group_enabled) {
    if (!read_one(in, FreeFormTarget::of_logical(enabled))) return false;
  }
  p.areodetic_switch = p.group_enabled[2];
  if (!read_one(in, FreeFormTarget::of_logical(p.all_shots))) return false;
  if (!read_one(in, FreeFormTarget::of_logical(p.ground_shots))) return false;
  if (!read_one(in, FreeFormTarget::of_logical(p.apply_crossovers))) return false;
  const FreeFormTarget output[] = {FreeFormTarget::of_logical(p.one_big_file),
                                   FreeFormTarget::of_text(p.output_name, kOutputNameLength)};
  if (read_free_form(in, output) != kReadOk) return false;
  for (double* x : {&p.lon_min, &p.lon_max, &p.lat_min, &p.lat_max, &p.inverse_flattening}) {
    if (!read_one(in, FreeFormTarget::of_real(*x))) return false;
  }
  // 1/f of 0 or 1 gives no finite factor; the preset stays, so that the
  // areodetic latitude remains a number.
  const double f = p.inverse_flattening;
  if (f != 0.0 && f != 1.0) {
    const double t = 1.0 - 1.0 / f;
    p.latitude_factor = 1.0 / (t * t);
  }
  return true;
}

std::string label(std::string_view text) {
  std::string s(text);
  s.resize(kLabelLength, ' ');
  return s;
}

}  // namespace

bool read_parameter_file(RunParameters& p, TextUnit& console) {
  bool ok = false;
  int fd = ::open(kParameterFileName, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    TextInput in(fd, kParameterFileName);
    ok = read_all(in, p);
  }  // closed here in every case
  if (!ok) write_free_form(console, {Value::of_text(" VESKARON.PRM not found or wrong format")});
  return ok;
}

void echo_parameters(RunParameters& p, TextUnit& console) {
  write_free_form(console, {Value::of_text("   Output parameters (VESKARON.PRM): ")});
  write_free_form(console, {Value::of_text("   -------------------------------- ")});
  auto echo = [&console](std::string_view text, bool value) {
    write_free_form(console, {Value::of_text(label(text)), Value::of_logical(value)});
  };
  echo(" Header lines:", p.header_lines);
  for (const ColumnGroup& group : kColumnGroups) {
    std::string text(1, ' ');
    text += group.switch_label;
    echo(text, p.group_enabled[static_cast<std::size_t>(group.number - 1)]);
  }
  echo(" selected (F) or all (T) shots:", p.all_shots);
  echo(" noise/clouds (F), ground shots (T):", p.ground_shots);
  echo(" apply crossover corrections:", p.apply_crossovers);
  echo(" template filetype or one big file :", p.one_big_file);
  write_edited(console, "(2(A,F9.2))",
               {Value::of_text(" lon. (positive East):"), Value::of_real(p.lon_min),
                Value::of_text(" to"), Value::of_real(p.lon_max)});
  write_edited(console, "(2(A,F9.2))",
               {Value::of_text(" lat. (areocentric):  "), Value::of_real(p.lat_min),
                Value::of_text(" to"), Value::of_real(p.lat_max)});
  if (p.areodetic_switch) {
    write_edited(
        console, "(2(A,F9.2))",
        {Value::of_text(" Flattening (areographic): "), Value::of_real(p.inverse_flattening)});
  }

  p.wanted_class = p.ground_shots ? 1 : 0;
  std::size_t dot = p.output_name.find('.');
  p.template_dot = dot == std::string::npos ? 0 : static_cast<int>(dot) + 1;
}

}  // namespace veskaron
