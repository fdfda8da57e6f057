#pragma once

#include <QtGlobal>

#include <cstddef>
#include <string>
#include <string_view>

// Little-endian reading and writing inside the bytes of picture files
// (EXIF's TIFF structure, RIFF chunks); the caller checks the bounds.
namespace tovalin::core::byte_order {

inline quint32 le32(std::string_view s, std::size_t at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + std::size_t(i)]);
    return v;
}

inline void put_le32(std::string& s, std::size_t at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        s[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

}  // namespace tovalin::core::byte_order
