// One frame of a movie, decoded with the FFmpeg libraries.
//
// Thread safety: videoFrame may run on several threads at once (each call
// opens its own demuxer and decoder). FFmpeg's log output is silenced for the
// whole process on first use.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/platform/vips_picture.h"

namespace qf::preview {

// True for the lower-cased extensions of the movies that get a frame.
bool isMovieExtension(const std::string& lowerExtension);

// What one movie may cost. The deadline covers the whole call (opening,
// probing and both attempts); the counts apply to each attempt.
struct MovieLimits {
  std::chrono::milliseconds deadline{6000};
  int maxPackets = 4000;           // packets read, of every stream
  int64_t maxBytes = 96ll << 20;   // bytes of those packets
  int maxFrames = 240;             // frames decoded
};

// The frame at 1.0 s after the movie's start (the first decoded frame at or
// after that time, decoding on from the key frame before it; the last one
// decoded when the movie or a limit ends first), else, from a fresh start,
// the first frame at 0.0 s. Shrunk to fit maxPixels by maxPixels at the
// stream's pixel aspect (never enlarged) and turned by the track's rotation.
// Only local files are read, and only with the demuxers of the listed movie
// containers. Nothing when no frame was decoded within the limits.
std::optional<Picture> videoFrame(const std::string& path, int maxPixels,
                                  const MovieLimits& limits = {});

}  // namespace qf::preview
