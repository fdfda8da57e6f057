#pragma once

#include <filesystem>
#include <system_error>

// The few file-system calls that the standard library does not offer,
// one implementation per platform.
namespace tovalin::core::platform {

// Renames `from` to `to` only when nothing exists at `to`; never replaces.
// Fails with std::errc::file_exists when the name is taken.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

}  // namespace tovalin::core::platform
