// libFuzzer target for the xlsx and sheet readers: any bytes given as a
// workbook must end in a value or an xlsx::Error / a skipped sheet, never a
// crash, hang or unbounded allocation. Run by scripts/fuzz, seeded with the
// real workbooks (re-zipped without compression, so that the fuzzer reaches
// the XML inside).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tavel/intake/sheet.hpp"
#include "tavel/intake/xlsx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader opens files by path, as the product does.
  static const std::string path = "/tmp/tavel-xlsx-fuzz-" + std::to_string(getpid()) + ".xlsx";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    tavel::intake::xlsx::Workbook book(path);
    for (const auto& name : book.sheet_names()) {
      try {
        book.read_rows(name, [](const tavel::intake::xlsx::SheetRow& row) {
          for (const auto& cell : row.cells) (void)tavel::intake::cell_text(cell.value);
          return row.number < 100000;
        });
      } catch (const tavel::intake::xlsx::Error&) {
      }
    }
  } catch (const tavel::intake::xlsx::Error&) {
  }
  (void)tavel::intake::read_sheet(path);
  (void)tavel::intake::missing_required({path});
  return 0;
}
