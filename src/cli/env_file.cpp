/*
 * Fills unset environment variables from small text files. The list of candidate files is made
 * first; each file is then read whole, cut into lines and turned into pairs, and each pair is set
 * unless its variable exists. Since nothing is overwritten, the first source wins: the shell's
 * environment, then the earlier file, then the earlier line within a file. Parsing works on views
 * into the text, and the pairs returned hold their own copies.
 */
#include "cli/env_file.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "cli/program.hpp"

namespace fs = std::filesystem;

namespace tavel::cli {

namespace {

// Length of the white-space character (ASCII or Unicode, e.g. the full-width
// blank an input method leaves behind) that starts or ends `text`, or 0.
std::size_t space_at_front(std::string_view text) {
  if (text.empty()) return 0;
  const auto c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return 1;
  static constexpr std::string_view WIDE[] = {
      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  // No entry is the beginning of another, so their order does not matter. The size returned is in
  // bytes: 3 for the full-width blank.
  for (std::string_view space : WIDE) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t space_at_back(std::string_view text) {
  if (text.empty()) return 0;
  const auto c = static_cast<unsigned char>(text.back());
  // In UTF-8 a byte below 0x80 is a character of its own, so no longer blank can end with it.
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) ? 1 : 0;
  // The wide blanks take two or three bytes. The result must equal the full tail length, or an
  // ASCII blank followed by other bytes would count.
  for (std::size_t len = 2; len <= 3 && len <= text.size(); ++len) {
    const std::string_view tail = text.substr(text.size() - len);
    if (space_at_front(tail) == len) return len;
  }
  return 0;
}

std::string_view strip(std::string_view text) {
  while (const std::size_t n = space_at_front(text)) text.remove_prefix(n);
  while (const std::size_t n = space_at_back(text)) text.remove_suffix(n);
  return text;
}

// Accepts "\n", "\r\n" and a lone "\r" as line ends. A break at the very end adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_env_text(std::string_view text) {
  // Editors on some systems begin UTF-8 files with a byte-order mark; it is
  // not part of the first key.
  if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::string_view line : split_lines(text)) {
    line = strip(line);
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    // Blanks are stripped again after the prefix, so "export  A = 1" gives the key "A".
    if (key.starts_with("export ")) key.remove_prefix(7);
    key = strip(key);
    std::string_view value = strip(line.substr(eq + 1));
    // Removes one matching pair of quotes, after stripping, so blanks inside them survive. The
    // size test leaves a value of one lone quote as it is.
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == '"' || value.front() == '\'')) {
      value = value.substr(1, value.size() - 2);
    }
    if (key.empty()) continue;
    pairs.emplace_back(key, value);
  }
  return pairs;
}

void load_env_file(const fs::path& path) {
  std::error_code ec;
  // The error_code overload reports failure without throwing, so a path that cannot be examined is
  // skipped like a missing one.
  if (!fs::is_regular_file(path, ec)) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return;
  for (const auto& [key, value] : parse_env_text(text.str())) {
    // A variable set to an empty text counts as present and is kept. Changing the environment
    // while other threads read it is a data race, so this belongs before the stages start, as in
    // run_command.
    if (std::getenv(key.c_str()) == nullptr) ::setenv(key.c_str(), value.c_str(), 0);
  }
}

// The order sets the precedence. A program at /opt/x/bin/tool adds /opt/x/.env.local; a working
// folder that cannot be determined is left out.
std::vector<fs::path> env_file_locations() {
  std::vector<fs::path> files;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (!ec) files.push_back(cwd / ENV_FILE_NAME);
  if (const auto program = program_file())
    files.push_back(program->parent_path().parent_path() / ENV_FILE_NAME);
  return files;
}

}  // namespace tavel::cli
