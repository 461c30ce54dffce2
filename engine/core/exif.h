// Exif: reads a photo's capture date (EXIF DateTimeOriginal, tag 0x9003) with
// the engine's own small reader of JPEG and TIFF-based files.
//
// Only DateTimeOriginal is consulted: no other date tag, no sub-second or
// offset tag, no other container. HEIF, PNG, ISO-media raw files and videos
// give no date, nor do TIFF-based files whose tag lies beyond their first
// 1 MiB. The date text "yyyy:MM:dd HH:mm:ss" is read as the machine's local
// wall-clock time.
//
// Every input here comes from outside (cards, cameras, watched folders): the
// readers never read past their data, never overflow an offset and stop after
// a bounded amount of work. Nothing reports an error; anything unreadable or
// malformed is simply no date.
//
// Thread safety: all functions are stateless and safe from any thread (two
// threads must not share one descriptor with jpegExif, which moves its
// position).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/core/local_time.h"

namespace qf::Exif {

// The capture date of the file at `path`: a JPEG (FF D8) is read through
// jpegExif; a file that starts with "II" or "MM" has its first 1 MiB read as
// TIFF data. Nothing for any other file, or one that cannot be opened or read.
std::optional<Date> captureDate(const std::string& path);

// The same for a file's bytes already read (the whole file, or at least its
// first 1 MiB).
std::optional<Date> captureDateIn(std::string_view bytes);

// `fd` is positioned just after a JPEG's first two bytes (FF D8). Walks at most
// 64 marker segments forward from there and returns the TIFF data of the first
// APP1 segment whose payload begins "Exif\0\0" (the payload after those six
// bytes). Nothing at the start of scan (FF DA), on a malformed or truncated
// segment, or after 64 segments without one. Moves the descriptor's position.
std::optional<std::string> jpegExif(int fd);

// The DateTimeOriginal of TIFF data (bytes beginning with the TIFF header
// "II*\0" or "MM\0*"), found through the Exif IFD pointer (0x8769) of IFD0.
// The entry must be ASCII (type 2) with a count of 19 to 64, its text must lie
// inside the data, be ASCII, and parse as a real local date; else nothing.
std::optional<Date> tiffDateTime(std::string_view tiff);

}  // namespace qf::Exif
