// CElidedLabel: a one-line label for a status text that may end in a file
// path. It shows the whole text when it fits; otherwise it first shortens the
// path in the middle with "..." (keeping the file's name), and when the text
// before the path does not fit either, it cuts that at its end. While the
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

  // Shows text followed by path (either may be empty), shortened to the
  // label's width when needed. Use this rather than QLabel::setText, which
  // would not be shortened on a later resize.
  void SetFullText(const QString& text, const QString& path = QString());
  // The whole text: text and path as given to SetFullText.
  QString FullText() const { return m_text + m_path; }

  // A width of a few characters: the label may be made much narrower than
  // its text.
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ShowElided();

  QString m_text;
  QString m_path;
};

}  // namespace blobloader

#endif  // BLOBLOADER_UI_ELIDED_LABEL_H_
