#ifndef VESKARON_OUTPUT_TEXT_TEXT_SINK_H_
#define VESKARON_OUTPUT_TEXT_TEXT_SINK_H_

// The text tables (fixed, CSV, TSV): header lines, then the rows as text.

#include <memory>
#include <string>
#include <string_view>

#include "output/sink.h"
#include "output/text/table_writer.h"
#include "textio/text_unit.h"

namespace veskaron {

class TextSink : public OutputSink {
 public:
  // layout outlives the sink; err takes its diagnostics.
  TextSink(const TableLayout& layout, bool header_lines, ByteSink err)
      : layout_(layout), header_lines_(header_lines), err_(err) {}

  OpenedFile open_table_file(const std::string& name) override { return open_for_writing(name); }
  void begin_table_file(const std::string& /*name*/, const OpenedFile& /*opened*/) override {
    header_pending_ = true;
  }
  void begin_data_file(TableUnit& table, std::string_view name,
                       std::string_view label_version) override;
  ParcelTarget parcel_target() override { return {table_, nullptr}; }
  void walk(const FileWalk& walk) override;
  void close(const TableUnit& table, bool had_content) override;
  EarlyEnd close_quietly(std::string_view why, const OpenTables& tables) noexcept override;
  StoppedTable close_at_stop(std::string_view why, const OpenTables& tables) override;

 protected:
  const TableLayout& layout() const { return layout_; }
  TableUnit& table() { return *table_; }

 private:
  const TableLayout& layout_;
  bool header_lines_;
  ByteSink err_;
  bool header_pending_ = true;
  TableUnit* table_ = nullptr;  // the table the data file's rows go to
};

// The rows through the format interpreter, one shot at a time, as the
// fixed table's format statement reads: the check of the table writer.
class InterpretedTextSink : public TextSink {
 public:
  using TextSink::TextSink;
  bool threaded() const override { return false; }
  void walk(const FileWalk& walk) override;
};

struct SinkSettings;
// The sink of a text format, the interpreted rows' where asked.
std::unique_ptr<OutputSink> make_text_sink(const SinkSettings& settings);

}  // namespace veskaron

#endif  // VESKARON_OUTPUT_TEXT_TEXT_SINK_H_
