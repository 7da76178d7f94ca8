#include "ui/elided_label.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace blobloader {

CElidedLabel::CElidedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
}

void CElidedLabel::SetFullText(const QString& text) {
  m_fullText = text;
  ShowElided();
}

QSize CElidedLabel::minimumSizeHint() const {
  const QFontMetrics metrics(font());
  return QSize(metrics.horizontalAdvance(QStringLiteral("xxxx...")), metrics.height());
}

void CElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  ShowElided();
}

void CElidedLabel::ShowElided() {
  const int room = contentsRect().width();
  const QString shown = fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, room);
  setText(shown);
  setToolTip(shown == m_fullText ? QString() : m_fullText);
}

}  // namespace blobloader
