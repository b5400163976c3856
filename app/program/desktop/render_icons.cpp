// Writes the program's icon for the desktop's icon theme at build time:
// one PNG per size, <folder>/<N>x<N>/apps/<name>.png, each drawn by the same
// code that draws the icon on the windows, on the offscreen platform.
//   render_icons FOLDER NAME SIZE...
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QSaveFile>
#include <QString>
#include <cstdio>

#include "app/ui/program_icon.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: render_icons FOLDER NAME SIZE...\n");
    return 2;
  }
  // No window system: the pictures are drawn into images.
  char program[] = "render_icons";
  char platformOption[] = "-platform";
  char platform[] = "offscreen";
  char* toolkit[] = {program, platformOption, platform, nullptr};
  int toolkitArgc = 3;
  QGuiApplication app(toolkitArgc, toolkit);

  const QString folder = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);
  for (int i = 3; i < argc; ++i) {
    bool ok = false;
    const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
    if (!ok || size < 1) {
      std::fprintf(stderr, "render_icons: '%s' is not a size in pixels\n", argv[i]);
      return 2;
    }
    const QString apps = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
    const QString file = apps + u'/' + name + QStringLiteral(".png");
    // A run that fails leaves no half-written picture for the build to take.
    QSaveFile out(file);
    if (!QDir().mkpath(apps) || !out.open(QIODevice::WriteOnly) ||
        !ProgramIcon_Picture(size).save(&out, "PNG") || !out.commit()) {
      std::fprintf(stderr, "render_icons: cannot write %s\n", file.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}
