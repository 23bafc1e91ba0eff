// Writes the hostile workbooks that scripts/bench-hostile-sheets measures the
// sheet reader against, each beside a good workbook in a project folder of its
// own:
//   row_beyond_grid  a 1.5 KB workbook whose one row is numbered 9,000,000,000,000
//   wide_rows        200,000 rows, each with one cell in the last column (XFD)
//   cell_bomb        one inline cell of 1.5 GB of text, deflated to about 1.5 MB
//   blank_bomb       1.5 GB of blanks between two rows, deflated likewise
//   deep_nesting     40 MB of opening tags inside one cell
//   long_tag         a cell whose tag carries a 12 MB attribute, read in many pieces
//   overlong_tag     a cell whose tag carries a 1.5 GB attribute
// The large parts are generated while libzip compresses them, so nothing of
// their size is ever held in memory. The first project, good_only, holds the
// good workbook alone: the floor the others are measured against.
//
//   make_hostile_sheets <folder>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string PKG_NS = "http://schemas.openxmlformats.org/package/2006/relationships";

// A part made of `head`, then `unit` repeated `count` times, then `tail`.
struct Repeated {
  std::string head, unit, tail;
  zip_uint64_t count = 0;
  zip_uint64_t pos = 0;
  zip_error_t error{};

  zip_uint64_t size() const { return head.size() + unit.size() * count + tail.size(); }

  std::size_t read(char* out, std::size_t len) {
    std::size_t done = 0;
    while (done < len && pos < size()) {
      const zip_uint64_t body = unit.size() * count;
      std::string_view piece;
      zip_uint64_t offset = 0;
      if (pos < head.size()) {
        piece = head;
        offset = pos;
      } else if (pos < head.size() + body) {
        piece = unit;
        offset = (pos - head.size()) % unit.size();
      } else {
        piece = tail;
        offset = pos - head.size() - body;
      }
      const std::size_t n = std::min<std::size_t>(len - done, piece.size() - offset);
      std::memcpy(out + done, piece.data() + offset, n);
      done += n;
      pos += n;
    }
    return done;
  }
};

zip_int64_t repeated_source(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* part = static_cast<Repeated*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      part->pos = 0;
      return 0;
    case ZIP_SOURCE_READ:
      return static_cast<zip_int64_t>(part->read(static_cast<char*>(data), static_cast<std::size_t>(len)));
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = part->size();
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&part->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&part->error);
      delete part;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&part->error, ZIP_ER_INVAL, 0);
      return -1;
  }
}

// A one-sheet workbook ("SCRIPT") whose worksheet part is `sheet`.
void write_workbook(const fs::path& path, Repeated sheet) {
  std::map<std::string, std::string> parts;
  parts["[Content_Types].xml"] =
      R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
  parts["_rels/.rels"] = "<Relationships xmlns=\"" + PKG_NS + "\"><Relationship Id=\"rId1\" Type=\"" +
                         REL_NS + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
  parts["xl/workbook.xml"] =
      "<workbook xmlns=\"" + MAIN_NS + "\" xmlns:r=\"" + REL_NS +
      "\"><sheets><sheet name=\"SCRIPT\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  parts["xl/_rels/workbook.xml.rels"] = "<Relationships xmlns=\"" + PKG_NS +
                                        "\"><Relationship Id=\"rId1\" Type=\"" + REL_NS +
                                        "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!zip) throw std::runtime_error("cannot create " + path.string());
  for (const auto& [name, content] : parts) {
    zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
    if (!source || zip_file_add(zip, name.c_str(), source, 0) < 0)
      throw std::runtime_error("cannot add " + name);
  }
  auto* state = new Repeated(std::move(sheet));
  zip_error_init(&state->error);
  zip_source_t* source = zip_source_function(zip, repeated_source, state);
  const zip_int64_t index = source ? zip_file_add(zip, "xl/worksheets/sheet1.xml", source, 0) : -1;
  if (index < 0) throw std::runtime_error("cannot add the worksheet");
  zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
  if (zip_close(zip) != 0) throw std::runtime_error("cannot write " + path.string());
}

std::string sheet_head() {
  return "<worksheet xmlns=\"" + MAIN_NS + "\"><sheetData>" +
         "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Clip</t></is></c>"
         "<c r=\"B1\" t=\"inlineStr\"><is><t>Cut</t></is></c></row>";
}
const std::string SHEET_TAIL = "</sheetData></worksheet>";

void write_good(const fs::path& path) {
  lxw_workbook* book = workbook_new(path.c_str());
  lxw_worksheet* sheet = workbook_add_worksheet(book, "SCRIPT");
  const char* head[] = {"Clip", "Cut", "Take", "Judge"};
  const char* row[] = {"A001C001", "C1", "1", "OK"};
  for (lxw_col_t c = 0; c < 4; ++c) {
    worksheet_write_string(sheet, 0, c, head[c], nullptr);
    worksheet_write_string(sheet, 1, c, row[c], nullptr);
  }
  if (workbook_close(book) != LXW_NO_ERROR) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_hostile_sheets <folder>\n");
    return 2;
  }
  const fs::path root = argv[1];
  constexpr zip_uint64_t GIGA_AND_A_HALF = 1'500'000'000;
  std::map<std::string, Repeated> cases;
  cases["row_beyond_grid"] = {sheet_head() + "<row r=\"9000000000000\"><c><v>1</v></c></row>", "", SHEET_TAIL,
                              0};
  std::string wide;
  for (int r = 2; r <= 200001; ++r) {
    const std::string n = std::to_string(r);
    wide += "<row r=\"" + n + "\"><c r=\"XFD" + n + "\"><v>1</v></c></row>";
  }
  cases["wide_rows"] = {sheet_head() + wide, "", SHEET_TAIL, 0};
  cases["cell_bomb"] = {sheet_head() + "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>", "x",
                        "</t></is></c></row>" + SHEET_TAIL, GIGA_AND_A_HALF};
  cases["blank_bomb"] = {sheet_head(), " ", "<row r=\"2\"><c r=\"A2\"><v>1</v></c></row>" + SHEET_TAIL,
                         GIGA_AND_A_HALF};
  const std::string cell_head = sheet_head() + "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"";
  cases["deep_nesting"] = {cell_head + "><is>", "<r>", "", 40'000'000 / 3};
  cases["long_tag"] = {cell_head + " x=\"", "y", "\"><is><t>A002</t></is></c></row>" + SHEET_TAIL,
                       12'000'000};
  cases["overlong_tag"] = {cell_head + " x=\"", "y", "\"><is><t>A002</t></is></c></row>" + SHEET_TAIL,
                           GIGA_AND_A_HALF};
  const fs::path floor = root / "good_only";
  fs::create_directories(floor);
  write_good(floor / "zz_good.xlsx");
  std::printf("%s\n", floor.c_str());
  for (auto& [name, sheet] : cases) {
    const fs::path project = root / name;
    fs::create_directories(project);
    write_workbook(project / (name + ".xlsx"), std::move(sheet));
    write_good(project / "zz_good.xlsx");
    std::printf("%s\n", project.c_str());
  }
  return 0;
}
