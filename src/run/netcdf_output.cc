#include "run/netcdf_output.h"

#include "run/file_layer.h"
#include "run/parameter_file.h"

namespace veskaron {

namespace {

NcSetting logical(std::string name, bool value) {
  return {std::move(name), value ? "T" : "F", 0, false};
}
NcSetting real(std::string name, double value) { return {std::move(name), {}, value, true}; }

}  // namespace

std::vector<NcSetting> parameter_settings(const RunParameters& p) {
  std::vector<NcSetting> s;
  s.push_back(logical("header_lines", p.header_lines));
  for (std::size_t g = 0; g < p.group_enabled.size(); ++g) {
    s.push_back(logical("group_enabled_" + std::to_string(g + 1), p.group_enabled[g]));
  }
  s.push_back(logical("all_shots", p.all_shots));
  s.push_back(logical("ground_shots", p.ground_shots));
  s.push_back(logical("apply_crossovers", p.apply_crossovers));
  s.push_back(logical("one_big_file", p.one_big_file));
  s.push_back({"output_name", trim_blanks(p.output_name), 0, false});
  s.push_back(real("lon_min", p.lon_min));
  s.push_back(real("lon_max", p.lon_max));
  s.push_back(real("lat_min", p.lat_min));
  s.push_back(real("lat_max", p.lat_max));
  s.push_back(real("inverse_flattening", p.inverse_flattening));
  return s;
}

NetcdfOutput::NetcdfOutput(const GroupSwitches& groups, NcOptions options,
                           std::vector<NcSetting> settings)
    : rows_(groups),
      options_(std::move(options)),
      settings_(std::move(settings)),
      block_(rows_.columns(), kBlockRows) {}

void NetcdfOutput::append_block() {
  if (block_.rows() == 0) return;
  append(block_);
  block_.clear();
}

void NetcdfOutput::start(std::string path) {
  path_ = std::move(path);
  started_ = true;
  made_ = false;
  pending_.clear();
}

void NetcdfOutput::begin_data_file(std::string_view name, std::string_view label_version) {
  if (table_.is_open()) {
    table_.begin_trajectory(name, label_version);
  } else {
    pending_.emplace_back(name, label_version);
  }
}

void NetcdfOutput::cut() {
  // Once a start: a file that failed is not made again.
  if (made_ || !started_) return;
  made_ = true;
  table_.create(path_, path_, rows_.columns(), options_);
  for (const NcSetting& s : settings_) {
    if (s.is_real) {
      table_.set_real_attribute(s.name, s.real);
    } else {
      table_.set_text_attribute(s.name, s.text);
    }
  }
  for (const auto& [name, version] : pending_) table_.begin_trajectory(name, version);
  pending_.clear();
}

void NetcdfOutput::append(const ColumnBlock& rows) {
  if (rows.rows() == 0) return;
  cut();
  if (table_.is_open()) table_.append(rows);
}

void NetcdfOutput::close() {
  // Rows a stop left gathered still reach the file.
  if (started_) append_block();
  block_.clear();
  started_ = false;
  pending_.clear();
  table_.close();
}

void NetcdfOutput::close_quietly() noexcept {
  try {
    if (started_) append_block();
  } catch (...) {
    // The stop that brought us here is the one reported.
  }
  block_.clear();
  started_ = false;
  pending_.clear();
  table_.close_quietly();
}

}  // namespace veskaron
