#include "MediaLibrary/MediaCore.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "KivLib/Music/MusicTypes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int IoBufferBytes = 64 * 1024;
// Container names as callers know them, where FFmpeg's differ.
constexpr const char* MatroskaFormatName = "matroska,webm";
constexpr const char* MatroskaName = "matroska";
// A run of packets the decoder refuses is skipped; this many in a row end
// the stream as broken.
constexpr int MaxRefusedPackets = 1000;
// A seek for a key frame at or before a time tries this often, looking at
// this many packets after each landing.
constexpr int32_t KeySeekTries = 8;
constexpr int32_t KeySeekPackets = 2000;
// Metadata values that begin so mark the field order of a clip.
constexpr const char* FieldOrderMarkPrefix = "Tarvel_ITF";

struct TPacketQueue {
    std::deque<AVPacket*> Packets;

    ~TPacketQueue() { Clear(); }
    void Clear()
    {
        for (AVPacket* p : Packets)
            av_packet_free(&p);
        Packets.clear();
    }
    // Keeps the packet; the oldest goes when the queue is full.
    void Push(AVPacket* p)
    {
        if (static_cast<int32_t>(Packets.size()) >= MediaMaxQueuedPackets) {
            AVPacket* old = Packets.front();
            Packets.pop_front();
            av_packet_free(&old);
        }
        Packets.push_back(p);
    }
    AVPacket* Pop()
    {
        if (Packets.empty())
            return nullptr;
        AVPacket* p = Packets.front();
        Packets.pop_front();
        return p;
    }
};

// One decoder's state beside the stream it reads.
struct TDecoder {
    int Stream = -1;
    AVCodecContext* Context = nullptr;
    TPacketQueue Queue;
    bool Active = false;   // its reader has asked for frames: keep its packets
    bool Drained = false;  // the end was signalled to the decoder
    int Refused = 0;

    void Close()
    {
        avcodec_free_context(&Context);
        Queue.Clear();
        Stream = -1;
        Active = false;
        Drained = false;
        Refused = 0;
    }
    void Reset()
    {
        if (Context)
            avcodec_flush_buffers(Context);
        Queue.Clear();
        Drained = false;
        Refused = 0;
    }
};

struct TMediaState {
    TFFMpegMedia Pub{};  // first: the record handed out is this one
    void* Stream = nullptr;
    TStreamCallbacks Callbacks{};
    AVIOContext* Io = nullptr;
    AVFormatContext* Format = nullptr;
    bool AtEnd = false;  // the demuxer has no more packets
    std::string FormatName;
    std::string CodecTag;

    TDecoder Video;
    bool VideoThreaded = false;       // the video decoder has its threads (made on first use)
    int64_t VideoPts = FFMpegNoTime;  // the frame last decoded; FFMpegNoTime since a seek

    TDecoder Audio;
    std::vector<int> AudioStreams;  // stream indices of the audio streams, in file order
    SwrContext* Resampler = nullptr;
    int ResamplerRate = 0;
    AVSampleFormat ResamplerFormat = AV_SAMPLE_FMT_NONE;
    AVChannelLayout ResamplerLayout{};
    int OutRate = 0;
    int OutChannels = 0;
    // Converted samples not yet handed out, and the time of the first of them.
    std::vector<uint8_t> Pending;
    size_t PendingPos = 0;
    int64_t PendingPts = FFMpegNoTime;
    int64_t NextAudioPts = FFMpegNoTime;  // after the last frame decoded
    bool AudioFlushed = false;            // the resampler's tail was taken

    AVFrame* Frame = nullptr;
    AVPacket* Packet = nullptr;
    SwsContext* Scaler = nullptr;
};
static_assert(offsetof(TMediaState, Pub) == 0);

struct TBufferState {
    TFFMpegFrameBuffer Pub{};
    TFFMpegPicture Picture{};
    AVFrame* Frame = nullptr;  // the decoded frame, or the buffer's own memory
};
static_assert(offsetof(TBufferState, Pub) == 0);

TMediaState* StateOf(TFFMpegMedia* media) { return reinterpret_cast<TMediaState*>(media); }
TBufferState* StateOf(TFFMpegFrameBuffer* buffer) { return reinterpret_cast<TBufferState*>(buffer); }

// ---- reading through the stream routines -----------------------------------------

int ReadStream(void* opaque, uint8_t* buffer, int size)
{
    auto* m = static_cast<TMediaState*>(opaque);
    const int64_t want = std::min<int64_t>(size, MediaReadLimit);
    if (want <= 0)
        return 0;
    const int64_t n = m->Callbacks.Read64(m->Stream, buffer, want);
    if (n < 0)
        return AVERROR(EIO);
    if (n == 0)
        return AVERROR_EOF;
    return static_cast<int>(std::min<int64_t>(n, want));
}

int64_t SeekStream(void* opaque, int64_t offset, int whence)
{
    auto* m = static_cast<TMediaState*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return m->Callbacks.Size64(m->Stream);
    case SEEK_SET:
        return m->Callbacks.Seek64(m->Stream, offset, static_cast<int32_t>(TStreamOrigin::Begin));
    case SEEK_CUR:
        return m->Callbacks.Seek64(m->Stream, offset, static_cast<int32_t>(TStreamOrigin::Current));
    case SEEK_END:
        // The routine counts back from the end as a positive number.
        return m->Callbacks.Seek64(m->Stream, -offset, static_cast<int32_t>(TStreamOrigin::End));
    default:
        return AVERROR(EINVAL);
    }
}

// ---- numbers of the records -----------------------------------------------------------

int32_t CodecNumber(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
        return FFMpegCodecMpegVideo;
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_MSMPEG4V1:
    case AV_CODEC_ID_MSMPEG4V2:
    case AV_CODEC_ID_MSMPEG4V3:
        return FFMpegCodecMpeg4;
    case AV_CODEC_ID_H264:
        return FFMpegCodecH264;
    case AV_CODEC_ID_HEVC:
        return FFMpegCodecHevc;
    case AV_CODEC_ID_MJPEG:
        return FFMpegCodecMjpeg;
    case AV_CODEC_ID_WMV1:
    case AV_CODEC_ID_WMV2:
    case AV_CODEC_ID_WMV3:
    case AV_CODEC_ID_VC1:
        return FFMpegCodecWmv;
    default:
        return FFMpegCodecOther;
    }
}

int32_t PixelNumber(int format)
{
    switch (format) {
    case AV_PIX_FMT_YUV420P:
        return FFMpegPixelYUV420;
    case AV_PIX_FMT_RGB24:
        return FFMpegPixelRGB24;
    default:
        return FFMpegPixelOther;
    }
}

AVPixelFormat AvPixelFormat(int32_t number)
{
    return number == FFMpegPixelRGB24 ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUV420P;
}

// 1 and 2 channels stay; six or more become 5.1; three to five become stereo.
int OutChannelsFor(int channels)
{
    if (channels == 1)
        return 1;
    return channels >= FFMpegMaxAudioChannels ? FFMpegMaxAudioChannels : 2;
}

int64_t ToMicroseconds(int64_t t, AVRational base)
{
    if (t == AV_NOPTS_VALUE)
        return FFMpegNoTime;
    return av_rescale_q(t, base, AV_TIME_BASE_Q);
}

bool ValidRational(AVRational r) { return r.num > 0 && r.den > 0; }

// ---- packets --------------------------------------------------------------------------

// The next packet of the decoder's stream: queued ones first, then from the
// demuxer. Packets of the other decoder's stream are queued while that
// decoder is active (or queued already, from a peek); others are dropped.
// Nil at the end of the file or on a read error.
AVPacket* NextPacket(TMediaState& m, TDecoder& d)
{
    if (AVPacket* p = d.Queue.Pop())
        return p;
    TDecoder& other = (&d == &m.Video) ? m.Audio : m.Video;
    while (!m.AtEnd) {
        AVPacket* p = av_packet_alloc();
        if (!p)
            return nullptr;
        const int r = av_read_frame(m.Format, p);
        if (r < 0) {
            av_packet_free(&p);
            m.AtEnd = true;
            return nullptr;
        }
        if (p->stream_index == d.Stream)
            return p;
        if (p->stream_index == other.Stream && other.Stream >= 0 && other.Active)
            other.Queue.Push(p);
        else
            av_packet_free(&p);
    }
    return nullptr;
}

// The time of the next packet of the decoder's stream, which stays queued.
int64_t PeekPacketTime(TMediaState& m, TDecoder& d)
{
    AVPacket* p = NextPacket(m, d);
    if (!p)
        return FFMpegNoTime;
    const int64_t t = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    d.Queue.Packets.push_front(p);
    return t == AV_NOPTS_VALUE ? FFMpegNoTime : t;
}

// Receives the next frame of the decoder into m.Frame, feeding it packets
// as it asks. FFMpegOk, FFMpegEnd once drained, FFMpegError when broken.
int32_t DecodeNext(TMediaState& m, TDecoder& d)
{
    if (!d.Context)
        return FFMpegError;
    for (;;) {
        const int r = avcodec_receive_frame(d.Context, m.Frame);
        if (r == 0)
            return FFMpegOk;
        if (r == AVERROR_EOF)
            return FFMpegEnd;
        if (r != AVERROR(EAGAIN))
            return FFMpegError;
        if (d.Drained)
            return FFMpegEnd;
        AVPacket* p = NextPacket(m, d);
        if (!p) {
            d.Drained = true;
            if (avcodec_send_packet(d.Context, nullptr) < 0)
                return FFMpegEnd;
            continue;
        }
        const int s = avcodec_send_packet(d.Context, p);
        av_packet_free(&p);
        if (s < 0 && s != AVERROR(EAGAIN)) {
            // A packet the decoder refuses is skipped; a long run of them
            // ends a stream that is broken beyond use.
            if (++d.Refused > MaxRefusedPackets)
                return FFMpegError;
        } else {
            d.Refused = 0;
        }
    }
}

// ---- frame buffers --------------------------------------------------------------------

void PointPicture(TBufferState& b)
{
    for (int i = 0; i < 4; ++i) {
        b.Picture.Planes[i] = b.Frame->data[i];
        b.Picture.LineSizes[i] = b.Frame->linesize[i];
    }
    b.Pub.Width = b.Frame->width;
    b.Pub.Height = b.Frame->height;
}

// Scales or converts a frame into a frame of its own memory.
bool ConvertInto(TMediaState& m, const AVFrame* source, AVFrame* target)
{
    m.Scaler = sws_getCachedContext(m.Scaler, source->width, source->height,
                                    static_cast<AVPixelFormat>(source->format), target->width, target->height,
                                    static_cast<AVPixelFormat>(target->format), SWS_BICUBIC, nullptr, nullptr,
                                    nullptr);
    if (!m.Scaler)
        return false;
    return sws_scale(m.Scaler, source->data, source->linesize, 0, source->height, target->data,
                     target->linesize) > 0;
}

// A frame with memory of its own in the format and size.
AVFrame* OwnFrame(AVPixelFormat format, int width, int height)
{
    AVFrame* f = av_frame_alloc();
    if (!f)
        return nullptr;
    f->format = format;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f, 32) < 0) {
        av_frame_free(&f);
        return nullptr;
    }
    return f;
}

// One frame's duration in the video stream's time base (at least 1).
int64_t FrameTicks(const TMediaState& m)
{
    const AVStream* s = m.Format->streams[m.Video.Stream];
    if (m.Frame->pkt_duration > 0)
        return m.Frame->pkt_duration;
    const AVRational rate = ValidRational(s->avg_frame_rate) ? s->avg_frame_rate : s->r_frame_rate;
    if (!ValidRational(rate))
        return 1;
    return std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), s->time_base));
}

// Hands the decoded frame m.Frame to the buffer, converted when the buffer
// asks for a format other than the frame's (a buffer of format "other"
// takes any).
int32_t Deliver(TMediaState& m, TBufferState& b)
{
    int64_t pts = m.Frame->best_effort_timestamp;
    // A frame without a time (a repeated frame at a stream's end) follows
    // the one before it by a frame.
    if (pts == AV_NOPTS_VALUE && m.VideoPts != FFMpegNoTime)
        pts = m.VideoPts + FrameTicks(m);
    const int interlaced = m.Frame->interlaced_frame;
    const int topFirst = m.Frame->top_field_first;
    const bool sameFormat = b.Pub.PixelFormat == FFMpegPixelOther ||
                            m.Frame->format == AvPixelFormat(b.Pub.PixelFormat);
    if (b.Pub.OwnsData || !sameFormat) {
        if (!b.Pub.OwnsData || !b.Frame || b.Frame->width != m.Frame->width ||
            b.Frame->height != m.Frame->height) {
            av_frame_free(&b.Frame);
            b.Frame = OwnFrame(AvPixelFormat(b.Pub.PixelFormat), m.Frame->width, m.Frame->height);
            b.Pub.OwnsData = b.Frame ? 1 : 0;
        }
        if (!b.Frame || av_frame_make_writable(b.Frame) < 0 || !ConvertInto(m, m.Frame, b.Frame)) {
            av_frame_unref(m.Frame);
            return FFMpegError;
        }
        av_frame_unref(m.Frame);
    } else {
        if (!b.Frame)
            b.Frame = av_frame_alloc();
        if (!b.Frame)
            return FFMpegError;
        av_frame_unref(b.Frame);
        av_frame_move_ref(b.Frame, m.Frame);
    }
    PointPicture(b);
    b.Pub.Pts = pts == AV_NOPTS_VALUE ? FFMpegNoTime : pts;
    b.Frame->interlaced_frame = interlaced;
    b.Frame->top_field_first = topFirst;
    m.VideoPts = b.Pub.Pts;
    return FFMpegOk;
}

TFFMpegFrameBuffer* NewBuffer(TFFMpegMedia* media, int32_t pixelFormat, bool withData)
{
    if (!media || pixelFormat < FFMpegPixelYUV420 || pixelFormat > FFMpegPixelRGB24)
        return nullptr;
    if (withData && pixelFormat == FFMpegPixelOther)
        return nullptr;
    auto* b = new (std::nothrow) TBufferState;
    if (!b)
        return nullptr;
    b->Pub.PixelFormat = pixelFormat;
    b->Pub.Pts = FFMpegNoTime;
    b->Pub.Picture = &b->Picture;
    if (withData) {
        if (media->Width <= 0 || media->Height <= 0) {
            delete b;
            return nullptr;
        }
        b->Frame = OwnFrame(AvPixelFormat(pixelFormat), media->Width, media->Height);
        if (!b->Frame) {
            delete b;
            return nullptr;
        }
        b->Pub.OwnsData = 1;
        PointPicture(*b);
        // Nothing decoded yet: the picture reads as empty until a frame lands.
        b->Picture.Planes[0] = nullptr;
    }
    return &b->Pub;
}

// ---- opening --------------------------------------------------------------------------

std::string HintName(const char* name)
{
    std::string hint = name ? name : "";
    const size_t q = hint.rfind('?');
    if (q != std::string::npos && q + 1 < hint.size() &&
        hint.find_first_not_of("0123456789", q + 1) == std::string::npos)
        hint.resize(q);
    return hint;
}

// A decoder of the stream; video with as many threads as the machine has,
// or with one (the probe at the open, which records read only for audio
// keep).
AVCodecContext* OpenDecoder(AVStream* stream, bool video, bool threaded = true)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return nullptr;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c)
        return nullptr;
    if (avcodec_parameters_to_context(c, stream->codecpar) < 0) {
        avcodec_free_context(&c);
        return nullptr;
    }
    c->pkt_timebase = stream->time_base;
    if (video) {
        c->thread_count = threaded ? 0 : 1;
        c->max_pixels = MediaMaxVideoPixels;
    }
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return nullptr;
    }
    return c;
}

void FreeState(TMediaState* m)
{
    if (!m)
        return;
    m->Video.Close();
    m->Audio.Close();
    swr_free(&m->Resampler);
    av_channel_layout_uninit(&m->ResamplerLayout);
    sws_freeContext(m->Scaler);
    av_frame_free(&m->Frame);
    av_packet_free(&m->Packet);
    avformat_close_input(&m->Format);
    if (m->Io) {
        av_freep(&m->Io->buffer);
        avio_context_free(&m->Io);
    }
    delete m;
}

void DescribeVideo(TMediaState& m)
{
    TFFMpegMedia& pub = m.Pub;
    pub.VideoStream = -1;
    const int index = av_find_best_stream(m.Format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return;
    AVStream* s = m.Format->streams[index];
    if (s->disposition & AV_DISPOSITION_ATTACHED_PIC)
        return;  // a cover picture, not a video
    const AVCodecParameters* par = s->codecpar;
    if (par->width <= 0 || par->height <= 0 || int64_t(par->width) * par->height > MediaMaxVideoPixels)
        return;
    m.Video.Context = OpenDecoder(s, true, false);
    if (!m.Video.Context)
        return;
    m.Video.Stream = index;
    pub.VideoStream = index;
    AVRational rate = ValidRational(s->r_frame_rate) ? s->r_frame_rate : s->avg_frame_rate;
    if (!ValidRational(rate))
        rate = AVRational{0, 0};
    pub.RateNum = rate.num;
    pub.RateDen = rate.den;
    pub.AvgRateNum = ValidRational(s->avg_frame_rate) ? s->avg_frame_rate.num : 0;
    pub.AvgRateDen = ValidRational(s->avg_frame_rate) ? s->avg_frame_rate.den : 0;
    pub.TicksPerFrame = 1;
    pub.TimeBaseNum = s->time_base.num;
    pub.TimeBaseDen = s->time_base.den;
    pub.CodecId = CodecNumber(par->codec_id);
    pub.Width = par->width;
    pub.Height = par->height;
    const AVRational sar = av_guess_sample_aspect_ratio(m.Format, s, nullptr);
    pub.SarNum = sar.num > 0 && sar.den > 0 ? sar.num : 0;
    pub.SarDen = sar.num > 0 && sar.den > 0 ? sar.den : 1;
    pub.PixelFormat = PixelNumber(par->format);
    if (par->codec_tag) {
        char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
        av_fourcc_make_string(tag, par->codec_tag);
        m.CodecTag = tag;
    }
    // A field-order mark written into the file's or the stream's metadata
    // takes the place of the four-character code.
    for (const AVDictionary* d : {static_cast<const AVDictionary*>(s->metadata),
                                  static_cast<const AVDictionary*>(m.Format->metadata)}) {
        const AVDictionaryEntry* e = nullptr;
        while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX)))
            if (std::strncmp(e->value, FieldOrderMarkPrefix, std::strlen(FieldOrderMarkPrefix)) == 0)
                m.CodecTag = e->value;
    }
    pub.CodecTag = m.CodecTag.empty() ? nullptr : m.CodecTag.c_str();
}

void DescribeAudio(TMediaState& m)
{
    for (unsigned i = 0; i < m.Format->nb_streams; ++i) {
        const AVCodecParameters* par = m.Format->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && avcodec_find_decoder(par->codec_id) &&
            par->sample_rate > 0 && par->ch_layout.nb_channels > 0)
            m.AudioStreams.push_back(static_cast<int>(i));
    }
    m.Pub.AudioStreamCount = static_cast<int32_t>(m.AudioStreams.size());
    m.Pub.AudioStream = m.AudioStreams.empty() ? -1 : m.AudioStreams.front();
    if (m.Pub.AudioStream >= 0) {
        const AVRational tb = m.Format->streams[m.Pub.AudioStream]->time_base;
        m.Pub.AudioTimeBaseNum = tb.num;
        m.Pub.AudioTimeBaseDen = tb.den;
    }
}

// The time of the first video frame (microseconds), decoded and then
// rewound to the start; FFMpegNoTime when none decodes.
int64_t FirstFrameTime(TMediaState& m)
{
    const AVStream* s = m.Format->streams[m.Video.Stream];
    m.Video.Active = true;
    int64_t first = FFMpegNoTime;
    int64_t firstPacket = AV_NOPTS_VALUE;
    if (AVPacket* p = NextPacket(m, m.Video)) {
        firstPacket = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
        m.Video.Queue.Packets.push_front(p);
    }
    if (DecodeNext(m, m.Video) == FFMpegOk) {
        const int64_t pts = m.Frame->best_effort_timestamp;
        if (pts != AV_NOPTS_VALUE)
            first = ToMicroseconds(pts, s->time_base);
        av_frame_unref(m.Frame);
    }
    int r = -1;
    if (firstPacket != AV_NOPTS_VALUE)
        r = av_seek_frame(m.Format, m.Video.Stream, firstPacket, AVSEEK_FLAG_BACKWARD);
    if (r < 0)
        r = avformat_seek_file(m.Format, m.Video.Stream, INT64_MIN, firstPacket != AV_NOPTS_VALUE ? firstPacket : 0,
                               INT64_MAX, 0);
    m.Video.Reset();
    m.Video.Active = false;
    m.AtEnd = false;
    m.VideoPts = FFMpegNoTime;
    return first;
}

TFFMpegMedia* Open(const char* name, void* stream, const TStreamCallbacks* callbacks)
{
    if (!stream || !callbacks || !callbacks->Read64 || !callbacks->Seek64 || !callbacks->Size64)
        return nullptr;
    // A library prints nothing of its own.
    av_log_set_level(AV_LOG_QUIET);
    auto* m = new (std::nothrow) TMediaState;
    if (!m)
        return nullptr;
    m->Stream = stream;
    m->Callbacks = *callbacks;
    m->Pub.Current = -1;
    m->Pub.VideoStream = -1;
    m->Pub.AudioStream = -1;
    m->Pub.StartTime = FFMpegNoTime;
    m->Frame = av_frame_alloc();
    m->Packet = av_packet_alloc();
    auto* ioBuffer = static_cast<uint8_t*>(av_malloc(IoBufferBytes));
    if (ioBuffer)
        m->Io = avio_alloc_context(ioBuffer, IoBufferBytes, 0, m, ReadStream, nullptr, SeekStream);
    if (!m->Io)
        av_free(ioBuffer);
    m->Format = avformat_alloc_context();
    if (!m->Frame || !m->Packet || !m->Io || !m->Format) {
        FreeState(m);
        return nullptr;
    }
    m->Format->pb = m->Io;
    m->Format->flags |= AVFMT_FLAG_CUSTOM_IO;
    const std::string hint = HintName(name);
    if (avformat_open_input(&m->Format, hint.c_str(), nullptr, nullptr) < 0) {
        // avformat_open_input frees the context on failure.
        FreeState(m);
        return nullptr;
    }
    if (avformat_find_stream_info(m->Format, nullptr) < 0 && m->Format->nb_streams == 0) {
        FreeState(m);
        return nullptr;
    }
    m->FormatName = m->Format->iformat->name;
    if (m->FormatName == MatroskaFormatName)
        m->FormatName = MatroskaName;
    DescribeVideo(*m);
    DescribeAudio(*m);
    if (m->Format->start_time != AV_NOPTS_VALUE)
        m->Pub.StartTime = m->Format->start_time;
    // With video, time 0 is the first video frame: its time is where frame
    // numbers count from, for the video and for the audio beside it.
    if (m->Video.Context) {
        const int64_t first = FirstFrameTime(*m);
        if (first != FFMpegNoTime)
            m->Pub.StartTime = first;
    }
    m->Pub.Duration = m->Format->duration != AV_NOPTS_VALUE ? m->Format->duration : 0;
    if (m->Pub.Duration <= 0 && m->Pub.VideoStream >= 0) {
        AVStream* s = m->Format->streams[m->Pub.VideoStream];
        if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
            m->Pub.Duration = ToMicroseconds(s->duration, s->time_base);
    }
    return &m->Pub;
}

// ---- audio ----------------------------------------------------------------------------

bool OpenAudio(TMediaState& m, int32_t audioIndex)
{
    if (audioIndex < 0 || audioIndex >= static_cast<int32_t>(m.AudioStreams.size()))
        return false;
    m.Audio.Close();
    swr_free(&m.Resampler);
    m.Pending.clear();
    m.PendingPos = 0;
    const int index = m.AudioStreams[audioIndex];
    AVStream* s = m.Format->streams[index];
    m.Audio.Context = OpenDecoder(s, false);
    if (!m.Audio.Context)
        return false;
    m.Audio.Stream = index;
    m.Audio.Active = true;
    m.OutRate = s->codecpar->sample_rate;
    m.OutChannels = OutChannelsFor(s->codecpar->ch_layout.nb_channels);
    m.Pub.AudioStream = index;
    m.Pub.AudioTimeBaseNum = s->time_base.num;
    m.Pub.AudioTimeBaseDen = s->time_base.den;
    m.PendingPts = FFMpegNoTime;
    m.NextAudioPts = FFMpegNoTime;
    m.AudioFlushed = false;
    return true;
}

// A resampler from the frame's format into the delivered one, made anew
// when the frame's format changes.
bool EnsureResampler(TMediaState& m, const AVFrame* f)
{
    if (m.Resampler && m.ResamplerRate == f->sample_rate && m.ResamplerFormat == f->format &&
        av_channel_layout_compare(&m.ResamplerLayout, &f->ch_layout) == 0)
        return true;
    swr_free(&m.Resampler);
    av_channel_layout_uninit(&m.ResamplerLayout);
    AVChannelLayout out{};
    av_channel_layout_default(&out, m.OutChannels);
    AVChannelLayout in{};
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&f->ch_layout) == 0)
        av_channel_layout_default(&in, f->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&in, &f->ch_layout);
    const int r = swr_alloc_set_opts2(&m.Resampler, &out, AV_SAMPLE_FMT_S16, m.OutRate, &in,
                                      static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out);
    if (r < 0 || swr_init(m.Resampler) < 0) {
        av_channel_layout_uninit(&in);
        swr_free(&m.Resampler);
        return false;
    }
    m.ResamplerLayout = in;
    m.ResamplerRate = f->sample_rate;
    m.ResamplerFormat = static_cast<AVSampleFormat>(f->format);
    return true;
}

// Appends what the resampler gives for the input (nil: its tail).
bool Resample(TMediaState& m, const AVFrame* f)
{
    const int inSamples = f ? f->nb_samples : 0;
    const int outMax = swr_get_out_samples(m.Resampler, inSamples);
    if (outMax < 0)
        return false;
    if (outMax == 0)
        return true;
    const size_t frameBytes = static_cast<size_t>(m.OutChannels) * 2;
    const size_t at = m.Pending.size();
    m.Pending.resize(at + static_cast<size_t>(outMax) * frameBytes);
    uint8_t* out[1] = {m.Pending.data() + at};
    const int n = swr_convert(m.Resampler, out, outMax, f ? const_cast<const uint8_t**>(f->extended_data) : nullptr,
                              inSamples);
    if (n < 0) {
        m.Pending.resize(at);
        return false;
    }
    m.Pending.resize(at + static_cast<size_t>(n) * frameBytes);
    return true;
}

size_t PendingBytes(const TMediaState& m) { return m.Pending.size() - m.PendingPos; }

// Decodes audio until converted samples are pending. FFMpegOk, FFMpegEnd
// once the decoder and the resampler are drained, FFMpegError.
int32_t FillAudio(TMediaState& m)
{
    if (PendingBytes(m) > 0)
        return FFMpegOk;
    m.Pending.clear();
    m.PendingPos = 0;
    while (PendingBytes(m) == 0) {
        const int32_t r = DecodeNext(m, m.Audio);
        if (r == FFMpegEnd) {
            if (!m.AudioFlushed && m.Resampler) {
                m.AudioFlushed = true;
                m.PendingPts = m.NextAudioPts;
                if (!Resample(m, nullptr))
                    return FFMpegError;
                continue;
            }
            return FFMpegEnd;
        }
        if (r != FFMpegOk)
            return r;
        const int64_t pts = m.Frame->best_effort_timestamp;
        const AVRational tb = m.Format->streams[m.Audio.Stream]->time_base;
        if (!EnsureResampler(m, m.Frame) || !Resample(m, m.Frame)) {
            av_frame_unref(m.Frame);
            return FFMpegError;
        }
        // The resampler may hold samples back: the pending block starts that
        // many samples before this frame.
        const int64_t delay = swr_get_delay(m.Resampler, m.OutRate);
        const int64_t pendingSamples =
            static_cast<int64_t>(PendingBytes(m) / (static_cast<size_t>(m.OutChannels) * 2));
        if (pts != AV_NOPTS_VALUE) {
            m.NextAudioPts = pts + av_rescale_q(m.Frame->nb_samples, AVRational{1, m.Frame->sample_rate}, tb);
            m.PendingPts = m.NextAudioPts - av_rescale_q(pendingSamples + delay, AVRational{1, m.OutRate}, tb);
        } else if (m.NextAudioPts != FFMpegNoTime) {
            m.PendingPts = m.NextAudioPts;
            m.NextAudioPts += av_rescale_q(m.Frame->nb_samples, AVRational{1, m.Frame->sample_rate}, tb);
        }
        av_frame_unref(m.Frame);
    }
    return FFMpegOk;
}

// Hands out up to the limit of pending bytes.
int32_t TakeAudio(TMediaState& m, uint8_t* samples, int32_t limit)
{
    const size_t frameBytes = static_cast<size_t>(m.OutChannels) * 2;
    size_t n = std::min<size_t>(PendingBytes(m), static_cast<size_t>(limit));
    n -= n % frameBytes;
    if (samples)
        std::memcpy(samples, m.Pending.data() + m.PendingPos, n);
    m.PendingPos += n;
    if (m.PendingPts != FFMpegNoTime && m.Audio.Stream >= 0) {
        const AVRational tb = m.Format->streams[m.Audio.Stream]->time_base;
        m.PendingPts += av_rescale_q(static_cast<int64_t>(n / frameBytes), AVRational{1, m.OutRate}, tb);
    }
    return static_cast<int32_t>(n);
}

void ResetAudio(TMediaState& m)
{
    m.Audio.Reset();
    if (m.Resampler) {
        swr_free(&m.Resampler);
        av_channel_layout_uninit(&m.ResamplerLayout);
    }
    m.Pending.clear();
    m.PendingPos = 0;
    m.PendingPts = FFMpegNoTime;
    m.NextAudioPts = FFMpegNoTime;
    m.AudioFlushed = false;
}

// ---- seeking ----------------------------------------------------------------------------

void ResetAfterSeek(TMediaState& m)
{
    m.Video.Reset();
    ResetAudio(m);
    m.AtEnd = false;
    m.VideoPts = FFMpegNoTime;
}

// Lands on the last video key frame at or before the time. Demuxers without
// an index (program and transport streams) land on any packet near the
// time, and an index of decode times may name a key frame shown after it:
// the first key packet after the landing is checked, and the seek aims
// earlier, in growing steps, until that key frame is not after the time.
// The packets before the key frame are dropped; the rest stay queued.
int32_t SeekToKeyFrame(TMediaState& m, int64_t timestamp)
{
    const AVStream* s = m.Format->streams[m.Video.Stream];
    int64_t step = std::max<int64_t>(1, s->time_base.num > 0 ? s->time_base.den / s->time_base.num : 1);
    int64_t aim = timestamp;
    for (int32_t tries = 0; tries < KeySeekTries; ++tries) {
        const bool last = tries + 1 == KeySeekTries;
        int r = av_seek_frame(m.Format, m.Video.Stream, last ? INT64_MIN : aim, AVSEEK_FLAG_BACKWARD);
        if (r < 0)
            r = avformat_seek_file(m.Format, m.Video.Stream, INT64_MIN, last ? INT64_MIN : aim, INT64_MAX, 0);
        ResetAfterSeek(m);
        if (r < 0)
            return FFMpegError;
        std::vector<AVPacket*> seen;
        AVPacket* key = nullptr;
        while (!key && static_cast<int32_t>(seen.size()) < KeySeekPackets) {
            AVPacket* p = NextPacket(m, m.Video);
            if (!p)
                break;
            if (p->flags & AV_PKT_FLAG_KEY)
                key = p;
            else
                seen.push_back(p);
        }
        for (AVPacket* p : seen)
            av_packet_free(&p);
        if (!key) {
            if (last)
                return FFMpegOk;  // no key frame at all: decode what there is
        } else {
            const int64_t t = key->pts != AV_NOPTS_VALUE ? key->pts : key->dts;
            if (t == AV_NOPTS_VALUE || t <= timestamp || last || aim == INT64_MIN) {
                m.Video.Queue.Packets.push_front(key);
                return FFMpegOk;
            }
            av_packet_free(&key);
        }
        aim = aim - step;
        step *= 2;
    }
    return FFMpegOk;
}

// The video decoder of the open is a single-threaded probe; the first video
// frame asked for makes it the full one. Its queued packets stay.
bool EnsureVideoThreads(TMediaState& m)
{
    if (m.VideoThreaded)
        return true;
    AVCodecContext* full = OpenDecoder(m.Format->streams[m.Video.Stream], true, true);
    if (!full)
        return false;
    avcodec_free_context(&m.Video.Context);
    m.Video.Context = full;
    m.Video.Drained = false;
    m.VideoThreaded = true;
    return true;
}

// The state of a media record whose audio stream is open, or nil.
TMediaState* OpenAudioOf(TFFMpegMedia* media)
{
    if (!media)
        return nullptr;
    TMediaState* m = StateOf(media);
    return m->Audio.Context ? m : nullptr;
}

// ---- guards ---------------------------------------------------------------------------

// Runs an entry point's work; nothing raised inside leaves it.
template <class R, class F>
R Guard(R failure, F&& work) noexcept
{
    try {
        return work();
    } catch (...) {
        return failure;
    }
}

}  // namespace

// ---- the entry points -------------------------------------------------------------------

extern "C" {

TFFMpegMedia* OpenMediaFile(const char* name, void* stream, const TStreamCallbacks* callbacks)
{
    return Guard<TFFMpegMedia*>(nullptr, [&] { return Open(name, stream, callbacks); });
}

TFFMpegMedia* OpenMediaFile2(const char*, void*, const TStreamCallbacks*) { return nullptr; }

void CloseMediaFile(TFFMpegMedia* media)
{
    Guard<int>(0, [&] {
        FreeState(StateOf(media));
        return 0;
    });
}

TFFMpegFrameBuffer* AllocBuffer(TFFMpegMedia* media, int32_t pixelFormat)
{
    return Guard<TFFMpegFrameBuffer*>(nullptr, [&] { return NewBuffer(media, pixelFormat, false); });
}

TFFMpegFrameBuffer* AllocBufferWithData(TFFMpegMedia* media, int32_t pixelFormat)
{
    return Guard<TFFMpegFrameBuffer*>(nullptr, [&] { return NewBuffer(media, pixelFormat, true); });
}

void FreeBuffer(TFFMpegFrameBuffer* buffer)
{
    if (!buffer)
        return;
    TBufferState* b = StateOf(buffer);
    av_frame_free(&b->Frame);
    delete b;
}

int32_t ConvertFrame(TFFMpegMedia* media, TFFMpegFrameBuffer* source, TFFMpegFrameBuffer* target,
                     int32_t sourceFormat, int32_t targetFormat)
{
    return Guard<int32_t>(FFMpegError, [&]() -> int32_t {
        if (!media || !source || !target || !target->OwnsData || target->PixelFormat != targetFormat)
            return FFMpegError;
        TBufferState* s = StateOf(source);
        TBufferState* t = StateOf(target);
        if (!s->Frame || !s->Picture.Planes[0] || !t->Frame)
            return FFMpegError;
        if (av_frame_make_writable(t->Frame) < 0 || !ConvertInto(*StateOf(media), s->Frame, t->Frame))
            return FFMpegError;
        PointPicture(*t);
        t->Pub.Pts = s->Pub.Pts;
        t->Pub.Interlaced = s->Pub.Interlaced;
        t->Pub.TopFieldFirst = s->Pub.TopFieldFirst;
        (void)sourceFormat;
        return FFMpegOk;
    });
}

int32_t GetNextVideoFrame(TFFMpegMedia* media, TFFMpegFrameBuffer* buffer, int32_t)
{
    return Guard<int32_t>(FFMpegError, [&]() -> int32_t {
        if (!media || !buffer)
            return FFMpegError;
        TMediaState& m = *StateOf(media);
        if (!m.Video.Context || !EnsureVideoThreads(m))
            return FFMpegError;
        m.Video.Active = true;
        const int32_t r = DecodeNext(m, m.Video);
        if (r != FFMpegOk)
            return r;
        return Deliver(m, *StateOf(buffer));
    });
}

int32_t SeekFile(TFFMpegMedia* media, int32_t stream, int64_t timestamp, int32_t flags)
{
    return Guard<int32_t>(FFMpegError, [&]() -> int32_t {
        if (!media)
            return FFMpegError;
        TMediaState& m = *StateOf(media);
        if (stream < -1 || stream >= static_cast<int32_t>(m.Format->nb_streams))
            return FFMpegError;
        if ((flags & FFMpegSeekAtOrBefore) && stream >= 0 && stream == m.Video.Stream)
            return SeekToKeyFrame(m, timestamp);
        int r = -1;
        if (flags & FFMpegSeekAtOrBefore)
            r = av_seek_frame(m.Format, stream, timestamp, AVSEEK_FLAG_BACKWARD);
        // Nothing at or before the time (a target ahead of the first key
        // frame): the nearest key frame is the best landing.
        if (r < 0)
            r = avformat_seek_file(m.Format, stream, INT64_MIN, timestamp, INT64_MAX, 0);
        ResetAfterSeek(m);
        return r < 0 ? FFMpegError : FFMpegOk;
    });
}

int32_t GetFormatName(TFFMpegMedia* media, char* buffer, int32_t length, int32_t)
{
    if (!media)
        return FFMpegError;
    const std::string& name = StateOf(media)->FormatName;
    const auto needed = static_cast<int32_t>(name.size() + 1);
    if (!buffer)
        return needed;
    if (length <= 0)
        return 0;
    const int32_t n = std::min(length - 1, needed - 1);
    std::memcpy(buffer, name.data(), static_cast<size_t>(n));
    buffer[n] = 0;
    return n + 1;
}

// Clears the video decoder; with audio also the audio decoder and what is
// pending of it.
static int32_t FlushDecoders(TFFMpegMedia* media, bool audio)
{
    return Guard<int32_t>(FFMpegError, [&]() -> int32_t {
        if (!media)
            return FFMpegError;
        TMediaState& m = *StateOf(media);
        if (m.Video.Context)
            avcodec_flush_buffers(m.Video.Context);
        m.Video.Drained = false;
        if (audio)
            ResetAudio(m);
        return FFMpegOk;
    });
}

int32_t Flush(TFFMpegMedia* media) { return FlushDecoders(media, true); }
int32_t FlushVideo(TFFMpegMedia* media) { return FlushDecoders(media, false); }

int32_t GetFrameInfo(TFFMpegFrameBuffer* buffer)
{
    if (!buffer)
        return FFMpegError;
    TBufferState* b = StateOf(buffer);
    if (!b->Frame || !b->Picture.Planes[0])
        return FFMpegError;
    b->Pub.Interlaced = b->Frame->interlaced_frame ? 1 : 0;
    b->Pub.TopFieldFirst = b->Frame->top_field_first ? 1 : 0;
    return FFMpegOk;
}

int32_t GetDtsPts(TFFMpegMedia*, int32_t, int64_t*, int64_t*) { return FFMpegNotBuilt; }
int32_t GetDtsPts2(TFFMpegMedia*, int32_t, int64_t*, int64_t*) { return FFMpegNotBuilt; }

int32_t GetAudioInfo(TFFMpegMedia* media, int32_t audioIndex, TFFMpegAudioInfo* info)
{
    return Guard<int32_t>(FFMpegError, [&]() -> int32_t {
        if (!media || !info)
            return FFMpegError;
        TMediaState& m = *StateOf(media);
        if (audioIndex < 0 || audioIndex >= static_cast<int32_t>(m.AudioStreams.size()))
            return FFMpegError;
        const AVStream* s = m.Format->streams[m.AudioStreams[audioIndex]];
        const AVCodecParameters* par = s->codecpar;
        *info = TFFMpegAudioInfo{};
        info->CodecId = static_cast<int32_t>(par->codec_id);
        info->SampleRate = par->sample_rate;
        info->Channels = OutChannelsFor(par->ch_layout.nb_channels);
        info->BitRate = static_cast<int32_t>(std::min<int64_t>(par->bit_rate, INT32_MAX));
        info->BlockAlign = info->Channels * 2;
        info->BitsPerSample = FFMpegAudioBits;
        info->Duration = s->duration != AV_NOPTS_VALUE ? ToMicroseconds(s->duration, s->time_base) : m.Pub.Duration;
        return FFMpegOk;
    });
}

int32_t OpenAudioStream(TFFMpegMedia* media, int32_t audioIndex)
{
    return Guard<int32_t>(FFMpegError, [&]() -> int32_t {
        if (!media)
            return FFMpegError;
        return OpenAudio(*StateOf(media), audioIndex) ? 1 : FFMpegError;
    });
}

int32_t CloseAudioStream(TFFMpegMedia* media)
{
    return Guard<int32_t>(FFMpegError, [&]() -> int32_t {
        if (!media)
            return FFMpegError;
        TMediaState& m = *StateOf(media);
        ResetAudio(m);
        m.Audio.Close();
        return FFMpegOk;
    });
}

int32_t GetNextAudioFrame(TFFMpegMedia* media, uint8_t* samples, int32_t* size)
{
    return Guard<int32_t>(FFMpegError, [&]() -> int32_t {
        if (size)
            *size = 0;
        TMediaState* m = OpenAudioOf(media);
        if (!m || !samples || !size)
            return FFMpegError;
        const int32_t r = FillAudio(*m);
        if (r != FFMpegOk)
            return r;
        *size = TakeAudio(*m, samples, FFMpegSampleBufferBytes);
        return FFMpegOk;
    });
}

int32_t AfterAudioSeek(TFFMpegMedia* media, int32_t)
{
    return Guard<int32_t>(FFMpegError, [&]() -> int32_t {
        TMediaState* m = OpenAudioOf(media);
        if (!m)
            return FFMpegError;
        // One step: the samples of one decoded frame are passed over.
        const int32_t r = FillAudio(*m);
        if (r != FFMpegOk)
            return r;
        m->PendingPos = m->Pending.size();
        if (m->NextAudioPts != FFMpegNoTime)
            m->PendingPts = m->NextAudioPts;
        return FFMpegOk;
    });
}

int64_t GetCurrentPts(TFFMpegMedia* media, int32_t stream)
{
    return Guard<int64_t>(FFMpegNoTime, [&]() -> int64_t {
        if (!media || stream < 0)
            return FFMpegNoTime;
        TMediaState& m = *StateOf(media);
        if (stream == m.Video.Stream) {
            if (m.VideoPts != FFMpegNoTime)
                return m.VideoPts;
            return PeekPacketTime(m, m.Video);
        }
        if (stream == m.Audio.Stream) {
            if (PendingBytes(m) > 0 || m.NextAudioPts != FFMpegNoTime)
                return PendingBytes(m) > 0 ? m.PendingPts : m.NextAudioPts;
            return PeekPacketTime(m, m.Audio);
        }
        return FFMpegNoTime;
    });
}

void* CreateVideoFile(const char*, const void*) { return nullptr; }
void* CreateAudioFile(const char*, const void*) { return nullptr; }
void* CreateVideoAudioFile(const char*, const void*) { return nullptr; }

}  // extern "C"

TFFMpegEntryPoints MediaCoreEntryPoints()
{
    return TFFMpegEntryPoints{
        .OpenMediaFile = OpenMediaFile,
        .OpenMediaFile2 = OpenMediaFile2,
        .CloseMediaFile = CloseMediaFile,
        .AllocBuffer = AllocBuffer,
        .AllocBufferWithData = AllocBufferWithData,
        .FreeBuffer = FreeBuffer,
        .ConvertFrame = ConvertFrame,
        .GetNextVideoFrame = GetNextVideoFrame,
        .SeekFile = SeekFile,
        .GetFormatName = GetFormatName,
        .Flush = Flush,
        .FlushVideo = FlushVideo,
        .GetFrameInfo = GetFrameInfo,
        .GetDtsPts = GetDtsPts,
        .GetDtsPts2 = GetDtsPts2,
        .GetAudioInfo = GetAudioInfo,
        .OpenAudioStream = OpenAudioStream,
        .CloseAudioStream = CloseAudioStream,
        .GetNextAudioFrame = GetNextAudioFrame,
        .AfterAudioSeek = AfterAudioSeek,
        .GetCurrentPts = GetCurrentPts,
        .CreateVideoFile = CreateVideoFile,
        .CreateAudioFile = CreateAudioFile,
        .CreateVideoAudioFile = CreateVideoAudioFile,
    };
}
