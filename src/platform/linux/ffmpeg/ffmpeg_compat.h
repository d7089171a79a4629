#pragma once
// FFmpeg version differences in one place. Built against FFmpeg 5.1
// (libavcodec 59); the channel-layout API changed in 5.1.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace vantrel::linux_media {

inline void set_stereo_layout(AVCodecContext* ctx) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(59, 24, 100)
    av_channel_layout_default(&ctx->ch_layout, 2);
#else
    ctx->channels = 2;
    ctx->channel_layout = AV_CH_LAYOUT_STEREO;
#endif
}

inline int set_frame_stereo_layout(AVFrame* frame) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(59, 24, 100)
    av_channel_layout_default(&frame->ch_layout, 2);
    return 0;
#else
    frame->channels = 2;
    frame->channel_layout = AV_CH_LAYOUT_STEREO;
    return 0;
#endif
}

}  // namespace vantrel::linux_media
