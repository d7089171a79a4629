/*
 * Encodes a recording into an MP4 file with H.264 video from libx264 and AAC audio, on a transcode
 * thread of its own. Callers hand bottom-up BGRA frames to send_video, which converts them to I420
 * on the caller's thread, and interleaved 16-bit stereo PCM to send_audio. Both kinds go into one
 * queue under mutex_, which the transcode thread drains in order. A pool of spare frames passes
 * video buffers back from the encoder to the senders, and the queue holds at most kMaxQueuedVideo
 * video frames before send_video waits. open must succeed before anything is sent; finish, or else
 * the destructor, queues the end marker and joins the thread, which flushes both encoders and
 * writes the file's index.
 */
#include "platform/linux/ffmpeg/encoder_ffmpeg.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <libyuv/convert.h>

#include "platform/linux/ffmpeg/ffmpeg_compat.h"
#include "util/float_format.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace vantrel::linux_media {

namespace {

// Video timestamps are in ticks of 100 ns: a frame 1/60 s after the first has pts 166,667.
constexpr AVRational kTickBase{1, 10'000'000};

// The environment is read once, on the first call; later changes to VANTREL_DEBUG are not seen.
bool debug_enabled() {
    static const bool on = std::getenv("VANTREL_DEBUG") != nullptr;
    return on;
}
// About a quarter of a second at 60 frames per second: room for the encoder's
// hiccups without holding much memory (a 1080p frame is 3 MB in 4:2:0).
constexpr std::size_t kMaxQueuedVideo = 16;
// Frames the transcode thread makes and writes once as it starts, so the
// first frames do not touch fresh memory on the capture thread (the first
// touch of each page is what costs there); the encoder hands frames back
// after each encode, so a few serve a recording that keeps up.
constexpr int kReadyFrames = 3;

// buf is zero-filled, so the text ends in a NUL even when av_strerror writes nothing.
std::string av_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

Error av_error(const std::string& what, int code) { return Error(what + ": " + av_text(code)); }

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct VideoItem {
    FramePtr frame;  // I420, pts in ticks relative to the first frame
};
struct AudioItem {
    std::vector<int16_t> samples;  // interleaved stereo
};
// Queued only by push_end, after which senders are refused; the transcode thread stops taking
// items when it reaches it.
struct EndItem {};
using Item = std::variant<VideoItem, AudioItem, EndItem>;

// Two threads share an instance: callers of send_video, send_audio and finish, and the transcode
// thread. The fields under mutex_ are what they share; the codec and muxer state is touched by
// open before the thread starts, then by the thread, then by close_all after the join.
class FfmpegEncoder : public Encoder {
public:
    // Without finish, the destructor still ends the stream: the thread writes the trailer unless a
    // failure was recorded. close_all then frees whatever open made, also after a partial open
    // where no thread was started.
    ~FfmpegEncoder() override {
        if (thread_.joinable()) {
            push_end();
            thread_.join();
        }
        close_all();
    }

    Status open(const EncoderSettings& s, const std::string& preset);

    Status send_video(std::span<const uint8_t> bgra, int64_t time_ticks) override;
    Status send_audio(std::span<const uint8_t> pcm) override;
    Status finish() override;

private:
    Status open_video(const EncoderSettings& s, const std::string& preset);
    Status open_audio(const EncoderSettings& s);
    Status accepting();  // under mutex_
    void push_end();
    FramePtr new_frame() const;
    FramePtr take_free_frame();
    void give_back(FramePtr frame);
    void make_ready_frames();

    void transcode();
    Status handle(Item& item);
    Status encode(AVCodecContext* ctx, AVStream* st, AVFrame* frame);
    Status encode_audio_chunks(bool flush);
    Status finish_stream();
    void close_all();

    EncoderSettings settings_;
    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* video_ = nullptr;
    AVCodecContext* audio_ = nullptr;
    AVStream* video_stream_ = nullptr;
    AVStream* audio_stream_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool header_written_ = false;

    // Producer side, under mutex_.
    std::mutex mutex_;
    // Signalled on changes to queue_, queued_video_ and thread_done_: senders wait on it for room,
    // the transcode thread for items.
    std::condition_variable changed_;
    std::deque<Item> queue_;
    // Number of VideoItems in queue_; only video, not audio, bounds the queue.
    std::size_t queued_video_ = 0;
    // Spare I420 frames for send_video, kept to at most kMaxQueuedVideo + 2 by give_back.
    std::vector<FramePtr> free_frames_;
    std::optional<int64_t> first_video_ticks_;
    // Starts at -1 so that the first frame's pts of 0 passes the increase check.
    int64_t last_video_pts_ = -1;
    // Set once EndItem is queued; thread_done_ once the thread has finished the file or given up.
    bool ended_ = false;
    bool thread_done_ = false;
    // The first error from the transcode thread, reported by every later send and by finish.
    std::optional<Error> failure_;
    struct {
        uint64_t video_frames = 0;
        uint64_t full_waits = 0;
        double full_wait_s = 0;
    } stats_;

    // Transcode thread only.
    std::vector<float> pending_left_;
    std::vector<float> pending_right_;
    // Counted in samples, matching the audio time base of 1/sample_rate.
    int64_t audio_pts_ = 0;
    FramePtr audio_frame_;

    std::thread thread_;
};

Status FfmpegEncoder::open_video(const EncoderSettings& s, const std::string& preset) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return fail("no H.264 encoder (libx264) in this FFmpeg");
    video_ = avcodec_alloc_context3(codec);
    if (!video_) return fail("out of memory");
    video_->width = int(s.width);
    video_->height = int(s.height);
    video_->pix_fmt = AV_PIX_FMT_YUV420P;
    video_->time_base = kTickBase;
    video_->framerate = AVRational{int(s.frame_rate), 1};
    video_->sample_aspect_ratio = AVRational{1, 1};
    video_->bit_rate = int64_t(s.video_bit_rate);
    // libyuv's ARGBToI420 writes BT.601 limited-range samples.
    video_->colorspace = AVCOL_SPC_SMPTE170M;
    video_->color_primaries = AVCOL_PRI_SMPTE170M;
    video_->color_trc = AVCOL_TRC_SMPTE170M;
    video_->color_range = AVCOL_RANGE_MPEG;
    // The flag asks the encoder to put its codec headers in extradata, where a muxer with this
    // flag reads them.
    if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(video_->priv_data, "preset", preset.c_str(), 0);
    if (int r = avcodec_open2(video_, codec, nullptr); r < 0) return std::unexpected(av_error("libx264", r));
    video_stream_ = avformat_new_stream(fmt_, nullptr);
    if (!video_stream_) return fail("out of memory");
    // 90 kHz in the file keeps a 10-minute track's durations within 32 bits.
    video_stream_->time_base = AVRational{1, 90'000};
    video_stream_->avg_frame_rate = video_->framerate;
    video_stream_->sample_aspect_ratio = video_->sample_aspect_ratio;
    if (int r = avcodec_parameters_from_context(video_stream_->codecpar, video_); r < 0)
        return std::unexpected(av_error("video stream", r));
    return {};
}

Status FfmpegEncoder::open_audio(const EncoderSettings& s) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return fail("no AAC encoder in this FFmpeg");
    audio_ = avcodec_alloc_context3(codec);
    if (!audio_) return fail("out of memory");
    audio_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audio_->sample_rate = int(s.audio_sample_rate);
    set_stereo_layout(audio_);
    audio_->bit_rate = int64_t(s.audio_bit_rate);
    audio_->time_base = AVRational{1, int(s.audio_sample_rate)};
    if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) audio_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int r = avcodec_open2(audio_, codec, nullptr); r < 0) return std::unexpected(av_error("aac", r));
    audio_stream_ = avformat_new_stream(fmt_, nullptr);
    if (!audio_stream_) return fail("out of memory");
    audio_stream_->time_base = audio_->time_base;
    if (int r = avcodec_parameters_from_context(audio_stream_->codecpar, audio_); r < 0)
        return std::unexpected(av_error("audio stream", r));
    return {};
}

Status FfmpegEncoder::open(const EncoderSettings& s, const std::string& preset) {
    settings_ = s;
    // I420 halves both dimensions for its colour planes, so odd sizes are refused: 1920x1080
    // passes, 1919x1080 does not.
    if (s.width == 0 || s.height == 0 || s.width % 2 || s.height % 2)
        return fail("the video size must be even and not empty");
    if (s.audio_channels != 2) return fail("only stereo audio is supported");
    const std::string path = s.path.string();
    // On an error part way, members made so far stay for close_all in the destructor; the thread
    // is started last, so a failed open leaves nothing to join.
    if (int r = avformat_alloc_output_context2(&fmt_, nullptr, "mp4", path.c_str()); r < 0 || !fmt_)
        return std::unexpected(av_error("mp4 muxer", r));
    if (auto v = open_video(s, preset); !v) return v;
    if (auto a = open_audio(s); !a) return a;
    packet_ = av_packet_alloc();
    audio_frame_.reset(av_frame_alloc());
    if (!packet_ || !audio_frame_) return fail("out of memory");
    if (int r = avio_open(&fmt_->pb, path.c_str(), AVIO_FLAG_WRITE); r < 0)
        return std::unexpected(av_error("cannot create " + path, r));
    // The header can only be written once the file is open and both streams exist.
    if (int r = avformat_write_header(fmt_, nullptr); r < 0) return std::unexpected(av_error("mp4 header", r));
    header_written_ = true;
    try {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "vantrel-encode");
            transcode();
        });
    } catch (const std::system_error& e) {
        return fail(std::string("could not start the transcode thread: ") + e.what());
    }
    return {};
}

// Called with mutex_ held. A recorded failure is reported first, so a sender learns the real error
// rather than only that the encoder is closed.
Status FfmpegEncoder::accepting() {
    if (failure_) return std::unexpected(*failure_);
    if (ended_ || thread_done_) return fail("the encoder takes no more buffers");
    return {};
}

// A pooled frame that cannot be made writable is freed and the next one tried; a fresh frame is
// allocated after the lock is released.
FramePtr FfmpegEncoder::take_free_frame() {
    {
        std::lock_guard lock(mutex_);
        while (!free_frames_.empty()) {
            FramePtr f = std::move(free_frames_.back());
            free_frames_.pop_back();
            // Still referenced by the codec: let it keep its copy.
            if (av_frame_make_writable(f.get()) >= 0) return f;
        }
    }
    return new_frame();
}

FramePtr FfmpegEncoder::new_frame() const {
    FramePtr f(av_frame_alloc());
    if (!f) return nullptr;
    f->format = AV_PIX_FMT_YUV420P;
    f->width = int(settings_.width);
    f->height = int(settings_.height);
    // Planes are 32-byte aligned and linesize may exceed the width, so rows are addressed by
    // linesize.
    if (av_frame_get_buffer(f.get(), 32) < 0) return nullptr;
    return f;
}

// Runs on the transcode thread before it takes any item. Chroma planes have half the rows, rounded
// up: 1080 luma rows give 540 rows for each chroma plane.
void FfmpegEncoder::make_ready_frames() {
    for (int i = 0; i < kReadyFrames; ++i) {
        FramePtr f = new_frame();
        if (!f) return;
        const int chroma_rows = (f->height + 1) / 2;
        std::memset(f->data[0], 0, std::size_t(f->linesize[0]) * std::size_t(f->height));
        std::memset(f->data[1], 0, std::size_t(f->linesize[1]) * std::size_t(chroma_rows));
        std::memset(f->data[2], 0, std::size_t(f->linesize[2]) * std::size_t(chroma_rows));
        give_back(std::move(f));
    }
}

void FfmpegEncoder::give_back(FramePtr frame) {
    std::lock_guard lock(mutex_);
    // A frame past the cap is freed here as frame goes out of scope.
    if (free_frames_.size() < kMaxQueuedVideo + 2) free_frames_.push_back(std::move(frame));
}

Status FfmpegEncoder::send_video(std::span<const uint8_t> bgra, int64_t time_ticks) {
    // Example: 1920 pixels wide gives 7,680-byte rows and, for 1080 rows, a buffer of 8,294,400
    // bytes.
    const std::size_t row = std::size_t(settings_.width) * 4;
    if (bgra.size() != row * settings_.height) return fail("the video buffer has the wrong size");
    {
        std::lock_guard lock(mutex_);
        if (auto ok = accepting(); !ok) return ok;
    }
    // Taking a frame and converting into it happen outside the lock, so the transcode thread can
    // encode meanwhile.
    FramePtr frame = take_free_frame();
    if (!frame) return fail("out of memory for a video frame");
    // Bottom-up input: start at the last row and walk upwards.
    const uint8_t* last_row = bgra.data() + row * (settings_.height - 1);
    libyuv::ARGBToI420(last_row, -int(row), frame->data[0], frame->linesize[0], frame->data[1],
                       frame->linesize[1], frame->data[2], frame->linesize[2], int(settings_.width),
                       int(settings_.height));

    std::unique_lock lock(mutex_);
    if (queued_video_ >= kMaxQueuedVideo) {
        const auto waited_from = std::chrono::steady_clock::now();
        // Also wakes on a failure or a finished thread, so a sender never waits on a queue that
        // will not drain; accepting below turns those into errors.
        changed_.wait(lock, [&] { return queued_video_ < kMaxQueuedVideo || failure_ || thread_done_; });
        ++stats_.full_waits;
        stats_.full_wait_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - waited_from).count();
    }
    // Counted before the checks below, so refused frames are included.
    ++stats_.video_frames;
    if (auto ok = accepting(); !ok) return ok;
    if (!first_video_ticks_) first_video_ticks_ = time_ticks;
    // Example: a first frame at 5,000,000 ticks gets pts 0 and the next at 5,166,667 gets 166,667.
    // A repeated or earlier time is refused, and the converted frame is freed rather than pooled.
    int64_t pts = time_ticks - *first_video_ticks_;
    if (pts <= last_video_pts_) return fail("video timestamps must increase");
    last_video_pts_ = pts;
    frame->pts = pts;
    queue_.push_back(VideoItem{std::move(frame)});
    ++queued_video_;
    lock.unlock();
    changed_.notify_all();
    return {};
}

Status FfmpegEncoder::send_audio(std::span<const uint8_t> pcm) {
    // A stereo frame of two 16-bit samples is 4 bytes; 4,096 bytes hold 2,048 int16 values, that
    // is 1,024 frames.
    if (pcm.size() % 4) return fail("the audio buffer holds a partial frame");
    AudioItem item;
    item.samples.resize(pcm.size() / 2);
    std::memcpy(item.samples.data(), pcm.data(), pcm.size());
    {
        std::lock_guard lock(mutex_);
        if (auto ok = accepting(); !ok) return ok;
        // Audio items never wait for room: only video counts toward the cap.
        queue_.push_back(std::move(item));
    }
    changed_.notify_all();
    return {};
}

// The ended_ flag makes a second call add nothing.
void FfmpegEncoder::push_end() {
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        queue_.push_back(EndItem{});
    }
    changed_.notify_all();
}

// After the join thread_ is no longer joinable, so a second finish fails; the result is the
// failure the transcode thread recorded, if any.
Status FfmpegEncoder::finish() {
    if (!thread_.joinable()) return fail("the encoder was already finished");
    push_end();
    thread_.join();
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    return {};
}

Status FfmpegEncoder::encode(AVCodecContext* ctx, AVStream* st, AVFrame* frame) {
    // A null frame puts the encoder into drain mode; AVERROR_EOF from the send means it was
    // already draining and is not an error.
    int r = avcodec_send_frame(ctx, frame);
    if (r < 0 && r != AVERROR_EOF) return std::unexpected(av_error("encoding", r));
    for (;;) {
        r = avcodec_receive_packet(ctx, packet_);
        // EAGAIN means the encoder wants more input; EOF that a drain is complete.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
        if (r < 0) return std::unexpected(av_error("encoding", r));
        // Example for video: 166,667 ticks become 1,500 in a 1/90,000 time base.
        av_packet_rescale_ts(packet_, ctx->time_base, st->time_base);
        packet_->stream_index = st->index;
        r = av_interleaved_write_frame(fmt_, packet_);  // takes the packet's reference
        if (r < 0) return std::unexpected(av_error("writing the video file", r));
    }
}

Status FfmpegEncoder::encode_audio_chunks(bool flush) {
    // The AAC encoder sets frame_size once opened; 1024 is used if it reports 0.
    const std::size_t chunk = audio_->frame_size > 0 ? std::size_t(audio_->frame_size) : 1024;
    std::size_t done = 0;
    // Example: with 2,500 pending samples and chunks of 1,024, two frames are sent and 452 samples
    // kept; with flush a third frame of 452 follows.
    while (pending_left_.size() - done >= chunk || (flush && pending_left_.size() > done)) {
        const std::size_t n = std::min(chunk, pending_left_.size() - done);
        // Each chunk gets a new buffer; the unref drops this frame's hold on the last one, which
        // the encoder may still be using.
        av_frame_unref(audio_frame_.get());
        audio_frame_->format = AV_SAMPLE_FMT_FLTP;
        audio_frame_->sample_rate = audio_->sample_rate;
        set_frame_stereo_layout(audio_frame_.get());
        audio_frame_->nb_samples = int(n);
        if (int r = av_frame_get_buffer(audio_frame_.get(), 0); r < 0)
            return std::unexpected(av_error("audio frame", r));
        std::memcpy(audio_frame_->data[0], pending_left_.data() + done, n * sizeof(float));
        std::memcpy(audio_frame_->data[1], pending_right_.data() + done, n * sizeof(float));
        audio_frame_->pts = audio_pts_;
        audio_pts_ += int64_t(n);
        done += n;
        if (auto s = encode(audio_, audio_stream_, audio_frame_.get()); !s) return s;
    }
    // Consumed samples are removed once, after the loop, rather than per chunk.
    pending_left_.erase(pending_left_.begin(), pending_left_.begin() + std::ptrdiff_t(done));
    pending_right_.erase(pending_right_.begin(), pending_right_.begin() + std::ptrdiff_t(done));
    return {};
}

Status FfmpegEncoder::handle(Item& item) {
    if (auto* v = std::get_if<VideoItem>(&item)) {
        Status s = encode(video_, video_stream_, v->frame.get());
        // The frame goes back to the pool whether or not encoding worked.
        give_back(std::move(v->frame));
        return s;
    }
    if (auto* a = std::get_if<AudioItem>(&item)) {
        // De-interleaves left and right and scales to floats in [-1, 1): -32768 becomes -1.0,
        // 32767 just under 1.0.
        for (std::size_t i = 0; i + 1 < a->samples.size(); i += 2) {
            pending_left_.push_back(float(a->samples[i]) / 32768.0f);
            pending_right_.push_back(float(a->samples[i + 1]) / 32768.0f);
        }
        return encode_audio_chunks(false);
    }
    return {};
}

// Order matters: the short last audio chunk goes before the audio drain, and both encoders are
// drained before av_write_trailer writes the index from the packets already written.
Status FfmpegEncoder::finish_stream() {
    if (auto s = encode_audio_chunks(true); !s) return s;
    if (auto s = encode(video_, video_stream_, nullptr); !s) return s;
    if (auto s = encode(audio_, audio_stream_, nullptr); !s) return s;
    if (int r = av_write_trailer(fmt_); r < 0) return std::unexpected(av_error("writing the MP4 index", r));
    if (int r = avio_closep(&fmt_->pb); r < 0) return std::unexpected(av_error("closing the video file", r));
    return {};
}

void FfmpegEncoder::transcode() {
    make_ready_frames();
    Status status;
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            // No timeout: the thread ends only by reaching EndItem.
            changed_.wait(lock, [&] { return !queue_.empty(); });
            item = std::move(queue_.front());
            queue_.pop_front();
            if (std::holds_alternative<VideoItem>(item)) --queued_video_;
        }
        // Wakes senders waiting for room after a video frame left the queue.
        changed_.notify_all();
        if (std::holds_alternative<EndItem>(item)) break;
        if (!status) continue;  // failed: keep draining so senders never wait
        status = handle(item);
        if (!status) {
            std::lock_guard lock(mutex_);
            failure_ = status.error();
        }
    }
    // After a failure the trailer is not written; close_all later closes the file as it stands.
    if (status) status = finish_stream();
    std::lock_guard lock(mutex_);
    if (debug_enabled()) {
        const std::string line = "vantrel: encoder: " + std::to_string(stats_.video_frames) + " video frames, queue full " +
                                 std::to_string(stats_.full_waits) + " times (" + format_fixed(stats_.full_wait_s, 3) +
                                 " s waited)" + (status ? "" : ", failed") + "\n";
        std::fputs(line.c_str(), stderr);
    }
    // Records a failure from finish_stream; one from handle was recorded in the loop already.
    if (!status && !failure_) failure_ = status.error();
    // Wakes senders waiting in send_video, which then see thread_done_ through accepting.
    thread_done_ = true;
    changed_.notify_all();
}

void FfmpegEncoder::close_all() {
    // avio_closep sets pb to null, so a file already closed by finish_stream is not closed twice.
    if (fmt_ && fmt_->pb) avio_closep(&fmt_->pb);
    if (fmt_) avformat_free_context(fmt_);
    fmt_ = nullptr;
    avcodec_free_context(&video_);
    avcodec_free_context(&audio_);
    av_packet_free(&packet_);
}

}  // namespace

// The log level is set once per process before the first encoder opens; on a failed open the
// encoder's destructor frees what open made.
Result<std::unique_ptr<Encoder>> FfmpegEncoderFactory::create_encoder(const EncoderSettings& settings) {
    // FFmpeg logs to stderr by default; the program writes diagnostics only on request.
    static std::once_flag log_level;
    std::call_once(log_level, [] { av_log_set_level(debug_enabled() ? AV_LOG_INFO : AV_LOG_QUIET); });
    auto encoder = std::make_unique<FfmpegEncoder>();
    if (auto s = encoder->open(settings, preset_); !s) return std::unexpected(s.error());
    return std::unique_ptr<Encoder>(std::move(encoder));
}

}  // namespace vantrel::linux_media
