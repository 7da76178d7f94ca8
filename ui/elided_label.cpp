/*
 * Keeps the full text and path apart from what QLabel displays, and recomputes the displayed
 * string whenever the text or the width changes.
 */
#include "ui/elided_label.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace blobloader {

CElidedLabel::CElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
}

void CElidedLabel::SetFullText(const QString& text, const QString& path) {
  m_text = text;
  m_path = path;
  ShowElided();
}

// Also serves ShowElided as the least width worth giving to a shortened path.
QSize CElidedLabel::minimumSizeHint() const {
  const QFontMetrics metrics(font());
  return QSize(metrics.horizontalAdvance(QStringLiteral("xxxx...")), metrics.height());
}

void CElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  ShowElided();
}

void CElidedLabel::ShowElided() {
  const QFontMetrics metrics = fontMetrics();
  const int room = contentsRect().width();
  const QString whole = FullText();
  QString shown;
  if (metrics.horizontalAdvance(whole) <= room) {
    shown = whole;
  } else {
    // The path gets what the text leaves, if that keeps a few characters.
    const int left = room - metrics.horizontalAdvance(m_text);
    if (!m_path.isEmpty() && left >= minimumSizeHint().width()) {
      shown = m_text + metrics.elidedText(m_path, Qt::ElideMiddle, left);
    } else {
      shown = metrics.elidedText(whole, Qt::ElideRight, room);
    }
  }
  setText(shown);
  // An empty tooltip removes the one left from an earlier, shortened state.
  setToolTip(shown == whole ? QString() : whole);
}

}  // namespace blobloader
