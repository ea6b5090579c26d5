/*
 * Decodes a picture with the indexer's decoder first and Qt second, and works out a picture's size
 * in points from its recorded resolution.
 */
#include "ui/preview/preview_image.h"

#include "extract/bitmap.h"

#include <QImageReader>
#include <QPainter>

namespace orvane::PreviewImage {

namespace {

constexpr double kInchesPerMeter = 0.0254;
constexpr double kPointsPerInch = 72;

}  // namespace

QImage load(const std::string& path, int maxPixel) {
    if (auto bitmap = TextExtractor::downsampledImage(path, maxPixel)) {
        // The row length is passed because the bytes are packed, while QImage otherwise expects
        // rows padded to four bytes: 5 pixels take 15 bytes, not 16.
        QImage image(bitmap->rgb.data(), bitmap->width, bitmap->height, bitmap->width * 3, QImage::Format_RGB888);
        return image.copy();  // the bitmap's bytes go with it
    }
    // What the engine's decoder does not read (an icon, a cursor) Qt may.
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) return image;
    // Only shrinks: with a limit of 1000, 4000 by 3000 becomes 1000 by 750.
    if (image.width() > maxPixel || image.height() > maxPixel)
        image = image.scaled(maxPixel, maxPixel, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (image.hasAlphaChannel()) {
        QImage flat(image.size(), QImage::Format_RGB888);
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, image);
        image = flat;
    }
    return image;
}

QSizeF pointSize(const QImage& image) {
    // At 11811 dots per metre, about 300 per inch, 3000 pixels make about 720 points.
    const double dpiX = image.dotsPerMeterX() > 0 ? image.dotsPerMeterX() * kInchesPerMeter : kPointsPerInch;
    const double dpiY = image.dotsPerMeterY() > 0 ? image.dotsPerMeterY() * kInchesPerMeter : kPointsPerInch;
    return QSizeF(image.width() * kPointsPerInch / dpiX, image.height() * kPointsPerInch / dpiY);
}

}  // namespace orvane::PreviewImage
