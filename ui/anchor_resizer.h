// CAnchorResizer: a small anchor layout for a window with absolutely placed
// child controls. Each control is tied by anchor bits to edges of the window's
// client area and keeps the distances to those edges that were measured when
// it was anchored; a control tied to both opposite edges stretches. The window
// gets a minimum client size and a size grip in its bottom-right corner, and
// is laid out again on every resize (through an event filter).
//
// Controls are found among the window's children by their id property
// (kControlIdProperty); panels are named by the id in decimal, the window's
// own client area is the panel "_root".
//
// Thread-safety: GUI thread only. The hooked window and its anchored
// controls must outlive the resizer (the dialog owns it as a member).
#ifndef BLOBLOADER_UI_ANCHOR_RESIZER_H_
#define BLOBLOADER_UI_ANCHOR_RESIZER_H_

#include <string>
#include <vector>

#include <QObject>
#include <QRect>
#include <QSize>

class QEvent;
class QSizeGrip;
class QWidget;

namespace blobloader {

// Anchor bits: each ties one edge of a control to the same edge of the client area.
enum AnchorBits : unsigned {
  kAnchorLeft = 1,
  kAnchorTop = 2,
  kAnchorRight = 4,
  kAnchorBottom = 8,
};

class CAnchorResizer : public QObject {
 public:
  CAnchorResizer();
  // Removes the event filter from the hooked window.
  ~CAnchorResizer() override;
  CAnchorResizer(const CAnchorResizer&) = delete;
  CAnchorResizer& operator=(const CAnchorResizer&) = delete;

  // Takes window's current client rectangle as the root panel, creates the
  // hidden size grip (one scroll-bar square, bottom-right) and starts watching
  // the window's resizes. Returns false if window is null or one is hooked.
  bool HookWindow(QWidget* window);

  // Anchors the child control with id (created on first use from its current
  // geometry; later calls only change the bits). Returns false, changing
  // nothing, when no window is hooked or no child has that id.
  bool SetControlAnchor(int id, unsigned anchor);

  // Sets the minimum size of a panel: "_root" (any case) is the window's
  // client area, otherwise the panel of that id in decimal (default 10 x 10).
  // Returns false when there is no such panel.
  bool SetPanelMinimumSize(const std::string& panel, const QSize& size);

  // Shows or hides the size grip. Returns false when no window is hooked.
  bool ShowResizeGrip(bool show);

  // The least client size at which the layout still holds: every control
  // keeps its panel's minimum size, lies inside the client area, and two
  // controls that stand side by side (at the start, one wholly before the
  // other on one axis and overlapping on the other) do not come to overlap.
  // The controls' own needs come in through SetPanelMinimumSize.
  QSize MinimumClientSize() const;

  // Moves every anchored control to its place for the current client area,
  // and the grip to the corner. Does nothing when no window is hooked.
  void LayoutNow();

  // The grip, for inspection; null before HookWindow.
  QSizeGrip* ResizeGrip() const { return m_grip; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Panel {
    QWidget* widget;
    unsigned anchor;
    QRect initial;  // the control's geometry when it was anchored
    QSize minimum;
  };

  Panel* FindPanel(int id);
  QRect PlaceOf(const Panel& panel, const QSize& client) const;

  QWidget* m_window = nullptr;
  QSizeGrip* m_grip = nullptr;
  QSize m_initialClient;  // the root panel's size at HookWindow
  std::vector<Panel> m_panels;
};

}  // namespace blobloader

#endif  // BLOBLOADER_UI_ANCHOR_RESIZER_H_
