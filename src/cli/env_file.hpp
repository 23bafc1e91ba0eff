// Local environment files (.env.local): KEY=VALUE lines that fill environment
// variables still unset, so that a key such as ANTHROPIC_API_KEY need not be
// exported in the shell. Values are never printed or logged.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavel::cli {

inline constexpr std::string_view ENV_FILE_NAME = ".env.local";

// The KEY=VALUE pairs of a file's text, in file order. Lines that are blank,
// comments ("#" first), without "=" or with an empty key give nothing. No
// escapes, inline comments or variable expansion.
std::vector<std::pair<std::string, std::string>> parse_env_text(std::string_view text);

// Sets each pair of the file at `path` that the environment does not hold yet.
// A missing or unreadable file is skipped; nothing is ever printed.
void load_env_file(const std::filesystem::path& path);

// The files the command line loads, in order: .env.local in the working
// folder, then in the folder one level above the one holding the program.
std::vector<std::filesystem::path> env_file_locations();

}  // namespace tavel::cli
