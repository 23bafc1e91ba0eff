/*
 * Puts xlsx files on disk for tests along two separate paths. The raw path composes each XML part
 * as a string, collects the parts in a map keyed by archive name, and hands that map to the zip
 * writer, which does not look inside it. The other path walks a grid of typed cells and lets
 * libxlsxwriter produce the package. Both create the target's parent directories first and throw
 * std::runtime_error when the file cannot be created or written.
 */
#include "xlsx_fixtures.hpp"

#include <xlsxwriter.h>
#include <zip.h>

#include <stdexcept>

namespace tavel::testing {

void write_zip(const std::filesystem::path& path, const std::map<std::string, std::string>& parts) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  int code = 0;
  // ZIP_TRUNCATE drops the contents of an existing file, so the archive holds no entries beyond
  // the given parts.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!zip) throw std::runtime_error("cannot create " + path.string());
  for (const auto& [name, content] : parts) {
    // zip_source_buffer does not copy; the map outlives zip_close below.
    zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
    // A successful zip_file_add hands the source over to the archive. On failure it still belongs
    // to the caller, so it is freed here before the archive is discarded.
    if (!source || zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      zip_discard(zip);
      throw std::runtime_error("cannot add " + name);
    }
  }
  // libzip reads the buffers and writes the file only at this point. A failed zip_close leaves the
  // handle open, which is why it still has to be discarded.
  if (zip_close(zip) != 0) {
    zip_discard(zip);
    throw std::runtime_error("cannot write " + path.string());
  }
}

// Names, cell XML and style fragments are pasted in without escaping. Callers must pass valid XML
// text, unless a malformed part is what the test wants.
void write_raw_workbook(const std::filesystem::path& path, const RawWorkbook& book) {
  const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string pkg_rel_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
  std::map<std::string, std::string> parts;
  parts["[Content_Types].xml"] =
      R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
  parts["_rels/.rels"] = "<?xml version=\"1.0\"?><Relationships xmlns=\"" + pkg_rel_ns +
                         "\"><Relationship Id=\"rId1\" Type=\"" + rel_ns +
                         "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
  std::string sheets;
  std::string rels = "<?xml version=\"1.0\"?><Relationships xmlns=\"" + pkg_rel_ns + "\">";
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    // One number ties a sheet together: index 0 gives sheetId 1, relationship rId1 and the part
    // worksheets/sheet1.xml.
    const std::string n = std::to_string(i + 1);
    sheets += "<sheet name=\"" + book.sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + rel_ns + "/worksheet\" Target=\"worksheets/sheet" +
            n + ".xml\"/>";
    parts["xl/worksheets/sheet" + n + ".xml"] = book.sheets[i].prolog + "<worksheet xmlns=\"" + main_ns +
                                                "\"><sheetData>" + book.sheets[i].sheet_data +
                                                "</sheetData></worksheet>";
    // Replaces the part just built, prolog included, with unclosed elements. The workbook entry
    // and its relationship stay, so the sheet is still listed and the fault shows up only in its
    // own XML.
    if (book.sheets[i].damaged) parts["xl/worksheets/sheet" + n + ".xml"] = "<worksheet><sheetData>";
  }
  // The ids rStyles and rStrings cannot collide with the numbered rId1, rId2 and so on of the
  // sheets.
  rels += "<Relationship Id=\"rStyles\" Type=\"" + rel_ns + "/styles\" Target=\"styles.xml\"/>";
  if (!book.shared_strings.empty()) {
    rels +=
        "<Relationship Id=\"rStrings\" Type=\"" + rel_ns + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    parts["xl/sharedStrings.xml"] =
        "<?xml version=\"1.0\"?><sst xmlns=\"" + main_ns + "\">" + book.shared_strings + "</sst>";
  }
  rels += "</Relationships>";
  parts["xl/_rels/workbook.xml.rels"] = rels;
  parts["xl/workbook.xml"] = "<?xml version=\"1.0\"?><workbook xmlns=\"" + main_ns + "\" xmlns:r=\"" +
                             rel_ns + "\"><workbookPr" + (book.date1904 ? " date1904=\"1\"" : "") +
                             "/><sheets>" + sheets + "</sheets></workbook>";
  // The xf inside cellStyleXfs is not a cell format. A reader that counted it would shift each
  // cell's style index by one, and style 0 would turn from General into date format 14.
  parts["xl/styles.xml"] =
      "<?xml version=\"1.0\"?><styleSheet xmlns=\"" + main_ns + "\"><numFmts>" + book.num_fmts +
      "</numFmts><cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs><cellXfs>" +
      (book.cell_xfs.empty() ? "<xf numFmtId=\"0\"/>" : book.cell_xfs) + "</cellXfs></styleSheet>";
  write_zip(path, parts);
}

Cell text(std::string value) { return Cell{Cell::Kind::TEXT, std::move(value), 0, false}; }
Cell number(double value) { return Cell{Cell::Kind::NUMBER, "", value, false}; }
Cell boolean(bool value) { return Cell{Cell::Kind::BOOLEAN, "", 0, value}; }
Cell blank() { return Cell{Cell::Kind::BLANK, "", 0, false}; }

void write_workbook(const std::filesystem::path& path,
                    const std::vector<std::pair<std::string, Grid>>& sheets) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  lxw_workbook* workbook = workbook_new(path.c_str());
  if (!workbook) throw std::runtime_error("cannot create " + path.string());
  for (const auto& [name, grid] : sheets) {
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, name.c_str());
    for (std::size_t r = 0; r < grid.size(); ++r) {
      for (std::size_t c = 0; c < grid[r].size(); ++c) {
        const Cell& cell = grid[r][c];
        // Grid indexes and libxlsxwriter coordinates both start at zero, so grid[0][0] becomes
        // cell A1.
        const auto row = static_cast<lxw_row_t>(r);
        const auto col = static_cast<lxw_col_t>(c);
        switch (cell.kind) {
          case Cell::Kind::TEXT:
            // An empty text writes nothing, which gives the same result as a BLANK cell.
            if (!cell.text.empty()) worksheet_write_string(sheet, row, col, cell.text.c_str(), nullptr);
            break;
          case Cell::Kind::NUMBER:
            worksheet_write_number(sheet, row, col, cell.number, nullptr);
            break;
          case Cell::Kind::BOOLEAN:
            worksheet_write_boolean(sheet, row, col, cell.boolean ? 1 : 0, nullptr);
            break;
          case Cell::Kind::BLANK:
            break;
        }
      }
    }
  }
  // The file is assembled here, and the call also frees the workbook, so the handle must not be
  // used afterwards, even on failure.
  if (workbook_close(workbook) != LXW_NO_ERROR) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tavel::testing
