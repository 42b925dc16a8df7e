// Any bytes as the summary index RPT2.NDX, walked to the page writer. The
// first byte picks the subtotal levels (count and codes) and the options.
#include <cstddef>
#include <cstdint>

#include "db/fuzz_file_testing.h"
#include "reports/report_sink.h"
#include "reports/report_writer.h"
#include "timecards/tables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  fuzz_file("RPT2.NDX", data + 2, size - 2);
  reset_tables();
  ReportCriteria criteria;
  const int levels = data[0] % (kMaxReportLevels + 1);
  for (int i = 0; i < levels; ++i) criteria.levels.push_back((data[1] >> i) % 5);
  criteria.show_notes = (data[0] & 0x40) != 0;
  criteria.show_percents = (data[0] & 0x80) != 0;
  criteria.time_format = 1 + data[1] % 3;
  NdxHandle* summary = nullptr;
  if (ndx_open("RPT2.NDX", &summary) != DbStatus::Ok) return 0;
  StringDevice device;
  PageWriter writer(device);
  (void)walk_summary_index(criteria, summary, writer);
  (void)ndx_close(summary);
  return 0;
}
