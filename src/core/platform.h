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

// Hands memory that the allocator keeps after large frees (in every
// thread's arena) back to the system, where the allocator allows it. Any
// thread; does nothing where there is no such call.
void return_free_memory();

}  // namespace tovalin::core::platform
