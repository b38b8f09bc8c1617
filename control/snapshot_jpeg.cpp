// The markup picture: the viewports drawn as for the clipboard, but on the
// gradient, and compressed to JPEG into a buffer the caller owns.
#include <string>

#include "control/nimbrel_ctl.h"
#include "platform/log.h"
#include "platform/raster/jpeg_writer.h"

namespace Nimbrel {

using korvala::platform::E_POINTER;
using korvala::platform::S_FALSE;
using korvala::platform::S_OK;

HRESULT CNimbrelCtl::snapshotJpeg(std::uint8_t* buffer, std::size_t capacity,
                                  std::size_t* written) {
    return automation("snapshotJpeg", [&]() -> HRESULT {
        if (!written)
            return E_POINTER;
        *written = 0;
        if (!buffer)
            return E_POINTER;
        korvala::platform::raster::Image image;
        const HRESULT hr = snapshotImage(false, image);
        if (hr != S_OK)
            return hr;
        std::size_t length = 0;
        // The encoder stops at the end of the buffer; a picture that does
        // not fit is refused rather than cut off.
        if (!korvala::platform::raster::writeJpeg(image, buffer, capacity, &length)) {
            korvala::platform::trace("snapshotJpeg: the picture of " + std::to_string(image.width) +
                                     " x " + std::to_string(image.height) +
                                     " pixels does not fit in " + std::to_string(capacity) +
                                     " bytes");
            return S_FALSE;
        }
        *written = length;
        return S_OK;
    });
}

}  // namespace Nimbrel
