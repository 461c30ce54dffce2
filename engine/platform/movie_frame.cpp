#include "engine/platform/movie_frame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace qf::preview {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The demuxers allowed to read a movie: those of the listed containers. The
// "mov" demuxer answers to all of mov, mp4, m4a, 3gp, 3g2 and mj2.
constexpr const char* kDemuxers = "mov,mp4,m4a,3gp,3g2,mj2,avi,mpegts,mpeg,mpegvideo,m4v";

struct Deadline {
  SteadyClock::time_point end;
  bool passed() const { return SteadyClock::now() >= end; }
};

// FFmpeg asks this during every blocking read; non-zero aborts the read.
int interruptWhenPassed(void* opaque) { return static_cast<const Deadline*>(opaque)->passed(); }

struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;

void silenceFfmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct Movie {
  std::unique_ptr<AVFormatContext, FormatCloser> format;
  std::unique_ptr<AVCodecContext, CodecFreer> codec;
  AVStream* stream = nullptr;
};

// Opens the file with the allowed demuxers, finds its best video stream and
// opens a decoder for it. `deadline` must outlive the movie.
std::optional<Movie> openMovie(const std::string& path, const Deadline& deadline) {
  AVFormatContext* format = avformat_alloc_context();
  if (!format) return std::nullopt;
  format->interrupt_callback.callback = interruptWhenPassed;
  format->interrupt_callback.opaque = const_cast<Deadline*>(&deadline);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", kDemuxers, 0);
  // The "file:" prefix keeps a name with a colon from naming another protocol.
  const std::string url = "file:" + path;
  const int opened = avformat_open_input(&format, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return std::nullopt;  // the context is freed by the failed open
  Movie movie;
  movie.format.reset(format);
  if (avformat_find_stream_info(format, nullptr) < 0) return std::nullopt;

  const AVCodec* decoder = nullptr;
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (index < 0 || !decoder) return std::nullopt;
  movie.stream = format->streams[index];
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;

  movie.codec.reset(avcodec_alloc_context3(decoder));
  if (!movie.codec ||
      avcodec_parameters_to_context(movie.codec.get(), movie.stream->codecpar) < 0)
    return std::nullopt;
  movie.codec->pkt_timebase = movie.stream->time_base;
  movie.codec->thread_count = 1;
  if (avcodec_open2(movie.codec.get(), decoder, nullptr) < 0) return std::nullopt;
  return movie;
}

// Decodes the frame at `seconds` after the stream's start, as described in
// the header. Null when no frame was decoded.
FramePtr decodeFrameAt(Movie& movie, double seconds, const MovieLimits& limits,
                       const Deadline& deadline) {
  AVFormatContext* format = movie.format.get();
  AVCodecContext* codec = movie.codec.get();
  const AVStream* stream = movie.stream;
  const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  const int64_t target =
      start + av_rescale_q(std::llround(seconds * AV_TIME_BASE), AV_TIME_BASE_Q, stream->time_base);
  // A movie that cannot seek is decoded on from where it stands (its start).
  if (target > start) av_seek_frame(format, stream->index, target, AVSEEK_FLAG_BACKWARD);
  avcodec_flush_buffers(codec);

  FramePtr frame(av_frame_alloc());
  FramePtr best(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  if (!frame || !best || !packet) return nullptr;

  int frames = 0;
  bool have = false;
  // Takes every frame the decoder has ready; true once the wanted one (or the
  // last one allowed) arrived.
  auto receive = [&]() {
    while (avcodec_receive_frame(codec, frame.get()) == 0) {
      av_frame_unref(best.get());
      av_frame_move_ref(best.get(), frame.get());
      have = true;
      ++frames;
      const int64_t ts = best->best_effort_timestamp;
      if ((ts != AV_NOPTS_VALUE && ts >= target) || frames >= limits.maxFrames) return true;
    }
    return false;
  };

  int packets = 0;
  int64_t bytes = 0;
  while (!deadline.passed() && packets < limits.maxPackets && bytes < limits.maxBytes) {
    if (av_read_frame(format, packet.get()) < 0) {
      // The end of the file (or a read that failed or ran out of time): the
      // decoder gives the frames it still holds.
      avcodec_send_packet(codec, nullptr);
      receive();
      break;
    }
    ++packets;
    bytes += packet->size;
    const bool ours = packet->stream_index == stream->index;
    const int sent = ours ? avcodec_send_packet(codec, packet.get()) : -1;
    av_packet_unref(packet.get());
    if (sent >= 0 && receive()) break;
  }
  return have ? std::move(best) : nullptr;
}

// The clockwise turn the track's display matrix asks for, in quarter turns.
int clockwiseRotation(const AVStream* stream) {
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!data || size < 9 * sizeof(int32_t)) return 0;
  const double counterClockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(data));
  if (std::isnan(counterClockwise)) return 0;
  const long quarters = std::lround(-counterClockwise / 90.0);
  return static_cast<int>(((quarters % 4) + 4) % 4) * 90;
}

// The frame as RGB pixels at its display aspect, shrunk to fit maxPixels.
std::optional<Picture> framePicture(Movie& movie, AVFrame* frame, int maxPixels) {
  const int width = frame->width;
  const int height = frame->height;
  if (width <= 0 || height <= 0) return std::nullopt;
  const AVRational aspect = av_guess_sample_aspect_ratio(movie.format.get(), movie.stream, frame);
  double displayWidth = width;
  if (aspect.num > 0 && aspect.den > 0) displayWidth = width * av_q2d(aspect);
  const double longest = std::max(displayWidth, static_cast<double>(height));
  const double scale = std::min(1.0, maxPixels / longest);
  const int outWidth = std::max(1, static_cast<int>(std::lround(displayWidth * scale)));
  const int outHeight = std::max(1, static_cast<int>(std::lround(height * scale)));
  if (outWidth > 4 * maxPixels || outHeight > 4 * maxPixels) return std::nullopt;

  std::unique_ptr<SwsContext, ScalerFreer> scaler(
      sws_getContext(width, height, static_cast<AVPixelFormat>(frame->format), outWidth,
                     outHeight, AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr));
  if (!scaler) return std::nullopt;
  const int stride = outWidth * 3;
  // A little room past the end: some scaler paths write whole vectors.
  std::vector<uint8_t> rgb(static_cast<size_t>(stride) * outHeight + 64);
  uint8_t* planes[4] = {rgb.data(), nullptr, nullptr, nullptr};
  int strides[4] = {stride, 0, 0, 0};
  if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, height, planes, strides) !=
      outHeight)
    return std::nullopt;
  auto picture = thumbnailPixels(rgb.data(), outWidth, outHeight, 3, maxPixels);
  if (!picture) return std::nullopt;
  return rotateClockwise(std::move(*picture), clockwiseRotation(movie.stream));
}

}  // namespace

bool isMovieExtension(const std::string& lowerExtension) {
  static const std::set<std::string> movies = {"mov", "mp4",  "m4v", "avi", "mts",
                                               "m2ts", "mpg", "mpeg", "3gp"};
  return movies.count(lowerExtension) > 0;
}

std::optional<Picture> videoFrame(const std::string& path, int maxPixels,
                                  const MovieLimits& limits) {
  silenceFfmpeg();
  const Deadline deadline{SteadyClock::now() + limits.deadline};
  for (double seconds : {1.0, 0.0}) {
    if (deadline.passed()) break;
    auto movie = openMovie(path, deadline);
    if (!movie) return std::nullopt;
    FramePtr frame = decodeFrameAt(*movie, seconds, limits, deadline);
    if (frame) return framePicture(*movie, frame.get(), maxPixels);
  }
  return std::nullopt;
}

}  // namespace qf::preview
