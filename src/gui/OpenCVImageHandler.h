#pragma once

#include <span>

#include <wx/image.h>

// The bitmap type that selects ClOpenCVImageHandler; none of the toolkit's own types uses it.
inline constexpr wxBitmapType kOpenCVBitmapType = static_cast<wxBitmapType>(33);

// Decodes every image the window shows with OpenCV. Saving is not supported (the base class answers
// false).
class ClOpenCVImageHandler : public wxImageHandler
{
public:
    ClOpenCVImageHandler();

    // True when the target holds the decoded image. Only 8-bit images with 1, 3 or 4 channels are
    // taken; anything else, and bytes that are no image, leave the target as it was.
    bool LoadFile(wxImage* pImage, wxInputStream& stream, bool bVerbose = true, int nIndex = -1) override;

protected:
    // Yes for every stream: only LoadFile finds out.
    bool DoCanRead(wxInputStream& stream) override;
};

// An image built into the program, decoded through the handler above (which must be registered).
wxImage LoadEmbeddedImage(std::span<const unsigned char> bytes);
