// Paints Blobloader's icon (the picture of ui/resources/blobloader.svg) with
// QPainter and writes blobloader-N.png for N = 16, 24, 32, 48, 256 into the
// directory given as the only argument. Run it after changing the picture and
// commit the PNGs.
#include <cstdio>
#include <cstdlib>

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QString>

namespace {

QPen Outline(const char* color) {
  QPen pen{QColor(QLatin1String(color))};
  pen.setWidthF(6.0);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// Draws the picture on a 256 x 256 canvas (the painter is scaled to the size).
void PaintIcon(QPainter& painter) {
  QLinearGradient gradient(40, 0, 216, 0);
  gradient.setColorAt(0.0, QColor(0x1f, 0x55, 0x96));
  gradient.setColorAt(0.35, QColor(0x3f, 0x86, 0xd6));
  gradient.setColorAt(1.0, QColor(0x1a, 0x4a, 0x84));

  QPainterPath body;
  body.moveTo(40, 100);
  body.lineTo(40, 212);
  body.arcTo(QRectF(40, 184, 176, 56), 180, 180);
  body.lineTo(216, 100);
  body.closeSubpath();
  painter.setPen(Outline("#173f70"));
  painter.setBrush(gradient);
  painter.drawPath(body);

  painter.setBrush(Qt::NoBrush);
  painter.setPen(Outline("#8dbcf2"));
  for (int y : {138, 176}) {
    QPainterPath band;
    const QRectF ellipse(40, y - 28, 176, 56);
    band.arcMoveTo(ellipse, 180);
    band.arcTo(ellipse, 180, 180);
    painter.drawPath(band);
  }

  painter.setPen(Outline("#173f70"));
  painter.setBrush(QColor(0x6f, 0xa8, 0xec));
  painter.drawEllipse(QPointF(128, 100), 88, 28);

  QPolygonF arrow;
  arrow << QPointF(108, 8) << QPointF(148, 8) << QPointF(148, 56) << QPointF(180, 56)
        << QPointF(128, 112) << QPointF(76, 56) << QPointF(108, 56);
  painter.setPen(Outline("#a35d00"));
  painter.setBrush(QColor(0xf3, 0x9c, 0x12));
  painter.drawPolygon(arrow);
}

}  // namespace

int main(int argc, char** argv) {
  // Painting into images needs no display.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  for (int size : {16, 24, 32, 48, 256}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.scale(size / 256.0, size / 256.0);
      PaintIcon(painter);
    }
    const QString path = out.filePath(QStringLiteral("blobloader-%1.png").arg(size));
    if (!image.save(path)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
