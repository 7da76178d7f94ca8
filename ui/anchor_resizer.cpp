#include "ui/anchor_resizer.h"

#include <algorithm>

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

// One axis of the layout: the control's start and length for a client extent.
void PlaceAxis(bool nearEdge, bool farEdge, int start, int length, int initialExtent,
               int extent, int* outStart, int* outLength) {
  const int farDistance = initialExtent - (start + length);
  if (nearEdge && farEdge) {
    *outStart = start;
    *outLength = extent - farDistance - start;
  } else if (farEdge) {
    *outStart = extent - farDistance - length;
    *outLength = length;
  } else {
    *outStart = start;
    *outLength = length;
  }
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

QRect CAnchorResizer::PlaceOf(const Panel& panel, const QSize& client) const {
  int x = 0, width = 0, y = 0, height = 0;
  PlaceAxis((panel.anchor & kAnchorLeft) != 0, (panel.anchor & kAnchorRight) != 0,
            panel.initial.x(), panel.initial.width(), m_initialClient.width(), client.width(),
            &x, &width);
  PlaceAxis((panel.anchor & kAnchorTop) != 0, (panel.anchor & kAnchorBottom) != 0,
            panel.initial.y(), panel.initial.height(), m_initialClient.height(),
            client.height(), &y, &height);
  return QRect(x, y, std::max(width, panel.minimum.width()),
               std::max(height, panel.minimum.height()));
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
