#pragma once
// Pictures for the previews and for printing, decoded the way the indexer
// decodes them: shrunk while they load when a smaller copy is asked for, the
// orientation tag applied, transparency flattened onto white. Blocking; call
// it off the main thread for a preview.

#include <QImage>
#include <QSizeF>

#include <string>

namespace orvane::PreviewImage {

// The picture in the file, its longest side at most `maxPixel` (never
// enlarged); a null image when it cannot be decoded.
QImage load(const std::string& path, int maxPixel);

// Its size in points: its pixels at the resolution it records, 72 per inch
// when it records none.
QSizeF pointSize(const QImage& image);

}  // namespace orvane::PreviewImage
