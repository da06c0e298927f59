#include "paths.h"

#include <QFile>

namespace vorbel {

#ifdef Q_OS_WIN
// The core's names are UTF-8 on Windows, whatever the ANSI code page.
QString ShownName(const QByteArray& name) { return QString::fromUtf8(name); }

QByteArray NameBytes(const QString& text) { return text.toUtf8(); }
#else
QString ShownName(const QByteArray& name) { return QFile::decodeName(name); }

QByteArray NameBytes(const QString& text) { return QFile::encodeName(text); }
#endif

}  // namespace vorbel
