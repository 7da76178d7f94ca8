// CElidedLabel: a one-line label that shows its whole text when it fits and
// otherwise shortens it in the middle with "...", keeping its start and its
// end (a status whose end is a file path keeps the file's name). While the
// text is shortened, the whole text is the label's tooltip.
//
// Thread-safety: GUI thread only.
#ifndef BLOBLOADER_UI_ELIDED_LABEL_H_
#define BLOBLOADER_UI_ELIDED_LABEL_H_

#include <QLabel>
#include <QString>

class QResizeEvent;

namespace blobloader {

class CElidedLabel : public QLabel {
 public:
  explicit CElidedLabel(QWidget* parent = nullptr);

  // Shows text, shortened to the label's width when needed. Use this rather
  // than QLabel::setText, which would not be shortened on a later resize.
  void SetFullText(const QString& text);
  // The text as given to SetFullText.
  const QString& FullText() const { return m_fullText; }

  // A width of a few characters: the label may be made much narrower than
  // its text.
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ShowElided();

  QString m_fullText;
};

}  // namespace blobloader

#endif  // BLOBLOADER_UI_ELIDED_LABEL_H_
