#pragma once

#include <filesystem>
#include <string>
#include <system_error>

// The few file-system calls that the standard library does not offer,
// one implementation per platform.
namespace tovalin::core::platform {

// Renames `from` to `to` only when nothing exists at `to`; never replaces.
// Fails with std::errc::file_exists when the name is taken.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Whether the standard stream (0 input, 1 output, 2 error) is a terminal.
bool is_terminal(int stream);

// Reads one line from the terminal without echoing it (for passwords),
// after showing `prompt` on standard error. Returns "" at end of input.
std::string read_secret(const std::string& prompt);

// Keeps the C library's heap to a few arenas. glibc gives each thread that
// allocates an arena of its own and rarely hands freed arena memory back,
// so the image library's worker threads, each freeing and taking again
// buffers of tens of megabytes, grew the process by hundreds of megabytes.
// Call once, before threads start. Elsewhere it does nothing.
void limit_heap_arenas();

}  // namespace tovalin::core::platform
