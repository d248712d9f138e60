/*
 * Holds one constant table of the output formats and answers from it: by enumerator with a direct
 * index, by name with a scan, and by the compressed flag for the wording of messages.
 * make_output_sink() takes the format from the run's layout, looks up its entry and calls that
 * entry's make function. The table is constant, so the calls need no order.
 */
#include "output/registry.h"

#include <cstddef>

#include "base/check.h"
#include "output/netcdf/netcdf_sink.h"
#include "output/text/table_writer.h"
#include "output/text/text_sink.h"

namespace veskaron {

namespace {

constexpr OutputFormat kOutputFormats[] = {
    {TableFormat::kFixed, "fixed", "fixed-width", "", true, nullptr, false, nullptr, &make_text_sink},
    {TableFormat::kCsv, "csv", "CSV", "csv", true, nullptr, false, nullptr, &make_text_sink},
    {TableFormat::kTsv, "tsv", "TSV", "tsv", true, nullptr, false, nullptr, &make_text_sink},
    {TableFormat::kNetcdf, "netcdf", "netCDF", "nc", false, kNetcdfStandardOutputRefusal, true,
     &netcdf_unavailable, &make_netcdf_sink},
};

// Entry k must carry enumerator k, since output_format() indexes without searching; two swapped
// entries fail the build instead of giving a run the wrong sink.
constexpr bool in_enum_order() {
  for (std::size_t k = 0; k < std::size(kOutputFormats); ++k) {
    if (kOutputFormats[k].format != static_cast<TableFormat>(k)) return false;
  }
  return true;
}
static_assert(in_enum_order(), "kOutputFormats[k] is the format of enumerator k");

}  // namespace

std::span<const OutputFormat> output_formats() { return kOutputFormats; }

const OutputFormat& output_format(TableFormat format) {
  const auto k = static_cast<std::size_t>(format);
  VESKARON_DCHECK(k < std::size(kOutputFormats));
  return kOutputFormats[k];
}

namespace {

// The compressed formats, each as `shown` gives it, joined by `between`.
template <class Shown>
std::string compressed_formats(Shown shown, std::string_view between) {
  std::string text;
  for (const OutputFormat& format : kOutputFormats) {
    if (!format.compressed) continue;
    // The joiner goes before every entry but the first, so a single compressed format is given
    // without one.
    if (!text.empty()) text += between;
    text += shown(format);
  }
  return text;
}

}  // namespace

std::string compressed_formats_described() {
  return compressed_formats(
      [](const OutputFormat& f) {
        return "a " + std::string(f.kind) + " table (--format=" + std::string(f.name) + ")";
      },
      " or ");
}

std::string compressed_format_names() {
  return compressed_formats([](const OutputFormat& f) { return std::string(f.name); }, ", ");
}

std::string_view table_format_name(TableFormat format) { return output_format(format).name; }

std::optional<TableFormat> table_format_named(std::string_view name) {
  for (const OutputFormat& format : kOutputFormats) {
    // The match is exact: "csv" is found, while "CSV", that entry's kind, gives nullopt.
    if (format.name == name) return format.format;
  }
  return std::nullopt;
}

std::unique_ptr<OutputSink> make_output_sink(const SinkSettings& settings) {
  // settings.layout is null by default and must be set before this call.
  return output_format(settings.layout->format()).make(settings);
}

}  // namespace veskaron
