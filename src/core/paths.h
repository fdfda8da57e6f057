#pragma once

#include "core/progress.h"

#include <QString>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

namespace tovalin::core {

namespace fs = std::filesystem;

// Paths cross into Qt as QString and into the engines as fs::path; both
// conversions keep every character (Arabic names included) on every platform.
fs::path to_path(const QString& s);
QString to_qstring(const fs::path& p);

// A file name's extension: from its last dot to the end, dot included. A name
// without a dot, or whose characters before the last dot are all dots
// (".png"), has none. "a.tar.gz" -> ".gz".
QString extension(const QString& name);
// The file name without its folder and without its extension.
QString stem(const fs::path& p);

// `path` when nothing exists there (no file, folder or link); otherwise the
// first free "front (i)ext" for i = 1, 2, ... It only chooses the name.
fs::path unique_path(const fs::path& path);

// Throws FileProblem "unreadable", with the system's reason, when the file
// at `path` cannot be opened for reading (missing, or permission refused),
// or when it is neither a regular file nor a folder (a pipe, a device),
// which is then never opened.
void check_readable(const fs::path& path);

// The longest name a file may have here, in the units the file system
// counts (UTF-8 bytes; UTF-16 code units on Windows).
constexpr qsizetype NAME_LIMIT = 255;
// The file name `stem` + `tail` (tail being the suffix and extension, kept
// whole), with the stem cut at a character boundary so that the name, and
// a " (999)" that unique_path may add, fit within NAME_LIMIT.
QString fit_name(const QString& stem, const QString& tail);

// A file opened for writing whose every write, flush and close is checked.
// A failure throws FileProblem with the system's reason, told by `shown`
// (the name the user knows the file by; the file's own name when empty).
// When `progress` is given and asked to stop, a write throws Stopped, so
// that a long write ends soon after the request. One thread.
class FileSink
{
public:
    explicit FileSink(const fs::path& path, const Progress* progress = nullptr, QString shown = {});
    ~FileSink();
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    void write(const void* data, size_t size);
    // Flushes and closes; throws when either fails. Needed before the file
    // is complete: the destructor closes without a word.
    void close();
    long long written() const { return written_; }

private:
    [[noreturn]] void fail(int err);
    std::FILE* file_ = nullptr;
    fs::path path_;
    const Progress* progress_;
    QString shown_;
    long long written_ = 0;
};

// Publishes a new file under `wanted`, or under the name unique_path picks
// when that is taken, without ever replacing an existing file, even when
// another job takes the same name at the same moment.
//
// `write` receives the path of a fresh, empty temporary file in the target
// folder (created with its parents) and fills it. Only a complete file is
// renamed into place, with a rename that refuses to replace; when `write`
// throws or publishing fails, the temporary file is removed and the error
// propagates, so no half-written file is ever left under an output's name.
// An error that names the temporary file is told by the final name instead
// (FileProblem for the system's refusals: a full disk, a folder that cannot
// be made or written). While `write` runs the temporary file is locked;
// temporary files of this program that no running process holds (left by a
// process that was killed) are removed from the folder, once per folder and
// process. Returns the path written.
fs::path publish(const fs::path& wanted, const std::function<void(const fs::path& tmp)>& write);
// The same for bytes already in memory; a stop asked of `progress`, when
// given, is heard while they are written (see FileSink).
fs::path publish_bytes(const fs::path& wanted, const std::string& bytes, const Progress* progress = nullptr);

// Creates `folder` with its parents when missing. Throws FileProblem
// "folder" with the system's reason when it cannot. publish calls it; a job
// that writes many files calls it first, to fail before any work.
void create_folder(const fs::path& folder);

// The folders a job is about to write into, remembered before it starts:
// remove_unused() then removes those of them (and the parents made with
// them) that the job created and left empty, so that a job whose every
// input failed leaves no empty folder behind.
class NewFolders
{
public:
    explicit NewFolders(const std::vector<fs::path>& folders);
    void remove_unused() const;

    // Rethrows the exception being handled by a job that writes many
    // files: as it is when the job wrote none (the folders made for it
    // removed), otherwise as PartlyDone with the files `written`, which are
    // complete and stay. Call it from a catch block.
    [[noreturn]] void rethrow(const std::vector<fs::path>& written) const;

private:
    // For each folder that did not exist: it and its first missing parent.
    std::vector<std::pair<fs::path, fs::path>> missing_;
};

}  // namespace tovalin::core
