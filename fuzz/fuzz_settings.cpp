// The settings file as any program or person may have left it: loading
// never fails, gives a JSON object holding the defaults' keys, and what it
// saves loads back to the same entries.

#include "settings.h"
#include "scratch.h"

#include <cstddef>
#include <cstdint>

using namespace tovalin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path base = scratch_dir();
    std::error_code ec;
    fs::create_directories(base / "data", ec);
    scratch_file("data/settings.json", data, size);

    Settings settings(base);
    if (!settings.entries.is_object())
        __builtin_trap();
    for (const auto& [key, value] : Settings::DEFAULTS.items())
        if (!settings.entries.contains(key))
            __builtin_trap();
    (void)settings.text("language");
    settings.save();
    const Settings again(base);
    if (again.entries != settings.entries)
        __builtin_trap();
    return 0;
}
