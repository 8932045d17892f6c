#include "KivLib/Graphics/winJpeg.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <vector>

#include <jpeglib.h>

namespace {

// What the source manager hands the decoder when the data ends before the
// picture does: an end-of-image marker, so that the decoder finishes what
// it has (libjpeg's own answer to a cut-off file).
const JOCTET FakeEndOfImage[2] = {0xFF, JPEG_EOI};

// ---- the decoder's managers ---------------------------------------------------------
//
// Everything below that libjpeg calls, and everything that calls libjpeg
// between a setjmp and its longjmp, holds only trivially destructible
// locals: the longjmp of the error exit skips those frames. C++ objects
// live in the frame that owns the TDecompressor, which is never skipped.

struct TDecompressor;

struct TErrorManager {
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
};

struct TDecompressor {
    jpeg_decompress_struct Info{};
    TErrorManager Error{};
    jpeg_source_mgr Source{};
    jpeg_progress_mgr Monitor{};
    bool Created = false;
    // Set by the error exit, or by the progress monitor when the image's
    // handler raised.
    int MessageCode = 0;
    std::exception_ptr Pending;
    TJpegImage* Image = nullptr;
    const JOCTET* Data = nullptr;
    size_t Size = 0;
    // Where the scan lines go: one row pointer per output line, top first.
    JSAMPROW* Rows = nullptr;
    JDIMENSION RowCount = 0;

    TDecompressor() = default;
    TDecompressor(const TDecompressor&) = delete;
    TDecompressor& operator=(const TDecompressor&) = delete;
    ~TDecompressor()
    {
        if (Created)
            jpeg_destroy_decompress(&Info);
    }
};

TDecompressor& Owner(j_common_ptr info)
{
    return *static_cast<TDecompressor*>(info->client_data);
}

[[noreturn]] void ErrorExit(j_common_ptr info)
{
    TDecompressor& d = Owner(info);
    d.MessageCode = info->err->msg_code;
    std::longjmp(d.Error.Jump, 1);
}

// Warnings and trace messages are ignored.
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}

void ResetErrorManager(j_common_ptr info)
{
    info->err->msg_code = 0;
    info->err->num_warnings = 0;
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr info)
{
    info->src->next_input_byte = FakeEndOfImage;
    info->src->bytes_in_buffer = sizeof FakeEndOfImage;
    return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* src = info->src;
    if (size_t(count) > src->bytes_in_buffer) {
        FillInputBuffer(info);
        return;
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

void ReportProgress(TDecompressor& d, TJpegProgressStage stage, int32_t percent)
{
    d.Image->Progress(stage, percent);
}

// The decoder's progress as a percentage over all its passes, handed to the
// image. An exception of the handler is kept and carried out of libjpeg by
// the same jump as a fatal error.
void ProgressMonitor(j_common_ptr info)
{
    TDecompressor& d = Owner(info);
    const jpeg_progress_mgr* p = info->progress;
    double passes = p->pass_limit > 0 ? double(p->pass_counter) / double(p->pass_limit) : 0.0;
    passes += p->completed_passes;
    const int32_t percent = p->total_passes > 0 ? int32_t(passes * 100.0 / p->total_passes) : 0;
    bool failed = false;
    try {
        ReportProgress(d, TJpegProgressStage::Running, percent);
    } catch (...) {
        d.Pending = std::current_exception();
        failed = true;
    }
    if (failed)
        std::longjmp(d.Error.Jump, 2);
}

// ---- the guarded steps ---------------------------------------------------------------

using TStep = void (*)(TDecompressor& d);

// Runs one step of libjpeg calls; false when the error exit (or a carried
// exception) left it. Kept out of line: the setjmp must stay in a frame of
// its own that holds nothing to destroy.
[[gnu::noinline]] bool RunStep(TDecompressor& d, TStep step)
{
    if (setjmp(d.Error.Jump) != 0)
        return false;
    step(d);
    return true;
}

void StepCreate(TDecompressor& d)
{
    d.Info.err = jpeg_std_error(&d.Error.Pub);
    d.Error.Pub.error_exit = ErrorExit;
    d.Error.Pub.emit_message = EmitMessage;
    d.Error.Pub.output_message = OutputMessage;
    d.Error.Pub.reset_error_mgr = ResetErrorManager;
    d.Info.client_data = &d;
    // Destroying is safe from here on, also when creating fails half-way.
    d.Created = true;
    jpeg_create_decompress(&d.Info);
    d.Source.init_source = InitSource;
    d.Source.fill_input_buffer = FillInputBuffer;
    d.Source.skip_input_data = SkipInputData;
    d.Source.resync_to_restart = jpeg_resync_to_restart;
    d.Source.term_source = TermSource;
    d.Source.next_input_byte = d.Data;
    d.Source.bytes_in_buffer = d.Size;
    d.Info.src = &d.Source;
}

void StepReadHeader(TDecompressor& d)
{
    jpeg_read_header(&d.Info, TRUE);
}

void StepStart(TDecompressor& d)
{
    jpeg_start_decompress(&d.Info);
}

void StepReadLines(TDecompressor& d)
{
    while (d.Info.output_scanline < d.Info.output_height && d.Info.output_scanline < d.RowCount) {
        JSAMPROW row = d.Rows[d.Info.output_scanline];
        // The source never suspends; a call that gives no line would not
        // give one later either.
        if (jpeg_read_scanlines(&d.Info, &row, 1) == 0)
            return;
    }
    jpeg_finish_decompress(&d.Info);
}

// Runs the step and raises what left it: the carried exception, or EJPEG
// with the decoder's message code. The caller's TDecompressor destroys the
// decompressor on the way out.
void Run(TDecompressor& d, TStep step)
{
    if (RunStep(d, step))
        return;
    if (d.Pending)
        std::rethrow_exception(d.Pending);
    throw CreateFmt<EJPEG>(JpegErrorFormat, {d.MessageCode});
}

// A decompressor over the image's data, its header read.
void OpenDecompressor(TDecompressor& d, TJpegImage& image)
{
    TMemoryStream* stream = image.Data()->Stream();
    stream->SetPosition(0);
    const std::span<const uint8_t> bytes = stream->Rest();
    d.Image = &image;
    d.Data = bytes.data();
    d.Size = bytes.size();
    Run(d, StepCreate);
    Run(d, StepReadHeader);
}

// Puts the image's scale back when the decode ends.
class TScaleHold {
public:
    TScaleHold(TJpegImage& image, int32_t scale) : FImage(image), FSaved(image.Scale) { image.Scale = scale; }
    ~TScaleHold() { FImage.Scale = FSaved; }
    TScaleHold(const TScaleHold&) = delete;
    TScaleHold& operator=(const TScaleHold&) = delete;

private:
    TJpegImage& FImage;
    int32_t FSaved;
};

}  // namespace

// ---- TJPEGData ----------------------------------------------------------------------------

TJPEGData::TJPEGData()
{
    FStream = New<TMemoryStream>();
}

void TJPEGData::Dispose()
{
    FreeAndNil(FStream);
    TCommonRefObject::Dispose();
}

// ---- TJpegImage ---------------------------------------------------------------------------

TJpegImage::TJpegImage() = default;

void TJpegImage::Dispose()
{
    if (TJPEGData* data = std::exchange(FData, nullptr))
        data->_Release();
    TProgress::Dispose();
}

void TJpegImage::Progress(TJpegProgressStage stage, int32_t percent)
{
    if (OnProgress.Code)
        OnProgress.Code(OnProgress.Data, this, stage, percent);
}

void TJpegImage::NewData()
{
    if (TJPEGData* data = std::exchange(FData, nullptr))
        data->_Release();
    FMultipleScans = false;
    FColorMapValid = false;
    FColorMapCount = 0;
    FData = New<TJPEGData>();
}

void TJpegImage::LoadFromStream(TStream& stream)
{
    LoadFromStreamEx(stream.GetSize() - stream.GetPosition(), stream);
}

void TJpegImage::LoadFromStreamEx(int64_t count, TStream& stream)
{
    NewData();
    if (count > 0 && FData->Stream()->CopyFrom(stream, count) != count)
        throw EStreamReadError();
    if (count > 0)
        ReadHeader();
    Changed();
}

void TJpegImage::ReadHeader()
{
    TDecompressor d;
    OpenDecompressor(d, *this);
    FData->Width = int32_t(d.Info.image_width);
    FData->Height = int32_t(d.Info.image_height);
    FData->Grayscale = d.Info.jpeg_color_space == JCS_GRAYSCALE;
    FMultipleScans = jpeg_has_multiple_scans(&d.Info);
}

TPoint TJpegImage::GetSize() const
{
    return FData ? TPoint{FData->Width, FData->Height} : TPoint{};
}

// ---- decoding ---------------------------------------------------------------------------

TFastDIB* JpegDecodeToDIB(TJpegImage& image, int32_t scale)
{
    KivAssert(scale >= 0 && scale <= JpegMaxScale);
    KivAssert(image.Data() != nullptr && image.Data()->Stream()->GetSize() > 0);
    TScaleHold hold(image, scale);
    TDecompressor d;
    OpenDecompressor(d, image);

    jpeg_decompress_struct& info = d.Info;
    info.scale_num = 1;
    info.scale_denom = 1u << scale;
    info.do_block_smoothing = FALSE;
    const bool grey = image.Data()->Grayscale;
    if (grey) {
        info.out_color_space = JCS_GRAYSCALE;
        info.quantize_colors = TRUE;
        info.desired_number_of_colors = JpegGreyLevels;
    } else {
        info.out_color_space = JCS_EXT_BGR;
    }
    if (image.Performance) {
        info.dct_method = JDCT_IFAST;
        info.do_fancy_upsampling = FALSE;
        info.two_pass_quantize = FALSE;
        info.dither_mode = JDITHER_ORDERED;
    }
    d.Monitor.progress_monitor = ProgressMonitor;
    info.progress = &d.Monitor;
    image.FColorMapValid = false;

    image.Progress(TJpegProgressStage::Starting, 0);
    Run(d, StepStart);

    auto dib = MakeOwned<TFastDIB>();
    dib->SetSize(int32_t(info.output_width), int32_t(info.output_height), grey ? 8 : 24);
    if (grey && info.colormap && info.actual_number_of_colors > 0) {
        const int32_t n = std::min<int32_t>(info.actual_number_of_colors, 256);
        for (int32_t i = 0; i < n; ++i)
            image.FColorMap[size_t(i)] = info.colormap[0][i];
        image.FColorMapCount = n;
        image.FColorMapValid = true;
    }

    // The top scan line goes into the last memory row of the bottom-up DIB.
    std::vector<JSAMPROW> rows(info.output_height);
    for (JDIMENSION y = 0; y < info.output_height; ++y)
        rows[y] = dib->Row(dib->AbsHeight() - 1 - int32_t(y));
    d.Rows = rows.data();
    d.RowCount = info.output_height;
    Run(d, StepReadLines);

    image.Progress(TJpegProgressStage::Ending, 100);
    return dib.release();
}
