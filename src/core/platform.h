#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

// What the standard library does not offer alike on every system (a few
// file-system and terminal calls, the command line, type names), one
// implementation per platform. Every platform-dependent line of the program
// lives in platform.cpp, which scripts/check-windows.sh also compiles for
// Windows.
namespace tovalin::core::platform {

// Renames `from` to `to` only when nothing exists at `to`; never replaces.
// Fails with std::errc::file_exists when the name is taken.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Opens a file as std::fopen does (`mode` as fopen takes it), with every
// character of the path kept: on Windows through the wide-character call.
// Null on failure, with errno set.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// A lock this process holds on a file it is writing, so that another
// process can tell a temporary file in use from one left behind by a process
// that was killed or lost its power. The lock goes with the object, and with
// the process however it ends.
class FileLock
{
public:
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return held_; }

private:
    bool held_ = false;
    // The open file: a descriptor, or a handle on Windows; -1 for none.
    long long handle_ = -1;
};

// Whether the file system counts a name's length in UTF-16 code units
// (Windows) rather than in UTF-8 bytes.
bool names_in_utf16();

// Removes the file at `path` when no process holds a FileLock on it.
// Returns whether it was removed.
bool remove_if_unlocked(const std::filesystem::path& path);

// Whether local sockets are files in a folder (Unix) rather than named
// pipes in one name space for the machine (Windows).
bool local_sockets_are_files();

// This user's number as text ("1000"), for a name that differs from one
// user of the machine to the next; "" on Windows, which has no such number.
std::string user_number();

// Whether `path` is a folder that this user alone may enter, for local
// sockets: a folder itself (not a link to one), owned by this user, open
// to the owner and closed to everyone else (mode 0700). With `create`, it
// is made, mode 0700, when nothing is there; what stands there already is
// checked all the same, never changed. False on Windows, which has no such
// folders for pipes.
bool private_folder(const std::filesystem::path& path, bool create);

// Whether the process at the other end of a connected local socket runs as
// this user. `descriptor` is the socket's own (QLocalSocket's
// socketDescriptor(): a socket on Unix, a pipe handle on Windows);
// `server_end` says whether this end accepted the connection (the other
// end is then the client). False when the system cannot tell.
bool peer_is_same_user(std::intptr_t descriptor, bool server_end);

// Whether the desktop keeps its application menu as freedesktop.org desktop
// entries in the user's data folder (Linux and the other free systems; not
// Windows or macOS).
bool has_freedesktop_menu();

// Whether the standard stream (0 input, 1 output, 2 error) is a terminal.
bool is_terminal(int stream);

// Reads one line from the terminal without echoing it (for passwords),
// after showing `prompt` on standard error. Returns "" at end of input.
std::string read_secret(const std::string& prompt);

// The process's command-line arguments as UTF-8, program name first, every
// character kept. `argc` and `argv` are main's. On Windows they are read
// from the wide command line, since argv holds them in the ANSI code page,
// which has no Arabic letters; elsewhere argv's bytes are taken as they are.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// The running program's own file (its links followed on Linux); empty when
// the system does not say.
std::filesystem::path own_executable();

// The readable name of a type (demangled where the compiler mangles it),
// for failure descriptions.
std::string type_name(const std::type_info& type);

// From now on, an interrupt (Ctrl-C, or SIGINT and SIGTERM; Ctrl-C and
// Ctrl-Break on a Windows console) sets `flag` and does nothing more: the
// process goes on, and ends when it sees the flag. `flag` must live until
// the process ends. Blocking reads from a terminal return early when
// interrupted.
void stop_on_interrupt(std::atomic<bool>& flag);


// Hands memory that the allocator keeps after large frees (in every
// thread's arena) back to the system, where the allocator allows it. Any
// thread; does nothing where there is no such call.
void return_free_memory();

// For a helper process that answers its parent over its standard output:
// returns that output as a binary stream of its own, and from then on sends
// whatever the libraries print to standard output to standard error
// instead, so that it never mixes with the answers. Standard input becomes
// binary too. Call once, before anything prints. Null when the output
// cannot be taken.
std::FILE* take_standard_output();

// For a helper process whose parent decides when it ends: an interrupt
// (Ctrl-C reaches every process of the terminal) is ignored.
void ignore_interrupt();

// Keeps the C library's heap to a few arenas. glibc gives each thread that
// allocates an arena of its own and rarely hands freed arena memory back,
// so the image library's worker threads, each freeing and taking again
// buffers of tens of megabytes, grew the process by hundreds of megabytes.
// Call once, before threads start. Elsewhere it does nothing.
void limit_heap_arenas();

// For a process that takes and frees buffers of a few megabytes one after
// another (page bitmaps): glibc maps each such buffer afresh and unmaps it
// when freed, so every page of the next one faults in again and the other
// cores' address caches are flushed. Kept in the heap, they are reused.
// A buffer over 32 MB is still mapped on its own, and freed heap memory
// goes back to the system beyond 128 MB. Call once, at the start.
// Elsewhere it does nothing.
void reuse_page_buffers();

}  // namespace tovalin::core::platform
