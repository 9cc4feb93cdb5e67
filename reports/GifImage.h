#pragma once
// GIF pictures through giflib: one frame; a picture of more than 256
// colours is reduced by giflib's median-cut quantizer.
#include <QByteArray>
#include <QImage>
#include <QString>

namespace reports {

// Image as a GIF file in Bytes; false with Error when it cannot be encoded.
bool WriteGif(const QImage &Image, QByteArray &Bytes, QString &Error);

} // namespace reports
