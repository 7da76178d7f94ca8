// What the Contents window shows for one row's data: text in a read-only
// viewer when the bytes read as UTF-8 text, a picture when QImageReader
// recognises them as an image, otherwise a hex view of the first bytes.
// Only the first piece of a large value is read (an image is read whole up
// to kImageLimit, as a decoder needs all of it).
//
// Thread-safety: GUI thread (QImage and QPixmap conversions); the read goes
// through the caller's connection.
#ifndef BLOBLOADER_UI_CONTENTS_PREVIEW_H_
#define BLOBLOADER_UI_CONTENTS_PREVIEW_H_

#include <cstdint>

#include <QByteArray>
#include <QImage>
#include <QString>

#include "engine/archive/archive_db.h"

namespace blobloader {

struct RowPreview {
  enum Kind { kText, kImage, kHex, kEmpty };
  Kind kind = kEmpty;
  QString text;  // kText: the text; kHex: the dump; kEmpty: why nothing shows
  QImage image;  // kImage
  QByteArray bytes;  // kHex: the bytes dumped (to dump them again at another width)
};

// Bytes read for text and hex, and the largest image decoded.
constexpr std::int64_t kPreviewPiece = std::int64_t{64} << 10;
constexpr std::int64_t kHexBytes = 4096;
constexpr std::int64_t kImageLimit = std::int64_t{32} << 20;

// The preview of a value of totalLength bytes whose first bytes are head
// (all of it when head.size() == totalLength).
RowPreview PreviewOfBytes(const QByteArray& head, std::int64_t totalLength);

// Reads the first piece of the row's data from db (the whole value for an
// image up to kImageLimit) and returns its preview; a value without bytes
// (NULL or a number) or a failed read gives kEmpty with the reason.
RowPreview PreviewOfRow(ArchiveDb& db, std::int64_t rowid);

// "00000000  48 65 6c 6c 6f 0a                                |Hello.|" lines
// of perLine bytes each (the last one padded). REQUIRES: perLine > 0.
QString HexDump(const QByteArray& bytes, int perLine = 16);

}  // namespace blobloader

#endif  // BLOBLOADER_UI_CONTENTS_PREVIEW_H_
