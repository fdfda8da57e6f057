#pragma once

// Inside the image engine only: metadata blocks edited as bytes, so that a
// picture's own file can be written with the metadata choice applied
// without decoding it, and so that what the encoders write can be tidied.

#include "core/image/images.h"

#include <string>
#include <string_view>

namespace tovalin::core {

// Whether a metadata property name tells a place: GPS, latitude,
// longitude, altitude, location, city, state or province, country,
// sub-location and world region, in any namespace (compared without case).
bool names_a_place(std::string_view name);

// An EXIF block (a TIFF structure, with or without the "Exif\0\0" prefix
// JPEG files put before it) without its GPS directory: the pointer to it is
// taken out of the first directory, and the GPS directory and every value
// it points to are overwritten with zeros, so that no coordinate stays in
// the bytes. Returned unchanged when it has no GPS directory; empty when
// the structure does not add up (the caller then drops the whole block).
std::string exif_without_location(std::string_view exif);

// The EXIF block with its orientation tag, when it has one, set to
// `orientation`; unchanged when it has none or does not add up.
std::string exif_with_orientation(std::string_view exif, int orientation);

// A little-endian TIFF block that holds only the orientation tag, with the
// "Exif\0\0" prefix when `prefixed`.
std::string exif_orientation_only(int orientation, bool prefixed);

// An XMP packet without the properties and attributes that tell a place
// (see names_a_place), nested values and all. Empty when it is not
// well-formed XML (the caller then drops it).
std::string xmp_without_location(std::string_view xmp);

// A WebP file as the libvips encoder wrote it, tidied: the EXIF chunk holds
// the bare TIFF structure (libvips puts JPEG's "Exif\0\0" prefix before it,
// which readers flag as an improper header), and without `exif` the EXIF
// chunk the encoder makes up on its own (orientation and resolution) is
// left out, with the header's flags to match. Empty when the chunks do not
// add up.
std::string tidy_webp(std::string_view webp, bool exif);

// A PNG with its eXIf and text chunks moved before the first IDAT chunk,
// where readers look for them (libvips' writer puts them after the pixels,
// which exiftool flags and some readers ignore), with one eXIf chunk
// (libvips writes it twice) holding the bare TIFF structure. Empty when the
// chunks do not add up.
std::string png_metadata_first(std::string_view png);

// The CRC-32 of PNG chunks (ISO 3309, as zlib computes it).
quint32 crc32(std::string_view data);

// A JPEG XL codestream in the ISO container with an "Exif" box and an
// "xml " box when they are not empty; the bare codestream when both are.
std::string jxl_with_metadata(std::string_view codestream, std::string_view exif, std::string_view xmp);

}  // namespace tovalin::core
