#include "ui/window_geometry.h"

#include <algorithm>

#include <QByteArray>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QWidget>

namespace blobloader {

namespace {

// Organisation and application name of the settings file.
const char kSettingsName[] = "blobloader";
// The frame a window manager adds, when the window has none yet to measure.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 40;

}  // namespace

void RestoreWindowGeometry(QWidget* window, const char* key, const QSize& defaultSize) {
  const QSettings settings{QString::fromLatin1(kSettingsName), QString::fromLatin1(kSettingsName)};
  const QByteArray saved = settings.value(QLatin1String(key)).toByteArray();
  if (saved.isEmpty() || !window->restoreGeometry(saved)) window->resize(defaultSize);
  KeepInsideScreen(window);
}

void SaveWindowGeometry(const QWidget* window, const char* key) {
  QSettings settings{QString::fromLatin1(kSettingsName), QString::fromLatin1(kSettingsName)};
  settings.setValue(QLatin1String(key), window->saveGeometry());
}

void KeepInsideScreen(QWidget* window) {
  const QScreen* screen =
      window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect free = screen->availableGeometry();
  const QSize frame = window->frameGeometry().size() - window->geometry().size();
  const QSize most(std::max(free.width() - std::max(frame.width(), kFrameWidth), 1),
                   std::max(free.height() - std::max(frame.height(), kFrameHeight), 1));
  // The window's least size wins over the screen (it cannot be made smaller).
  window->resize(window->size().boundedTo(most).expandedTo(window->minimumSize()));
  QPoint at = window->pos();
  at.setX(std::clamp(at.x(), free.left(), std::max(free.left(), free.right() - window->width())));
  at.setY(std::clamp(at.y(), free.top(), std::max(free.top(), free.bottom() - window->height())));
  window->move(at);
}

}  // namespace blobloader
