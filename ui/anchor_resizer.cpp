#include "ui/anchor_resizer.h"

#include <algorithm>
#include <cstddef>

#include <QEvent>
#include <QSizeGrip>
#include <QString>
#include <QStyle>
#include <QVariant>
#include <QWidget>

#include "ui/dialog_template.h"

namespace blobloader {

namespace {

const QSize kDefaultPanelMinimum(10, 10);
const char kRootPanel[] = "_root";

// How a control's two edges on one axis follow the client area: each moves
// by the client's growth (1) or stays (0). Tied to both edges, the near edge
// stays and the far one moves (it stretches); tied to the far edge only, both
// move; otherwise both stay.
struct AxisMotion {
  int near;
  int far;
};

AxisMotion MotionOf(bool nearEdge, bool farEdge) {
  if (nearEdge && farEdge) return AxisMotion{0, 1};
  if (farEdge) return AxisMotion{1, 1};
  return AxisMotion{0, 0};
}

// One axis of the layout: the control's start and length for a client extent.
void PlaceAxis(const AxisMotion& motion, int start, int length, int initialExtent, int extent,
               int* outStart, int* outLength) {
  const int growth = extent - initialExtent;
  *outStart = start + motion.near * growth;
  *outLength = length + (motion.far - motion.near) * growth;
}

// One control on one axis, as anchored: its motion, its start and length at
// the initial client extent, its least length.
struct AxisSpan {
  AxisMotion motion;
  int start;
  int length;
  int minimum;
  int End() const { return start + length; }
};

// The least client extent on one axis at which every control keeps its
// least length, none starts before the client's near edge or ends beyond its
// far edge, and no two controls that lie side by side (spans[i] before
// spans[j] on this axis, with overlapping extents on the other axis, as
// beside[i][j] says) come to overlap.
int LeastExtent(const std::vector<AxisSpan>& spans,
                const std::vector<std::vector<bool> >& beside, int initialExtent) {
  int least = 0;
  for (const AxisSpan& span : spans) {
    if (span.motion.far - span.motion.near == 1) {
      least = std::max(least, initialExtent - span.length + span.minimum);
    }
    if (span.motion.near == 1) least = std::max(least, initialExtent - span.start);
    if (span.motion.far == 0) least = std::max(least, span.End());
  }
  for (std::size_t i = 0; i < spans.size(); ++i) {
    for (std::size_t j = 0; j < spans.size(); ++j) {
      if (!beside[i][j]) continue;
      // The gap between i's far edge and j's near edge shrinks with the
      // client when j's near edge moves and i's far edge stays.
      if (spans[j].motion.near - spans[i].motion.far == 1) {
        least = std::max(least, initialExtent - (spans[j].start - spans[i].End()));
      }
    }
  }
  return least;
}

}  // namespace

CAnchorResizer::CAnchorResizer() = default;

CAnchorResizer::~CAnchorResizer() {
  if (m_window != nullptr) m_window->removeEventFilter(this);
}

bool CAnchorResizer::HookWindow(QWidget* window) {
  if (window == nullptr || m_window != nullptr) return false;
  m_window = window;
  m_initialClient = window->size();
  QSizeGrip* grip = new QSizeGrip(window);
  grip->setObjectName(QStringLiteral("_resizeGrip"));
  const int square = window->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, window);
  grip->setFixedSize(square, square);
  grip->hide();
  m_grip = grip;
  window->installEventFilter(this);
  return true;
}

CAnchorResizer::Panel* CAnchorResizer::FindPanel(int id) {
  for (Panel& panel : m_panels) {
    if (panel.widget->property(kControlIdProperty).toInt() == id) return &panel;
  }
  return nullptr;
}

bool CAnchorResizer::SetControlAnchor(int id, unsigned anchor) {
  if (m_window == nullptr) return false;
  if (Panel* panel = FindPanel(id)) {
    panel->anchor = anchor;
    return true;
  }
  for (QWidget* child : m_window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    const QVariant value = child->property(kControlIdProperty);
    if (value.isValid() && value.toInt() == id) {
      m_panels.push_back(Panel{child, anchor, child->geometry(), kDefaultPanelMinimum});
      return true;
    }
  }
  return false;
}

bool CAnchorResizer::SetPanelMinimumSize(const std::string& panel, const QSize& size) {
  if (m_window == nullptr) return false;
  if (QString::fromStdString(panel).compare(QLatin1String(kRootPanel), Qt::CaseInsensitive) == 0) {
    m_window->setMinimumSize(size);
    return true;
  }
  bool ok = false;
  const int id = QString::fromStdString(panel).toInt(&ok);
  Panel* found = ok ? FindPanel(id) : nullptr;
  if (found == nullptr) return false;
  found->minimum = size;
  return true;
}

bool CAnchorResizer::ShowResizeGrip(bool show) {
  if (m_window == nullptr || m_grip == nullptr) return false;
  m_grip->setVisible(show);
  if (show) m_grip->raise();
  return true;
}

namespace {

AxisMotion HorizontalMotion(unsigned anchor) {
  return MotionOf((anchor & kAnchorLeft) != 0, (anchor & kAnchorRight) != 0);
}

AxisMotion VerticalMotion(unsigned anchor) {
  return MotionOf((anchor & kAnchorTop) != 0, (anchor & kAnchorBottom) != 0);
}

// True when [a, a + la) and [b, b + lb) have a point in common.
bool Overlap(int a, int la, int b, int lb) { return a < b + lb && b < a + la; }

}  // namespace

QRect CAnchorResizer::PlaceOf(const Panel& panel, const QSize& client) const {
  int x = 0, width = 0, y = 0, height = 0;
  PlaceAxis(HorizontalMotion(panel.anchor), panel.initial.x(), panel.initial.width(),
            m_initialClient.width(), client.width(), &x, &width);
  PlaceAxis(VerticalMotion(panel.anchor), panel.initial.y(), panel.initial.height(),
            m_initialClient.height(), client.height(), &y, &height);
  return QRect(x, y, std::max(width, panel.minimum.width()),
               std::max(height, panel.minimum.height()));
}

QSize CAnchorResizer::MinimumClientSize() const {
  const std::size_t n = m_panels.size();
  std::vector<AxisSpan> horizontal, vertical;
  std::vector<std::vector<bool> > leftOf(n, std::vector<bool>(n, false));
  std::vector<std::vector<bool> > above(n, std::vector<bool>(n, false));
  for (std::size_t i = 0; i < n; ++i) {
    const Panel& p = m_panels[i];
    horizontal.push_back(AxisSpan{HorizontalMotion(p.anchor), p.initial.x(), p.initial.width(),
                                  p.minimum.width()});
    vertical.push_back(AxisSpan{VerticalMotion(p.anchor), p.initial.y(), p.initial.height(),
                                p.minimum.height()});
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const QRect& a = m_panels[i].initial;
      const QRect& b = m_panels[j].initial;
      if (i == j) continue;
      leftOf[i][j] = a.x() + a.width() <= b.x() && Overlap(a.y(), a.height(), b.y(), b.height());
      above[i][j] = a.y() + a.height() <= b.y() && Overlap(a.x(), a.width(), b.x(), b.width());
    }
  }
  return QSize(LeastExtent(horizontal, leftOf, m_initialClient.width()),
               LeastExtent(vertical, above, m_initialClient.height()));
}

void CAnchorResizer::LayoutNow() {
  if (m_window == nullptr) return;
  const QSize client = m_window->size();
  for (const Panel& panel : m_panels) panel.widget->setGeometry(PlaceOf(panel, client));
  if (m_grip != nullptr) {
    m_grip->move(client.width() - m_grip->width(), client.height() - m_grip->height());
  }
}

bool CAnchorResizer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_window && m_window != nullptr && event->type() == QEvent::Resize) LayoutNow();
  return QObject::eventFilter(watched, event);
}

}  // namespace blobloader
