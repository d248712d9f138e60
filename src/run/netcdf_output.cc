#include "run/netcdf_output.h"

#include "run/file_layer.h"
#include "run/parameter_file.h"
#include "run/settings.h"

namespace veskaron {

std::vector<NcSetting> parameter_settings(const RunParameters& p) {
  std::vector<NcSetting> settings;
  auto& q = const_cast<RunParameters&>(p);  // the accessors only read here
  for (const Setting& s : kSettings) {
    const std::string name(s.name);
    switch (s.kind) {
      case SettingKind::kLogical:
        settings.push_back({name, *s.logical(q) ? "T" : "F", 0, false});
        break;
      case SettingKind::kReal:
        settings.push_back({name, {}, *s.real(q), true});
        break;
      case SettingKind::kText:
        settings.push_back({name, trim_blanks(*s.text(q)), 0, false});
        break;
    }
  }
  return settings;
}

std::string shell_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line(program);
  for (const std::string& arg : args) {
    line += ' ';
    const bool plain = !arg.empty() && arg.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                             "0123456789-_./=:,+@%") == std::string::npos;
    if (plain) {
      line += arg;
      continue;
    }
    line += '\'';
    for (char ch : arg) line += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    line += '\'';
  }
  return line;
}

NetcdfOutput::NetcdfOutput(const GroupSwitches& groups, NcOptions options,
                           std::vector<NcSetting> settings)
    : rows_(groups),
      options_(std::move(options)),
      settings_(std::move(settings)),
      block_(rows_.columns(), kBlockRows) {
  options_.attributes = rows_.attributes();
  options_.containers = rows_.containers();
}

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
