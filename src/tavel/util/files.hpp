// Writing whole files so that nobody ever sees half of one: a crash, a full
// disk or a reader arriving mid-write finds the old file or the new one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tavel::util {

// Whether the new file is forced to the disk before it replaces the old one.
enum class Flush {
  no,       // a crash of the process leaves the old file or the new one
  to_disk,  // so does a power cut, at the price of waiting for the disk
};

// Writes `bytes` to a new file beside `path` and renames it onto `path`,
// replacing any file there. The folder must exist (it is not created). The
// temporary file is named after the machine, the process and the call, so
// writers of the same path on several machines sharing a folder never share
// one: the last rename wins, whole. Throws std::filesystem::filesystem_error
// naming `path` with the system's reason; the temporary file is removed then.
void replace_file(const std::filesystem::path& path, std::string_view bytes, Flush flush = Flush::no);

// Writes all of `bytes` to the open file `fd`, going on after interrupted
// and partial writes; returns 0, or the system's error number of the write
// that failed.
int write_all(int fd, std::string_view bytes);

// Removes from `dir` (not below it) the files whose names end in `suffix`
// and are not in `keep`: what an earlier run wrote that this one's outputs no
// longer name. Called once those outputs are in place, so that a crash before
// leaves every file the earlier outputs name. A file that cannot be removed
// stays (the next run tries again); a missing `dir` is no failure.
void remove_files_except(const std::filesystem::path& dir, std::string_view suffix,
                         const std::set<std::string, std::less<>>& keep);

// The longest file name the usual file systems take, in bytes.
inline constexpr std::size_t MAX_NAME_BYTES = 255;
// `name` when it has at most `limit` bytes; else its front, cut between two
// UTF-8 sequences, and "~" with 16 hexadecimal digits of a hash of the whole
// name, `limit` bytes at most in all, so that long names stay apart. `limit`
// is above 17.
std::string fitted_name(std::string_view name, std::size_t limit);

// The longest machine name in a temporary name; a longer one is cut and
// completed with a hash of the whole, so that two machines still differ.
inline constexpr std::size_t MAX_HOST_BYTES = 32;

// `name` + ".tmp-{host}-{pid}-{n}", the host at most MAX_HOST_BYTES and the
// front of `name` cut (never inside a UTF-8 sequence) so that the whole fits
// MAX_NAME_BYTES.
std::string temporary_name(std::string_view name, std::string_view host, long pid, unsigned long n);

// A new name beside `path` for a file of this process that nobody else
// writes: temporary_name for this machine, this process and a count of calls.
std::filesystem::path temporary_path(const std::filesystem::path& path);

// The machine and process a temporary name was made for.
struct TemporaryOwner {
  std::string host;  // as the name carries it (cut to MAX_HOST_BYTES)
  long pid = 0;
};
// The owner of a file named by temporary_name; nothing for any other name.
std::optional<TemporaryOwner> temporary_owner(std::string_view file_name);

// Removes from `dir` and every folder below it the temporary files of
// processes of this machine that have ended (a crash or a kill leaves them
// behind); those of running processes and of other machines stay. Returns
// how many went. Call it only where no other program writes files named
// like temporary_name, and where a process id of this machine cannot stand
// for another machine's process.
std::size_t remove_orphaned_temporaries(const std::filesystem::path& dir);

}  // namespace tavel::util
