#include "ui/contents_preview.h"

#include <algorithm>

#include <QBuffer>
#include <QImageReader>
#include <QStringDecoder>

namespace blobloader {
namespace {

// The bytes as text, or a null string when they do not read as UTF-8 text
// (a NUL or another control byte than tab, line and page breaks and escape,
// or an invalid sequence). A sequence cut at the end of a piece is dropped.
QString TextOf(QByteArray bytes, bool cut) {
  if (cut) {
    // Drop a multi-byte character the piece's end cut in two.
    int back = 0;
    while (back < 3 && back < bytes.size() &&
           (static_cast<unsigned char>(bytes[bytes.size() - 1 - back]) & 0xC0) == 0x80) {
      ++back;
    }
    if (back < bytes.size() &&
        static_cast<unsigned char>(bytes[bytes.size() - 1 - back]) >= 0xC0) {
      bytes.chop(back + 1);
    }
  }
  for (const char c : bytes) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && u != 0x1b) {
      return QString();
    }
  }
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return QString();
  return text;
}

}  // namespace

QString HexDump(const QByteArray& bytes, int perLine) {
  QString out;
  static const char digits[] = "0123456789abcdef";
  for (int offset = 0; offset < bytes.size(); offset += perLine) {
    QString line = QString::number(offset, 16).rightJustified(8, QLatin1Char('0'));
    line += QLatin1String("  ");
    QString ascii;
    for (int i = 0; i < perLine; ++i) {
      if (offset + i < bytes.size()) {
        const unsigned char u = static_cast<unsigned char>(bytes[offset + i]);
        line += QLatin1Char(digits[u >> 4]);
        line += QLatin1Char(digits[u & 15]);
        line += QLatin1Char(' ');
        ascii += (u >= 0x20 && u < 0x7f) ? QLatin1Char(static_cast<char>(u)) : QLatin1Char('.');
      } else {
        line += QLatin1String("   ");
      }
    }
    out += line + QLatin1Char('|') + ascii + QLatin1String("|\n");
  }
  return out;
}

RowPreview PreviewOfBytes(const QByteArray& head, std::int64_t totalLength) {
  RowPreview preview;
  if (totalLength == 0) {
    preview.kind = RowPreview::kText;
    return preview;
  }
  const bool whole = head.size() == totalLength;
  if (whole) {
    QBuffer buffer;
    buffer.setData(head);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (reader.canRead()) {
      QImage image = reader.read();
      if (!image.isNull()) {
        preview.kind = RowPreview::kImage;
        preview.image = image;
        return preview;
      }
    }
  }
  const QString text = TextOf(head, !whole);
  if (!text.isNull()) {
    preview.kind = RowPreview::kText;
    preview.text = text;
    return preview;
  }
  preview.kind = RowPreview::kHex;
  preview.bytes = head.left(static_cast<int>(kHexBytes));
  preview.text = HexDump(preview.bytes);
  return preview;
}

RowPreview PreviewOfRow(ArchiveDb& db, std::int64_t rowid) {
  try {
    RowDataReader reader(db, rowid);
    const std::int64_t size = reader.Size();
    QByteArray head(static_cast<int>(std::min(size, kPreviewPiece)), '\0');
    if (!head.isEmpty()) reader.Read(head.data(), static_cast<std::size_t>(head.size()), 0);
    if (size > head.size() && size <= kImageLimit) {
      // Larger than a piece: read the rest only when it is an image.
      QBuffer buffer;
      buffer.setData(head);
      buffer.open(QIODevice::ReadOnly);
      if (!QImageReader::imageFormat(&buffer).isEmpty()) {
        QByteArray whole(static_cast<int>(size), '\0');
        reader.Read(whole.data(), static_cast<std::size_t>(size), 0);
        RowPreview preview = PreviewOfBytes(whole, size);
        if (preview.kind == RowPreview::kImage) return preview;
      }
    }
    return PreviewOfBytes(head, size);
  } catch (const ReadError& error) {
    RowPreview preview;
    preview.text = QString::fromStdString(error.what());
    return preview;
  }
}

}  // namespace blobloader
