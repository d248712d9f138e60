#include "output/registry.h"

#include "output/netcdf/netcdf_sink.h"
#include "base/check.h"
#include "output/text/text_sink.h"

namespace veskaron {

namespace {

constexpr OutputFormat kOutputFormats[] = {
    {TableFormat::kFixed, &make_text_sink},
    {TableFormat::kCsv, &make_text_sink},
    {TableFormat::kTsv, &make_text_sink},
    {TableFormat::kNetcdf, &make_netcdf_sink},
};

}  // namespace

std::unique_ptr<OutputSink> make_output_sink(const SinkSettings& settings) {
  for (const OutputFormat& format : kOutputFormats) {
    if (format.format == settings.layout->format()) return format.make(settings);
  }
  VESKARON_DCHECK(false);
  return nullptr;
}

}  // namespace veskaron
