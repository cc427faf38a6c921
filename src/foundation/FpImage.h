#pragma once

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>

class ClBitmap;

// The one image type of the system: a typed, interleaved, row-major raster whose pixel buffer is
// reference counted, so images and bitmaps can share one buffer without copying. Copies are deep
// only where the operation says so (Copy); Share, FromBitmap and a shallow bitmap Assign share.
//
// Layout: row y starts at Data() + y * GetLineBytes(); sample p of pixel x of a row sits at
// element x * GetPlanes() + p; a sample is GetBytesPerSample() bytes in the machine's order.
class ClImage
{
public:
    // Bits 0..4: bytes per sample; 0x80: signed integer; 0x40: floating point.
    enum EDataType : std::uint8_t
    {
        eTypeUnknown = 0,
        eUInt8 = 1,
        eUInt16 = 2,
        eUInt32 = 4,
        eInt8 = 0x81,
        eInt16 = 0x82,
        eInt32 = 0x84,
        eFloat32 = 0xC4,
        eDouble64 = 0xC8,
        eTypeDefault = 0xFF, // processor settings only: take the input image's type
    };

    enum EContent : std::int32_t
    {
        eUnknown = 0,
        eGrayscale = 1,
        eRGB = 2,
        eRGBA = 3,
        eHSV = 4,
        eXYZ = 5,
        eCIELab = 6,
        eCIELUV = 7,
    };

    // Shared owner of a pixel buffer; get() is the first byte of row 0.
    using Buffer = boost::shared_ptr<unsigned char[]>;

    ClImage();
    virtual ~ClImage();

    // Copying an image is always explicit (Copy or Share); moving hands the buffer over.
    ClImage& operator=(const ClImage&) = delete;
    ClImage(ClImage&& other) noexcept;
    ClImage& operator=(ClImage&& other) noexcept;

    // Back to the empty state; drops this image's reference to the buffer.
    void Release() noexcept;
    void Clear() noexcept { Release(); }

    // Lays the image out anew. Keeps the buffer (and its bytes) when this image is its only holder
    // and the new layout needs exactly as many bytes; otherwise allocates an uninitialised one.
    // Throws ClException -101 for a negative height or row length, -44 when a row would not fit
    // 32 bits, ClExBadAlloc when the allocation fails.
    void Create(EDataType dataType, std::int32_t width, std::int32_t height, std::int32_t planes,
                std::int32_t xResolution, std::int32_t yResolution, bool alignRows);

    // Same type, size, planes, resolutions, content, attribute and value range as src, rows
    // aligned; pixels not copied. Does nothing when src is this image.
    void CreateLike(const ClImage& src);
    // As above with another data type; the value range follows the new type. Throws -44 when src
    // is this image.
    void CreateLike(const ClImage& src, EDataType dataType);

    // Deep copy, row by row; does nothing when src is this image.
    ClImage& Copy(const ClImage& src);
    // Takes every field of src and a new reference to its buffer.
    void Share(const ClImage& src);
    // Exchanges every field and the buffer references.
    void Swap(ClImage& other) noexcept;

    // Views an uncompressed 8-, 24- or 32-bit bitmap as a uint8 image of 1, 3 or 4 planes sharing
    // the bitmap's pixels (rows in file order, samples in the bitmap's byte order). Returns false
    // and leaves the image empty for a compressed bitmap; throws -12 for other bit counts.
    bool FromBitmap(const ClBitmap& bitmap);

    // Makes dst a one-plane image of this image's type, size and resolutions holding plane
    // `index` of every pixel. Leaves dst unchanged for data types without a sample size.
    void GetPlane(std::int32_t index, ClImage& dst) const;

    // Sets every byte of the buffer, row padding included. A non-zero value needs one-byte
    // samples (throws -101 otherwise).
    void Fill(const std::uint8_t& value);

    std::uint32_t GetLineBytes() const noexcept;
    std::int32_t GetLineElements() const noexcept;

    // Sets minimum and maximum by the table row of dataType, taking the bit count from the
    // image's current data type.
    void SetValueRange(EDataType dataType) noexcept;
    void SetValueRange() noexcept { SetValueRange(m_eDataType); }

    static std::int32_t BytesPerSample(EDataType dataType) noexcept { return dataType & 0x1F; }
    static bool IsSigned(EDataType dataType) noexcept { return (dataType & 0x80) != 0; }
    static bool IsFloat(EDataType dataType) noexcept { return (dataType & 0x40) != 0; }
    // "uint8", "int16", "float32", ..., "unknown", "default"; "not valid" for any other value.
    static const char* GetDataTypeName(EDataType dataType) noexcept;
    // Content by plane count: 1 grey, 3 RGB, 4 RGBA, anything else unknown.
    static EContent ContentFromPlanes(std::int32_t planes) noexcept;

    EDataType GetDataType() const noexcept { return m_eDataType; }
    // Changes the type tag alone (no relayout); meant for the sign bit of an equally wide type.
    void SetDataType(EDataType dataType) noexcept { m_eDataType = dataType; }
    std::int32_t GetBytesPerSample() const noexcept { return BytesPerSample(m_eDataType); }
    EContent GetContent() const noexcept { return m_eContent; }
    void SetContent(EContent content) noexcept { m_eContent = content; }
    std::int32_t GetWidth() const noexcept { return m_nWidth; }
    std::int32_t GetHeight() const noexcept { return m_nHeight; }
    std::int32_t GetXResolution() const noexcept { return m_nXResolution; }
    std::int32_t GetYResolution() const noexcept { return m_nYResolution; }
    void SetXResolution(std::int32_t value) noexcept { m_nXResolution = value; }
    void SetYResolution(std::int32_t value) noexcept { m_nYResolution = value; }
    std::int32_t GetPlanes() const noexcept { return m_nPlanes; }
    bool IsRowAligned() const noexcept { return m_bAlignRows; }
    double GetValueMin() const noexcept { return m_dValueMin; }
    double GetValueMax() const noexcept { return m_dValueMax; }
    void SetValueMin(double value) noexcept { m_dValueMin = value; }
    void SetValueMax(double value) noexcept { m_dValueMax = value; }
    std::int32_t GetAttribute() const noexcept { return m_nAttribute; }
    void SetAttribute(std::int32_t value) noexcept { m_nAttribute = value; }

    unsigned char* Data() noexcept { return m_spData.get(); }
    const unsigned char* Data() const noexcept { return m_spData.get(); }
    // Row y (0 <= y < height) of an image with pixels.
    unsigned char* Row(std::int32_t y) noexcept { return Data() + static_cast<std::size_t>(y) * GetLineBytes(); }
    const unsigned char* Row(std::int32_t y) const noexcept
    {
        return Data() + static_cast<std::size_t>(y) * GetLineBytes();
    }
    // Bytes of the laid-out pixels (height x row length); 0 for an image without pixels.
    std::size_t GetImageBytes() const noexcept;
    const Buffer& GetBuffer() const noexcept { return m_spData; }

private:
    // Shares the buffer; kept private so that copies stay explicit.
    ClImage(const ClImage&) = default;

    EDataType m_eDataType = eTypeUnknown;
    EContent m_eContent = eUnknown;
    std::int32_t m_nWidth = 0;
    std::int32_t m_nHeight = 0;
    std::int32_t m_nXResolution = 0;
    std::int32_t m_nYResolution = 0;
    Buffer m_spData;
    bool m_bAlignRows = true;
    std::int32_t m_nPlanes = 0;
    double m_dValueMin = std::numeric_limits<double>::quiet_NaN();
    double m_dValueMax = std::numeric_limits<double>::quiet_NaN();
    std::int32_t m_nAttribute = 0;
};
