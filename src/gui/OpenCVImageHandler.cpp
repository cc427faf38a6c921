/*
 * Lets wxImage load pictures through OpenCV. LoadFile reads the stream whole, decodes it in
 * memory, checks the pixel layout and fills a new image, which replaces the target only at the
 * end. LoadEmbeddedImage takes the same path by asking wxImage for this handler's type.
 */
#include "gui/OpenCVImageHandler.h"

#include <array>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <wx/mstream.h>

namespace {

// The bytes the stream really delivers. A reported size only bounds the read; the buffer grows with
// what arrives, so a stream that claims more than it holds neither adds bytes nor a huge allocation.
std::vector<unsigned char> ReadWholeStream(wxInputStream& stream)
{
    constexpr std::size_t kChunk = 64 * 1024;
    const std::size_t nReported = stream.GetSize();
    std::vector<unsigned char> buffer;
    // A reported size of 0 counts as unknown and reads until nothing comes. With 100000 reported,
    // the reads ask for 65536 and then 34464 bytes.
    while (nReported == 0 || buffer.size() < nReported) {
        const std::size_t nWanted = nReported == 0 ? kChunk : std::min(kChunk, nReported - buffer.size());
        const std::size_t nOld = buffer.size();
        buffer.resize(nOld + nWanted);
        stream.Read(buffer.data() + nOld, nWanted);
        const std::size_t nRead = stream.LastRead();
        // Cuts off the part of the chunk that the read did not fill.
        buffer.resize(nOld + nRead);
        if (nRead == 0)
            break;
    }
    return buffer;
}

// Admits just the layouts CopyInto has a case for; 16-bit pictures are refused, not scaled down.
bool CanShow(const cv::Mat& decoded)
{
    const int nChannels = decoded.channels();
    return !decoded.empty() && decoded.depth() == CV_8U && (nChannels == 1 || nChannels == 3 || nChannels == 4);
}

// Copies a decoded image (OpenCV's blue-green-red order) straight into the image's RGB and alpha memory.
void CopyInto(const cv::Mat& decoded, wxImage& image)
{
    // A header over the wxImage's own memory. Size and type match what the conversions write, so
    // OpenCV keeps this buffer instead of allocating another.
    cv::Mat rgb(decoded.rows, decoded.cols, CV_8UC3, image.GetData());
    switch (decoded.channels()) {
        case 1:
            // All three channels get the same grey, so blue-green-red order makes no difference
            // here.
            cv::cvtColor(decoded, rgb, cv::COLOR_GRAY2BGR);
            break;
        case 3: {
            // Pairs of source and target channel: blue 0 goes to 2, green stays at 1, red 2 goes
            // to 0.
            const std::array<int, 6> pairs{0, 2, 1, 1, 2, 0};
            cv::mixChannels(&decoded, 1, &rgb, 1, pairs.data(), pairs.size() / 2);
            break;
        }
        case 4: {
            // Must come first: without an alpha plane GetAlpha returns null.
            image.SetAlpha();
            std::array<cv::Mat, 2> targets{rgb, cv::Mat(decoded.rows, decoded.cols, CV_8UC1, image.GetAlpha())};
            // Target channels are numbered on across both matrices, so 3 is the alpha plane.
            const std::array<int, 8> pairs{0, 2, 1, 1, 2, 0, 3, 3};
            cv::mixChannels(&decoded, 1, targets.data(), targets.size(), pairs.data(), pairs.size() / 2);
            break;
        }
        default:
            break;
    }
}

} // namespace

ClOpenCVImageHandler::ClOpenCVImageHandler()
{
    SetName("OpenCV image handler");
    SetType(kOpenCVBitmapType);
}

bool ClOpenCVImageHandler::LoadFile(wxImage* pImage, wxInputStream& stream, bool /*bVerbose*/, int /*nIndex*/)
{
    if (pImage == nullptr)
        return false;
    std::vector<unsigned char> bytes = ReadWholeStream(stream);
    if (bytes.empty())
        return false;
    try {
        const cv::Mat decoded =
            cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.data()), cv::IMREAD_UNCHANGED);
        if (!CanShow(decoded))
            return false;
        // The memory is left uncleared, as CopyInto writes every pixel.
        wxImage image(decoded.cols, decoded.rows, false);
        if (!image.IsOk())
            return false;
        CopyInto(decoded, image);
        *pImage = image;
    } catch (const cv::Exception&) {
        return false;
    }
    return pImage->IsOk();
}

bool ClOpenCVImageHandler::DoCanRead(wxInputStream& /*stream*/)
{
    return true;
}

// A failed load shows in the result's IsOk().
wxImage LoadEmbeddedImage(std::span<const unsigned char> bytes)
{
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image;
    image.LoadFile(stream, kOpenCVBitmapType);
    return image;
}
