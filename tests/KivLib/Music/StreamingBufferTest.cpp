/*
 * Drives a streaming ring buffer on a fake output device and checks its sizes, volume, refills,
 * flushes and recovery from device errors. A test attaches a TCounterSource, calls Play and then
 * moves time with Advance or Pump, during which the buffer asks the source for data through its
 * callbacks. The source writes a running counter and notes the calls, so a test can compare both
 * the regions requested and the bytes the device played. Sizes are mainly those of 16-bit stereo
 * at 44100 Hz: 176400 bytes a second and a ring of 352800.
 */
#include "KivLib/Music/StreamingBuffer.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/FakeWaveOut.h"
#include "support/LogTestSupport.h"

namespace {

// Fills every region with a running 16-bit counter and notes each call.
struct TCounterSource {
    // Kind is 'i' for the initial fill, 'w' for a rewrite and 'r' for a refill. Offset counts
    // bytes from the start of the ring.
    struct TCall {
        char Kind;
        size_t Offset;
        uint32_t Bytes;
    };
    TFakeWaveOutBuffer* Buffer = nullptr;
    // Carries on from one fill to the next, so a lost, repeated or swapped region shows up as a
    // jump in the played samples. It wraps after 65535.
    uint16_t Next = 0;
    std::vector<TCall> Calls;
    bool RaiseOnRefill = false;

    // Turns the pointer into a ring offset by subtraction, so Attach must have set Buffer and data
    // must point into that buffer's ring.
    void Note(char kind, void* data, uint32_t bytes)
    {
        Calls.push_back({kind, size_t(static_cast<uint8_t*>(data) - Buffer->FakePort()->Ring.data()), bytes});
    }
    // Writes whole 16-bit values only; with an odd byte count the last byte is left as it was.
    void Fill(void* data, uint32_t bytes)
    {
        auto* p = static_cast<uint8_t*>(data);
        for (uint32_t i = 0; i + 1 < bytes; i += 2, ++Next)
            std::memcpy(p + i, &Next, 2);
    }
    void Initial(TWaveOutBuffer*, void* data, uint32_t bytes)
    {
        Note('i', data, bytes);
        Fill(data, bytes);
    }
    // Notes the region but leaves its bytes alone, so a flush does not advance the counter.
    void Rewrite(TWaveOutBuffer*, void* data, uint32_t bytes) { Note('w', data, bytes); }
    void Refill(TWaveOutBuffer*, void* data, uint32_t bytes)
    {
        // Noted before the throw, so a refill that raises is still counted.
        Note('r', data, bytes);
        if (RaiseOnRefill)
            throw std::runtime_error("decoder broke");
        Fill(data, bytes);
    }
    // The callbacks are bound to this object's address, so it must stay where it is once attached.
    void Attach(TFakeWaveOutBuffer* b)
    {
        Buffer = b;
        b->OnInitialFill = WaveOutCallbackOf<&TCounterSource::Initial>(this);
        b->OnRewrite = WaveOutCallbackOf<&TCounterSource::Rewrite>(this);
        b->OnRefill = WaveOutCallbackOf<&TCounterSource::Refill>(this);
    }
};

// Takes ownership of the buffer the device creates. The cast relies on the fake device creating
// fake buffers, which give access to the port.
TOwned<TFakeWaveOutBuffer> MakeBuffer(TFakeWaveOutDevice& device, const TWaveFormatEx& f = PcmFormat(2, 44100, 16))
{
    return TOwned<TFakeWaveOutBuffer>(static_cast<TFakeWaveOutBuffer*>(device.CreateBuffer(f)));
}

TEST(StreamingBuffer, SizesOfATwoSecondCdBuffer)
{
    TFakeWaveOutDevice device;
    auto b = MakeBuffer(device);
    // Two seconds are 352800 bytes. Three quarters of that are prebuffered and one quarter is the
    // most a single refill may ask for.
    EXPECT_EQ(b->Size(), 352800u);
    EXPECT_EQ(b->GetPrebufferSize(), 264600u);
    EXPECT_EQ(b->RefillLimit(), 88200u);
    // Mono 8-bit at 11025 Hz: alignment is per channel sample, not per frame.
    auto m = MakeBuffer(device, PcmFormat(1, 11025, 8));
    EXPECT_EQ(m->Size(), 22050u);
    // Three quarters of 22050 are 16537.5 and one quarter is 5512.5. Both are cut to whole
    // one-byte samples, so together they fall one byte short of the ring.
    EXPECT_EQ(m->GetPrebufferSize(), 16537u);
    EXPECT_EQ(m->RefillLimit(), 5512u);
}

TEST(StreamingBuffer, VolumeCurveAndReadBack)
{
    // Halving the gain costs 600 device units: 600 x log2(0.1) is -1993.2, cut to -1993. Gains
    // above 1 are held at 0, and zero or negative ones at -10000.
    const struct {
        float Gain;
        int32_t Device;
    } cases[] = {{1, 0}, {0.5f, -600}, {0.25f, -1200}, {0.1f, -1993}, {0, -10000}, {2, 0}, {-1, -10000}};
    for (const auto& c : cases)
        EXPECT_EQ(GainToDeviceVolume(c.Gain), c.Device) << c.Gain;
    TFakeWaveOutDevice device;
    auto b = MakeBuffer(device);
    b->FakePort()->Volume = -600;
    EXPECT_FLOAT_EQ(b->GetVolume(), 0.5f);  // never set: read back
    b->SetVolume(0.25f);
    EXPECT_EQ(b->FakePort()->Volume, -1200);
    EXPECT_FLOAT_EQ(b->GetVolume(), 0.25f);
    // The curve alone would give about 0.00001 here, so the lowest device volume has to be mapped
    // to exact silence.
    EXPECT_FLOAT_EQ(DeviceVolumeToGain(-10000), 0.0f);
    EXPECT_FLOAT_EQ(DeviceVolumeToGain(0), 1.0f);
}

TEST(StreamingBuffer, EveryWrittenByteIsHeardInOrderAcrossWraps)
{
    TFakeWaveOutDevice device;
    auto b = MakeBuffer(device);
    TCounterSource source;
    source.Attach(b.get());
    b->Play();
    // Five seconds are 882000 bytes, two and a half times round the ring.
    device.Advance(5000);
    ASSERT_GE(source.Calls.size(), 2u);
    EXPECT_EQ(source.Calls[0].Kind, 'i');
    EXPECT_EQ(source.Calls[0].Bytes, 264600u);
    for (size_t i = 1; i < source.Calls.size(); ++i)
        EXPECT_LE(source.Calls[i].Bytes, 88200u);
    const std::string heard = device.HeardBy(b->Id);
    ASSERT_EQ(heard.size(), 5000u * 176400 / 1000);
    for (size_t i = 0; i < heard.size() / 2; ++i) {
        uint16_t v;
        std::memcpy(&v, heard.data() + 2 * i, 2);
        // The counter has 16 bits, so the index is cut the same way; 441000 samples wrap it six
        // times. ASSERT stops at the first wrong sample instead of reporting all that follow.
        ASSERT_EQ(v, uint16_t(i)) << "sample " << i;
    }
    // Played time: two wraps of 2000 ms and the cursor within the third pass.
    EXPECT_NEAR(double(b->GetPlayedTime()), 5000.0, 11.0);
}

TEST(StreamingBuffer, FlushRewritesEverythingQueuedFrom25MsAfterTheWriteCursorOn)
{
    TFakeWaveOutDevice device;
    auto b = MakeBuffer(device);
    TCounterSource source;
    source.Attach(b.get());
    // Puts the write cursor 1000 bytes ahead of the play cursor, so the test can tell which of the
    // two the margin is measured from.
    b->FakePort()->WriteLead = 1000;
    b->Play();
    device.Advance(100);
    // Drops the calls made so far, so that Calls[0] is the first one after the flush.
    source.Calls.clear();
    b->Flush();
    EXPECT_GE(b->Wakes.load(), 1);
    device.Pump();
    ASSERT_GE(source.Calls.size(), 1u);
    const uint32_t cursor = b->FakePort()->Cursor.load();
    EXPECT_EQ(source.Calls[0].Kind, 'w');
    // 25 ms are 1102.5 frames, cut to 1102 whole ones or 4408 bytes. The cursor is still near the
    // start of the ring, so the sum needs no wrap.
    EXPECT_EQ(source.Calls[0].Offset, size_t(cursor + 1000 + 4408));
    // The refills keep the ring full up to the play cursor, so all of it but
    // the margin is queued and rewritten, in one or two regions.
    uint32_t rewritten = 0;
    for (const auto& c : source.Calls)
        if (c.Kind == 'w')
            rewritten += c.Bytes;
    EXPECT_EQ(rewritten, 352800u - 1000 - 4408);
}

TEST(StreamingBuffer, QueuedBytesCountTheSecondRegionOfAWrappingRefill)
{
    TFakeWaveOutDevice device;
    auto b = MakeBuffer(device);
    TCounterSource source;
    struct TProbe {
        TCounterSource* Source;
        uint32_t Queued = 0, Bytes = 0, Cursor = 0;
        void Refill(TWaveOutBuffer* buffer, void* data, uint32_t bytes)
        {
            // Has to be worked out before the source notes this call, while back() is still the
            // previous one. A region that ended at 352800 followed by one at offset 0 means the
            // filling went round the ring's end.
            const bool afterRingEnd =
                !Source->Calls.empty() && Source->Calls.back().Offset + Source->Calls.back().Bytes == 352800;
            Source->Refill(buffer, data, bytes);
            auto* port = Source->Buffer->FakePort();
            if (static_cast<uint8_t*>(data) == port->Ring.data() && afterRingEnd && Source->Calls.size() > 2) {
                Queued = buffer->GetQueuedBytes();
                Bytes = bytes;
                Cursor = port->Cursor.load();
            }
        }
    } probe{&source};
    source.Attach(b.get());
    // Must come after Attach, which would otherwise put the source's own refill back in place of
    // the probe.
    b->OnRefill = WaveOutCallbackOf<&TProbe::Refill>(&probe);
    b->Play();
    // Steps of 7 ms are not whole blocks of the ring: some refill wraps.
    for (int i = 0; i < 400 && probe.Bytes == 0; ++i)
        device.Advance(7);
    ASSERT_GT(probe.Bytes, 0u);
    // Up to the end of what this refill queues, not only up to the ring's end.
    EXPECT_EQ(probe.Queued, 352800 + probe.Bytes - probe.Cursor);
}

TEST(StreamingBuffer, ARefusedBufferStaysClosedAndIsNeverTouched)
{
    TFakeWaveOutDevice device;
    // Set before the buffer is made, since the format is judged at creation.
    device.RefuseFormat = [](const TWaveFormatEx& f) { return f.nChannels == 6; };
    auto b = MakeBuffer(device, PcmFormat(6, 48000, 16));
    EXPECT_FALSE(b->IsOpen());
    b->Play();
    b->Flush();
    b->SetVolume(0.5f);
    EXPECT_EQ(b->GetQueuedBytes(), 0u);
    // With no device buffer to ask, the gain that was set is still the one read back.
    EXPECT_FLOAT_EQ(b->GetVolume(), 0.5f);
    device.Advance(100);
    EXPECT_FALSE(b->StartPending.load());
}

TEST(StreamingBuffer, ALostBufferIsRestoredAndGivenUpAfterBoundedTries)
{
    // One count that ends before the limit and one meant to outlast it; the branch below picks the
    // expectations by comparing with LostBufferMaxTries.
    for (const int32_t lost : {3, 1000}) {
        SCOPED_TRACE(lost);
        TLogCapture log;
        TFakeWaveOutDevice device;
        auto b = MakeBuffer(device);
        TCounterSource source;
        source.Attach(b.get());
        b->FakePort()->LostPlays = lost;
        b->Play();
        device.Pump();
        if (lost < LostBufferMaxTries) {
            // One restore for each failed play, after which the next play succeeds.
            EXPECT_EQ(b->FakePort()->Restores, lost);
            EXPECT_TRUE(b->FakePort()->Playing.load());
            EXPECT_FALSE(log.Contains(WaveOutPlayLostText));
        } else {
            EXPECT_EQ(b->FakePort()->Restores, LostBufferMaxTries);
            EXPECT_FALSE(b->FakePort()->Playing.load());
            EXPECT_TRUE(log.Contains(WaveOutPlayLostText));
        }
    }
}

TEST(StreamingBuffer, ARaisingCallbackSilencesItsRegionAndTheThreadGoesOn)
{
    TLogCapture log;
    TFakeWaveOutDevice device;
    auto b = MakeBuffer(device);
    TCounterSource source;
    source.Attach(b.get());
    source.RaiseOnRefill = true;
    b->Play();
    // Marks the region just behind the prebuffer, where the first refill lands. Without the mark,
    // zeros there could simply be untouched memory.
    std::memset(b->FakePort()->Ring.data() + 264600, 0x55, 1000);
    device.Advance(600);
    EXPECT_TRUE(log.Contains(u"decoder broke"));
    EXPECT_EQ(b->FakePort()->Ring[264600], 0);
    // The refills went on.
    EXPECT_GT(std::count_if(source.Calls.begin(), source.Calls.end(), [](auto& c) { return c.Kind == 'r'; }), 3);
}

TEST(StreamingBuffer, ALockThatFailsSkipsTheFillAndTheNextWakeTriesAgain)
{
    TFakeWaveOutDevice device;
    auto b = MakeBuffer(device);
    TCounterSource source;
    source.Attach(b.get());
    b->Play();
    device.Advance(10);
    const size_t calls = source.Calls.size();
    b->FakePort()->FailLock = true;
    // A callback gets its memory from a lock, so none may run in this time. 500 ms is well within
    // the 1500 ms of the prebuffer, so the queued sound does not run out.
    device.Advance(500);
    EXPECT_EQ(source.Calls.size(), calls);
    b->FakePort()->FailLock = false;
    device.Advance(10);
    EXPECT_GT(source.Calls.size(), calls);
}

}  // namespace
